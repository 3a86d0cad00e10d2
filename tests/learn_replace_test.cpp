// The learn write against a writer that dies, a second writer of the same
// stage folder and links in the learn folder: every file of the stage folder
// and of data folder 1 is at every moment its old or its new whole content,
// and a complete write leaves exactly the stage's files.
#include "devkit/learn_generator.h"
#include "learn/learn_collector.h"
#include "learnio/json_file.h"
#include "learnio/learn_writer.h"
#include "learnio/stage_json.h"
#include "platform/file_system.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::writeBytes;

using Files = std::map<std::string, std::string>;  // name -> bytes

// One version of a board's stage two: the collector and the files one write
// of it leaves in the stage folder and again in data folder 1.
struct Version {
    std::unique_ptr<PCBLearnCollectorImpl> impl;
    Files files;
};

Version version(std::uint32_t seed, int cameras = 4)
{
    devkit::LearnRunOptions options;
    options.seed = seed;
    options.cameraCount = cameras;
    options.folderName = "PX";
    Version v;
    v.impl = std::make_unique<PCBLearnCollectorImpl>(devkit::learnRunMatrices(devkit::generateStageTwoRun(options)));
    for (std::size_t k = 0; k < v.impl->stageTwoCameras.size(); ++k) {
        const StageTwoResult& result = v.impl->stageTwoResults[k];
        const std::string name = "ccd" + std::to_string(v.impl->stageTwoCameras[k].cameraId);
        nlohmann::json doc;
        stageTwoToJson(result, doc);
        v.files[name + ".json"] = platform::textModeBytes(jsonFileText(doc));
        std::vector<std::uint8_t> png;
        cv::imencode(".png", result.conductorHist1D, png);
        v.files[name + "_conductorHist1D.png"].assign(png.begin(), png.end());
        cv::imencode(".png", result.laminateHist1D, png);
        v.files[name + "_laminateHist1D.png"].assign(png.begin(), png.end());
    }
    return v;
}

fs::path stageFolder(const fs::path& root) { return root / "Learn/PX/TOP/Stage2"; }

bool isTemporary(const std::string& name)
{
    return name.rfind(".ccd", 0) == 0 && name.size() > 12 && name.substr(name.size() - 12) == ".corvane-tmp";
}

// The regular files of folder; entries of any other kind as "<other>".
Files filesIn(const fs::path& folder)
{
    Files files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name == "data1" && entry.is_directory() && !entry.is_symlink()) continue;
        files[name] = entry.is_regular_file() && !entry.is_symlink() ? readBytes(entry.path()) : "<other>";
    }
    return files;
}

// Every file in the stage folder and in data folder 1 holds one version's
// bytes whole; temporaries of an interrupted write may lie beside them.
void expectWhole(const fs::path& root, const std::vector<const Files*>& versions, const std::string& context)
{
    for (const fs::path& folder : {stageFolder(root), stageFolder(root) / "data1"}) {
        for (const auto& [name, bytes] : filesIn(folder)) {
            if (isTemporary(name)) continue;
            bool whole = false;
            for (const Files* files : versions) {
                const auto found = files->find(name);
                whole = whole || (found != files->end() && found->second == bytes);
            }
            EXPECT_TRUE(whole) << context << ": " << (folder / name).string() << " is torn (" << bytes.size()
                               << " bytes)";
        }
    }
}

// After a complete write: exactly the version's files in both folders.
bool holdsExactly(const fs::path& root, const Files& files)
{
    return filesIn(stageFolder(root)) == files && filesIn(stageFolder(root) / "data1") == files;
}

// Counts the steps of a write and stops it at a chosen one.
struct StepStop {
    int stopAt = -1;  // -1: never
    int steps = 0;
    static bool at(void* context, LearnWriteStep)
    {
        auto* stop = static_cast<StepStop*>(context);
        return stop->steps++ != stop->stopAt;
    }
};

// Descriptors this process holds open; -1 where that cannot be counted.
int openDescriptors()
{
#if defined(__linux__)
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) ++count;
    return error ? -1 : count;
#else
    return -1;
#endif
}

