// A whole board through the public interface, boards per second: the
// classification of 16 cameras, the querier on a panel of 16 results and the
// stage two learn write of 16 cameras. Beside it the board's limit: the same
// record bytes read once with a count check per 32-bit word and nothing kept,
// and the same output files written with plain system calls, synced as the
// write syncs them by default. Last, a host's threads: a realistic board of 8
// cameras on one thread and on many, each thread with boards of its own.
#include "bench_support.h"
#include "bench_threads.h"
#include "classify_boards.h"

#include "corvane/collect.h"
#include "devkit/defect_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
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

// A realistic board: 8 cameras scoring 100 products, a panel of 8 results
// with a few hundred defects, the stage two of 8 cameras.
Board realisticBoard()
{
    Board board;
    board.classify = bench::classifyMatrices(bench::classifyBoard(100, 8));
    devkit::PanelShape shape;
    shape.results = 8;
    const std::vector<PanelDefectResult> panel = devkit::generatePanel(5, shape);
    for (const PanelDefectResult& result : panel) board.reported += bench::defectsOf(result);
    board.panel = devkit::panelRecordMatrices(panel);
    devkit::LearnRunOptions options;
    options.cameraCount = 8;
    board.learn = devkit::learnRunMatrices(devkit::generateStageTwoRun(options));
    return board;
}

// A copy of the board that shares no matrix with it.
Board cloneBoard(const Board& board)
{
    const auto clone = [](const std::vector<cv::Mat>& inputs) {
        std::vector<cv::Mat> copies;
        for (const cv::Mat& m : inputs) copies.push_back(m.clone());
        return copies;
    };
    return {clone(board.classify), clone(board.panel), clone(board.learn), board.reported};
}

// control: no collector, a sort of 20,000 numbers that shares nothing, to
// show what the machine's cores give at the moment.
enum class Part { control, classify, querier, learn, board };

// Boards per second (wall time) of one part of a realistic board, or the
// whole of it, on one thread or on many; each thread works on boards of its
// own and writes below a root of its own, all on the memory file system, and
// all threads log into the one log file there.
void BM_BoardThreads(benchmark::State& state, Part part, bool many)
{
    const bench::MemoryFolder folder("bench-board-threads");
    const int threads = many ? bench::manyThreads() : 1;
    const Board board = realisticBoard();
    std::vector<Board> boards;
    std::vector<std::string> roots;
    for (int t = 0; t < threads; ++t) {
        boards.push_back(cloneBoard(board));
        roots.push_back((folder.path() / ("root-" + std::to_string(t))).string());
    }
    std::vector<std::vector<float>> numbers(static_cast<std::size_t>(threads));
    for (std::vector<float>& own : numbers) {
        for (int i = 0; i < 20000; ++i) own.push_back(static_cast<float>((i * 7919) % 20011));
    }
    std::atomic<int> failed{0};
    bench::ThreadTeam team(threads, [&](int t) {
        Board& own = boards[static_cast<std::size_t>(t)];
        if (part == Part::control) {
            std::vector<float> sorted = numbers[static_cast<std::size_t>(t)];
            std::sort(sorted.begin(), sorted.end());
            benchmark::DoNotOptimize(sorted.data());
        }
        if (part == Part::classify || part == Part::board) {
            PCBClassifyCollector classify(own.classify);
            benchmark::DoNotOptimize(classify.getPCBImageInfo());
        }
        if (part == Part::querier || part == Part::board) {
            PCBPanelResultQuerier querier(own.panel);
            benchmark::DoNotOptimize(querier.getDefectCount());
        }
        if (part == Part::learn || part == Part::board) {
            PCBLearnCollector learn(own.learn);
            if (!learn.write(roots[static_cast<std::size_t>(t)].c_str())) ++failed;
        }
    });
    const std::int64_t units = 8 * threads;
    for (auto _ : state) {
        team.run(units);
        if (failed.load() != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * units);
    state.SetLabel(std::to_string(threads) + " threads, " + std::to_string(bench::availableCores()) + " cores, " +
                   std::to_string(board.reported) + " defects reported");
}

BENCHMARK(BM_Board)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardLimit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardClassify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardQuerier)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardLearnWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardThreads, control/threads:1, Part::control, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardThreads, control/threads:many, Part::control, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardThreads, classify/threads:1, Part::classify, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardThreads, classify/threads:many, Part::classify, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardThreads, querier/threads:1, Part::querier, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardThreads, querier/threads:many, Part::querier, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardThreads, learn/threads:1, Part::learn, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardThreads, learn/threads:many, Part::learn, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardThreads, board/threads:1, Part::board, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardThreads, board/threads:many, Part::board, true)->UseRealTime();

}  // namespace
