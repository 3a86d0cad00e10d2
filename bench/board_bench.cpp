// A whole board through the public interface, boards per second: the
// classification of 16 cameras, the querier on a panel of 16 results and the
// stage two learn write of 16 cameras. Beside it the board's limit: the same
// record bytes read once with a count check per 32-bit word and nothing kept,
// and the same output files written with plain system calls, synced as the
// write syncs them by default.
#include "bench_support.h"
#include "classify_boards.h"

#include "corvane/collect.h"
#include "devkit/defect_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace corvane;

struct Board {
    std::vector<cv::Mat> classify;
    std::vector<cv::Mat> panel;
    std::vector<cv::Mat> learn;
    std::size_t reported = 0;  // defects in the panel's records
};

// 16 cameras scoring 100 products; a panel of 16 results with 6 + 3 + 3
// units, eight clusters of findings per unit and sixteen at panel level; the
// stage two records of 16 cameras.
Board boardRecords()
{
    Board board;
    board.classify = bench::classifyMatrices(bench::classifyBoard(100));
    devkit::PanelShape shape;
    shape.results = 16;
    shape.clustersPerUnit = 8;
    shape.panelClusters = 16;
    const std::vector<PanelDefectResult> panel = devkit::generatePanel(3, shape);
    for (const PanelDefectResult& result : panel) board.reported += bench::defectsOf(result);
    board.panel = devkit::panelRecordMatrices(panel);
    devkit::LearnRunOptions options;
    options.cameraCount = 16;
    board.learn = devkit::learnRunMatrices(devkit::generateStageTwoRun(options));
    return board;
}

std::filesystem::path scratchRoot(const char* name)
{
    const std::filesystem::path root = std::filesystem::absolute(name);
    std::filesystem::remove_all(root);
    return root;
}

void BM_Board(benchmark::State& state)
{
    Board board = boardRecords();
    const std::filesystem::path root = scratchRoot("bench-board");
    std::size_t defects = 0;
    for (auto _ : state) {
        PCBClassifyCollector classify(board.classify);
        benchmark::DoNotOptimize(classify.getPCBImageInfo());
        PCBPanelResultQuerier querier(board.panel);
        defects = querier.getDefectCount();
        PCBLearnCollector learn(board.learn);
        if (!learn.write(root.string().c_str())) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(board.reported) + " defects reported, " + std::to_string(defects) +
                   " after merging");
    std::filesystem::remove_all(root);
}

// The three parts of BM_Board on their own.
void BM_BoardClassify(benchmark::State& state)
{
    Board board = boardRecords();
    for (auto _ : state) {
        PCBClassifyCollector classify(board.classify);
        benchmark::DoNotOptimize(classify.getPCBImageInfo());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BoardQuerier(benchmark::State& state)
{
    const Board board = boardRecords();
    for (auto _ : state) {
        PCBPanelResultQuerier querier(board.panel);
        benchmark::DoNotOptimize(querier.getDefectCount());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BoardLearnWrite(benchmark::State& state)
{
    const Board board = boardRecords();
    const std::filesystem::path root = scratchRoot("bench-board-write");
    for (auto _ : state) {
        PCBLearnCollector learn(board.learn);
        if (!learn.write(root.string().c_str())) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(root);
}

// The files and folders below root, folders before what they hold.
struct Tree {
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> files;  // path, bytes
};

Tree treeBelow(const std::filesystem::path& root)
{
    Tree tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_directory()) {
            tree.folders.push_back(entry.path().string());
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            tree.files.emplace_back(entry.path().string(),
                                    std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
    }
    std::sort(tree.folders.begin(), tree.folders.end());
    return tree;
}

// Every byte of the records read once, each 32-bit word checked as a count
// against the bytes that remain; nothing kept.
std::uint64_t scanRecords(const std::vector<cv::Mat>& inputs)
{
    std::uint64_t refused = 0;
    for (const cv::Mat& m : inputs) {
        const std::size_t bytes = m.total() * m.elemSize();
        const unsigned char* data = m.data;
        std::size_t at = 0;
        for (; at + 4 <= bytes; at += 4) {
            std::uint32_t count = 0;
            std::memcpy(&count, data + at, 4);
            refused += count > bytes - at ? 1 : 0;
        }
        for (; at < bytes; ++at) refused += data[at];
    }
    return refused;
}

void BM_BoardLimit(benchmark::State& state)
{
    Board board = boardRecords();
    const std::filesystem::path root = scratchRoot("bench-board-limit");
    PCBLearnCollector(board.learn).write(root.string().c_str());
    const Tree tree = treeBelow(root);
    std::vector<int> descriptors(tree.files.size(), -1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanRecords(board.classify) + scanRecords(board.panel) + scanRecords(board.learn));
        // The old files and folders go, the new ones are made.
        for (const auto& file : tree.files) unlink(file.first.c_str());
        for (auto folder = tree.folders.rbegin(); folder != tree.folders.rend(); ++folder) rmdir(folder->c_str());
        for (const std::string& folder : tree.folders) mkdir(folder.c_str(), 0755);
        // Durable, as the write is by default: every file synced after all
        // are written, then their folders.
        for (std::size_t i = 0; i < tree.files.size(); ++i) {
            const auto& file = tree.files[i];
            const int fd = open(file.first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, file.second.data(), file.second.size()) !=
                              static_cast<ssize_t>(file.second.size())) {
                state.SkipWithError("plain write failed");
            }
            descriptors[i] = fd;
        }
        for (int& fd : descriptors) {
            if (fd < 0) continue;
            fdatasync(fd);
            close(fd);
            fd = -1;
        }
        for (const std::string& folder : tree.folders) {
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;
            fsync(fd);
            close(fd);
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(tree.files.size()) + " files");
    std::filesystem::remove_all(root);
}

BENCHMARK(BM_Board)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardLimit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardClassify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardQuerier)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardLearnWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