// The write stopped through the test hook at every one of its steps, as a
// writer that dies there would stop (this runs where processes cannot be
// killed at random, too): no file is torn, nothing is written after the stop
// and no file stays open, and the next write cleans up.
TEST(LearnWriteInterrupted, AWriteStoppedAtAnyStepLeavesEveryFileWhole)
{
    const Version a = version(1);
    const Version b = version(2);
    const std::string root = "stopped";
    ASSERT_TRUE(writeLearnStage(*a.impl, root.c_str()));
    StepStop count;
    LearnWriteOptions options;
    options.durable = false;
    options.step = StepStop::at;
    options.context = &count;
    ASSERT_TRUE(writeLearnStage(*b.impl, root.c_str(), options));
    ASSERT_GT(count.steps, 2 * 12 * 2);  // every file written and replaced

    for (int stopAt = 0; stopAt < count.steps; ++stopAt) {
        for (const bool durable : {false, true}) {
            if (durable && stopAt % 7 != 0) continue;
            const Version& next = stopAt % 2 == 0 ? a : b;
            StepStop stop;
            stop.stopAt = stopAt;
            options.durable = durable;
            options.context = &stop;
            const int before = openDescriptors();
            EXPECT_FALSE(writeLearnStage(*next.impl, root.c_str(), options)) << stopAt;
            EXPECT_EQ(openDescriptors(), before) << "stopped at step " << stopAt;
            expectWhole(root, {&a.files, &b.files}, "stopped at step " + std::to_string(stopAt));
        }
    }
    ASSERT_TRUE(writeLearnStage(*b.impl, root.c_str()));
    EXPECT_TRUE(holdsExactly(root, b.files));
}

#if !defined(_WIN32)

// Runs f in a child process; the child's exit status.
template <class F>
pid_t inChild(F f)
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(f() ? 0 : 1);
    return pid;
}

int exitStatus(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A writer process killed with SIGKILL at random moments of its write, many
// times over (CORVANE_KILL_TRIALS, default 200), alternating two versions so
// that a file cut short or mixed from both shows.
TEST(LearnWriteInterrupted, AWriterKilledAnywhereLeavesEveryFileWhole)
{
    const Version a = version(1);
    const Version b = version(2);
    const std::string root = "killed";
    ASSERT_TRUE(writeLearnStage(*a.impl, root.c_str()));
    const char* trialsText = std::getenv("CORVANE_KILL_TRIALS");
    const int trials = trialsText != nullptr ? std::atoi(trialsText) : 200;

    // How long a write takes here, for each kind: the kills are spread over it.
    LearnWriteOptions durable;
    LearnWriteOptions fast;
    fast.durable = false;
    std::chrono::nanoseconds took[2];
    for (const bool isDurable : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(writeLearnStage(*a.impl, root.c_str(), isDurable ? durable : fast));
        took[isDurable] = (std::chrono::steady_clock::now() - start) / 3;
    }

    std::mt19937 random(12);
    int killed = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const Version& next = trial % 2 == 0 ? b : a;
        const bool isDurable = trial % 4 == 3;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = inChild([&] {
            ::close(ready[0]);
            char go = 1;
            if (::write(ready[1], &go, 1) != 1) return false;
            return writeLearnStage(*next.impl, root.c_str(), isDurable ? durable : fast);
        });
        ASSERT_GT(child, 0);
        ::close(ready[1]);
        char go = 0;
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        const auto span = took[isDurable].count() * 12 / 10 + 200'000;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::uniform_int_distribution<long long>(0, span)(random)));
        ::kill(child, SIGKILL);
        // The spread follows the machine's pace: shorter after a writer that
        // ended before its kill, longer after one that was killed.
        const bool wasKilled = exitStatus(child) == 128 + SIGKILL;
        took[isDurable] = wasKilled ? took[isDurable] * 51 / 50 : took[isDurable] * 9 / 10;
        killed += wasKilled;
        expectWhole(root, {&a.files, &b.files}, "trial " + std::to_string(trial));
        if (trial % 16 == 15) {
            ASSERT_TRUE(writeLearnStage(*next.impl, root.c_str()));
            EXPECT_TRUE(holdsExactly(root, next.files)) << "trial " << trial;
        }
    }
    ASSERT_TRUE(writeLearnStage(*b.impl, root.c_str()));
    EXPECT_TRUE(holdsExactly(root, b.files));
    std::cout << killed << " of " << trials << " writers killed before they ended\n";
    EXPECT_GT(killed, trials / 4);
}

#endif

