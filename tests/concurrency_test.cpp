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

#include <atomic>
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

}  // namespace
}  // namespace corvane
