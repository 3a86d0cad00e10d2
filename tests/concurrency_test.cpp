// Collectors of all three kinds built and dropped on many threads at once,
// all logging into one log file: the threads share nothing but the logging
// library and their read-only inputs. Run under ThreadSanitizer by
// `./run.sh tsan`; here the log is checked: every line whole, and exactly the
// lines that the same work logs on one thread, once per thread.
#include "corvane/collect.h"
#include "devkit/classify_encoder.h"
#include "devkit/defect_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;

struct Inputs {
    std::vector<cv::Mat> board;
    std::vector<cv::Mat> panel;
    std::vector<std::vector<cv::Mat>> learnRuns;  // stage one, two, three
};

Inputs makeInputs()
{
    Inputs inputs;
    for (const ClassifyResult& camera : devkit::sampleClassifyBoard()) {
        inputs.board.push_back(devkit::classifyRecordMatrix(camera));
    }
    inputs.panel = devkit::panelRecordMatrices(devkit::samplePanel());
    devkit::LearnRunOptions options;
    options.cameraCount = 2;
    inputs.learnRuns = {devkit::learnRunMatrices(devkit::generateStageOneRun(options)),
                        devkit::learnRunMatrices(devkit::generateStageTwoRun(options)),
                        devkit::learnRunMatrices(devkit::generateStageThreeRun(options))};
    return inputs;
}

// What one thread does: rounds of one collector of each kind, built, asked
// and dropped; the learn collector writes below the thread's own root.
// Returns how many answers were not the expected ones.
int work(const Inputs& inputs, const std::string& root, int rounds)
{
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<cv::Mat> board = inputs.board;
        PCBClassifyCollector classify(board);
        if (!classify.getPCBImageInfo().valid || classify.getSerialiedPCBImageInfo().empty()) ++wrong;

        PCBPanelResultQuerier querier(inputs.panel);
        if (querier.getDefectCount() == 0 || querier.getAllDefectBasicInfos().size() != querier.getDefectCount()) {
            ++wrong;
        }

        PCBLearnCollector learn(inputs.learnRuns[static_cast<std::size_t>(round) % inputs.learnRuns.size()]);
        if (!learn.write(root.c_str())) ++wrong;
    }
    return wrong;
}

// "YYYY-MM-DD HH:MM:SS.mmm [tag] message" with a tag of letters (and '~')
// and a message without brackets (no message of these collectors holds
// one): a line with a part of another line inside does not pass.
bool isWholeLine(const std::string& line)
{
    const std::string stamp = "dddd-dd-dd dd:dd:dd.ddd [";
    if (line.size() < stamp.size()) return false;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (stamp[i] == 'd' ? !digit : line[i] != stamp[i]) return false;
    }
    const std::size_t close = line.find("] ", stamp.size());
    if (close == std::string::npos || close == stamp.size()) return false;
    for (std::size_t i = stamp.size(); i < close; ++i) {
        const char c = line[i];
        if (!(c == '~' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return line.find_first_of("[]", close + 2) == std::string::npos;
}

std::map<std::string, std::size_t> countLines(const std::vector<test::LogLine>& lines)
{
    std::map<std::string, std::size_t> counts;
    for (const test::LogLine& line : lines) ++counts["[" + line.tag + "] " + line.message];
    return counts;
}

TEST(Concurrency, CollectorsOnEightThreadsLogWholeLines)
{
    const int threads = 8;
    const int rounds = 120;  // 360 collectors a thread
    const Inputs inputs = makeInputs();

    // The lines of one thread's work, done alone in a folder of its own, so
    // that the threads below are the first to log into their log file.
    std::map<std::string, std::size_t> expected;
    {
        const fs::path home = fs::current_path();
        fs::create_directories("alone");
        fs::current_path("alone");
        LogCapture alone;
        const int wrong = work(inputs, "root", rounds);
        expected = countLines(alone.lines());
        fs::current_path(home);
        ASSERT_EQ(wrong, 0);
    }
    for (auto& entry : expected) entry.second *= threads;

    LogCapture log;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] { wrong += work(inputs, "thread-" + std::to_string(t), rounds); });
    }
    for (std::thread& thread : pool) thread.join();
    EXPECT_EQ(wrong.load(), 0);

    // Every line of the file whole.
    std::ifstream in("DebugMessage/Corvane.log", std::ios::binary);
    std::string line;
    std::size_t checked = 0;
    std::size_t broken = 0;
    while (std::getline(in, line)) {
        ++checked;
        if (!isWholeLine(line)) ++broken;
    }
    EXPECT_EQ(broken, 0u) << "of " << checked << " lines";
    const std::vector<test::LogLine> lines = log.lines();
    EXPECT_EQ(countLines(lines), expected);
    std::size_t total = 0;
    for (const auto& entry : expected) total += entry.second;
    EXPECT_EQ(lines.size(), total);
}

// Threads logging to more files than stay open while another thread rotates
// the files under them (renames each to a numbered name): every line lands
// whole and exactly once, in the file at its path or in one rotated from it.
TEST(Concurrency, LogFilesRotatedWhileThreadsLogToMoreFilesThanStayOpen)
{
    constexpr int kThreads = 8;
    constexpr int kFiles = 12;
    constexpr int kLines = 1500;
    fs::create_directories("rotate");
    std::atomic<bool> stop{false};
    std::thread rotator([&stop] {
        for (int round = 0; !stop; ++round) {
            for (int f = 0; f < kFiles; ++f) {
                const std::string file = "rotate/" + std::to_string(f) + ".log";
                std::error_code error;
                fs::rename(file, file + "." + std::to_string(round), error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Jotrail::put("rotate/" + std::to_string((t + i) % kFiles) + ".log", "T" + std::to_string(t),
                             std::to_string(i));
            }
        });
    }
    for (std::thread& thread : pool) thread.join();
    stop = true;
    rotator.join();

    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
    std::size_t broken = 0;
    for (const auto& entry : fs::directory_iterator("rotate")) {
        std::ifstream in(entry.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // "YYYY-MM-DD HH:MM:SS.mmm [T<t>] <i>"
            const std::size_t close = line.find("] ");
            int t = -1;
            int i = -1;
            if (line.size() > 27 && line.compare(23, 3, " [T") == 0 && close != std::string::npos) {
                t = std::atoi(line.substr(26, close - 26).c_str());
                i = std::atoi(line.substr(close + 2).c_str());
            }
            const std::string name = entry.path().filename().string();
            const bool inItsFile = t >= 0 && t < kThreads && i >= 0 && i < kLines &&
                                   name.rfind(std::to_string((t + i) % kFiles) + ".log", 0) == 0 &&
                                   line == line.substr(0, close + 2) + std::to_string(i);
            if (!inItsFile) {
                ++broken;
                continue;
            }
            ++seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
        }
    }
    EXPECT_EQ(broken, 0u);
    std::size_t wrong = 0;
    for (const auto& lines : seen) wrong += static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](int n) { return n != 1; }));
    EXPECT_EQ(wrong, 0u) << "lines missing or written twice";
}

}  // namespace
}  // namespace corvane