// Two collectors writing the same stage folder at once: each write that
// returns true holds its own complete set at its end, and no file is torn.
struct OwnSet {
    fs::path root;
    const Files* files = nullptr;
    std::atomic<int>* wrong = nullptr;
    static bool at(void* context, LearnWriteStep step)
    {
        const auto* own = static_cast<OwnSet*>(context);
        if (step == LearnWriteStep::Done && !holdsExactly(own->root, *own->files)) ++*own->wrong;
        return true;
    }
};

bool writeOwnSets(const Version& v, const std::string& root, int writes, std::atomic<int>& wrong)
{
    OwnSet own{root, &v.files, &wrong};
    LearnWriteOptions options;
    options.durable = false;
    options.step = OwnSet::at;
    options.context = &own;
    bool ok = true;
    for (int i = 0; i < writes; ++i) ok = writeLearnStage(*v.impl, root.c_str(), options) && ok;
    return ok;
}

TEST(LearnWriteConcurrency, TwoThreadsWritingOneStageFolder)
{
    const Version a = version(1);
    const Version b = version(2);
    const std::string root = "threads";
    std::atomic<int> wrong{0};
    bool okA = false;
    bool okB = false;
    std::thread first([&] { okA = writeOwnSets(a, root, 40, wrong); });
    std::thread second([&] { okB = writeOwnSets(b, root, 40, wrong); });
    first.join();
    second.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(holdsExactly(root, a.files) || holdsExactly(root, b.files));
}

#if !defined(_WIN32)
TEST(LearnWriteConcurrency, TwoProcessesWritingOneStageFolder)
{
    const Version a = version(1);
    const Version b = version(2);
    const std::string root = "processes";
    const auto writer = [&](const Version& v) {
        return inChild([&] {
            std::atomic<int> wrong{0};
            return writeOwnSets(v, root, 40, wrong) && wrong.load() == 0;
        });
    };
    const pid_t first = writer(a);
    const pid_t second = writer(b);
    EXPECT_EQ(exitStatus(first), 0);
    EXPECT_EQ(exitStatus(second), 0);
    EXPECT_TRUE(holdsExactly(root, a.files) || holdsExactly(root, b.files));
}

// Data folders and file names that are links are the library's own names:
// the links go, real folders and files take their place, and the outside
// folder they pointed at keeps exactly what it held. A link above the data
// folders (here the board's folder) is the host's and is followed.
TEST(LearnWriteLinks, LinksInTheStageFolderAreReplacedNeverWrittenThrough)
{
    const Version a = version(1);
    const fs::path outside = fs::absolute("outside");
    writeBytes(outside / "keep.txt", "keep");
    writeBytes(outside / "doc.json", "outside document");
    writeBytes(outside / "image.png", "outside image");
    const Files before = filesIn(outside);

    const fs::path root = "links";
    const fs::path stage = stageFolder(root);
    fs::create_directories(stage / "data3");
    writeBytes(stage / "data3/old.txt", "old");
    fs::create_directory_symlink(outside, stage / "data1");
    fs::create_directory_symlink(outside, stage / "data2");
    fs::create_symlink(outside / "doc.json", stage / "ccd0.json");
    fs::create_symlink(outside / "image.png", stage / "ccd1_conductorHist1D.png");
    fs::create_symlink(outside / "missing", stage / ".ccd2.json.corvane-tmp");
    writeBytes(stage / ".ccd9.json.corvane-tmp", "left by a write that died");

    ASSERT_TRUE(writeLearnStage(*a.impl, root.string().c_str()));
    EXPECT_EQ(filesIn(outside), before);
    EXPECT_TRUE(holdsExactly(root, a.files));
    EXPECT_FALSE(fs::is_symlink(stage / "data1"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(stage / "data2")));
    EXPECT_FALSE(fs::exists(stage / "data3"));
    EXPECT_FALSE(fs::exists(outside / "missing"));

    const fs::path elsewhere = fs::absolute("elsewhere");
    fs::create_directories(elsewhere);
    fs::create_directories("above/Learn");
    fs::create_directory_symlink(elsewhere, "above/Learn/PX");
    ASSERT_TRUE(writeLearnStage(*a.impl, "above"));
    EXPECT_TRUE(fs::is_symlink("above/Learn/PX"));
    EXPECT_EQ(filesIn(elsewhere / "TOP/Stage2"), a.files);
}
#endif

}  // namespace
}  // namespace corvane
