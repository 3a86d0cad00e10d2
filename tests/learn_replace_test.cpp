// The learn write against a writer that dies, a second writer of the same
// stage folder, readers, and links in the learn folder: every file of the
// stage folder is at every moment its old or its new whole content, data
// folder 1 is at every moment the old or the new one whole, and a complete
// write leaves exactly the stage's files.
#include "devkit/learn_generator.h"
#include "learn/learn_collector.h"
#include "learnio/json_file.h"
#include "learnio/learn_writer.h"
#include "learnio/stage_json.h"
#include "platform/file_system.h"
#include "support/files.h"
#include "support/log_capture.h"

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
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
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

// What an interrupted write may leave in the stage folder: temporaries of
// files, and data folders 1 being built or put aside.
bool isTemporary(const std::string& name)
{
    return (name.rfind(".ccd", 0) == 0 || name.rfind(".data1", 0) == 0) && name.size() > 12 &&
           name.substr(name.size() - 12) == ".corvane-tmp";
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

// Data folder 1 holds exactly one version's files. Where two folders cannot
// be exchanged in one step (asideAllowed), a writer that died between moving
// the old data1 aside and the new one in leaves no data1, but both whole
// under their leftover names.
void expectDataFolderOneWhole(const fs::path& root, const std::vector<const Files*>& versions,
                              const std::string& context, bool asideAllowed = false)
{
    const fs::path stage = stageFolder(root);
    std::vector<fs::path> folders = {stage / "data1"};
    if (asideAllowed && !fs::exists(fs::symlink_status(stage / "data1"))) {
        folders.clear();
        for (const auto& [name, bytes] : filesIn(stage)) {
            if (name.rfind(".data1", 0) == 0 && isTemporary(name)) folders.push_back(stage / name);
        }
        EXPECT_FALSE(folders.empty()) << context << ": no data1 and none aside";
    }
    for (const fs::path& folder : folders) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << context << ": " << folder.string();
        const Files files = filesIn(folder);
        EXPECT_TRUE(std::any_of(versions.begin(), versions.end(), [&](const Files* v) { return *v == files; }))
            << context << ": " << folder.string() << " holds " << files.size() << " files, not one version whole";
    }
}

// Every file in the stage folder holds one version's bytes whole, with
// temporaries of an interrupted write beside them; data folder 1 holds one
// version whole.
void expectWhole(const fs::path& root, const std::vector<const Files*>& versions, const std::string& context,
                 bool asideAllowed = false)
{
    expectDataFolderOneWhole(root, versions, context, asideAllowed);
    {
        const fs::path folder = stageFolder(root);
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
    // Every file written, the stage folder's replaced, data1 replaced.
    ASSERT_GE(count.steps, 1 + 2 * 12 + 12 + 1 + 1);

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

// Whether this file system exchanges two folders in one step
// (renameat2 with RENAME_EXCHANGE).
bool foldersExchange()
{
    fs::create_directories("exchange-probe/a");
    fs::create_directories("exchange-probe/b");
    const bool exchanged = ::renameat2(AT_FDCWD, "exchange-probe/a", AT_FDCWD, "exchange-probe/b", RENAME_EXCHANGE) == 0;
    fs::remove_all("exchange-probe");
    return exchanged;
}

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
// that a file cut short or a data1 mixed from both shows.
TEST(LearnWriteInterrupted, AWriterKilledAnywhereLeavesEveryFileWhole)
{
    const bool exchange = foldersExchange();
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
        expectWhole(root, {&a.files, &b.files}, "trial " + std::to_string(trial), !exchange);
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

// Readers of data folder 1 while it is written again and again: data1 is
// always there, and a folder opened as data1 holds one version's files whole
// for as long as it is data1 (the old one is emptied only after the new one
// took its place). Needs two folders exchanged in one step.
TEST(LearnWriteConcurrency, ReadersAlwaysFindDataFolderOneWhole)
{
    if (!foldersExchange()) GTEST_SKIP() << "this file system has no renameat2(RENAME_EXCHANGE)";
    const Version a = version(1);
    const Version b = version(2);
    const std::string root = "readers";
    ASSERT_TRUE(writeLearnStage(*a.impl, root.c_str()));
    const std::string data = (stageFolder(root) / "data1").string();
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<long> missing{0};     // no data1
    std::atomic<long> incomplete{0};  // a file missing from the folder that is data1
    std::atomic<long> mixed{0};       // bytes of no version, or of two in one folder
    const auto reader = [&] {
        while (!done) {
            const int folder = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0) {
                ++missing;
                continue;
            }
            struct stat opened {};
            ::fstat(folder, &opened);
            const Files* seen = nullptr;
            for (const auto& [name, bytes] : a.files) {
                const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    struct stat now {};
                    if (::stat(data.c_str(), &now) == 0 && now.st_ino == opened.st_ino) ++incomplete;
                    break;
                }
                std::string read;
                char buffer[4096];
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(n));
                ::close(fd);
                ++reads;
                const Files* of = read == bytes ? &a.files : read == b.files.at(name) ? &b.files : nullptr;
                if (of == nullptr || (seen != nullptr && of != seen)) {
                    ++mixed;
                    break;
                }
                seen = of;
            }
            ::close(folder);
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    LearnWriteOptions options;
    options.durable = false;
    bool written = true;
    for (int i = 0; i < 200; ++i) written = writeLearnStage(i % 2 == 0 ? *b.impl : *a.impl, root.c_str(), options) && written;
    done = true;
    first.join();
    second.join();
    EXPECT_TRUE(written);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(incomplete.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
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
#else
TEST(LearnWriteConcurrency, ReadersAlwaysFindDataFolderOneWhole)
{
    GTEST_SKIP() << "Windows cannot exchange two folders in one step: data1 is absent for a moment as it is replaced";
}
#endif

// Something raced in below the stage folder while a write runs (anyone who
// may make entries in the stage folder can): at a step of the write, data1
// or the new data1 being built is moved away and a link to an outside folder
// or another folder is put at its name. The outside folder never changes;
// the write either leaves a real data1 with exactly its files or fails with
// an "error: " line. On Windows the folder being built cannot be moved while
// the write holds it.
struct Race {
    const char* name;  // the entry raced away
    bool link;         // a link in its place, else a folder
    fs::path outside;
    fs::path stage;
    int at = -1;  // the step at which it happens
    int steps = 0;
    bool afterDataFolderOne = false;  // raced once data1 was in place
    static bool step(void* context, LearnWriteStep step)
    {
        auto* race = static_cast<Race*>(context);
        if (race->steps++ != race->at) return true;
        race->afterDataFolderOne = step == LearnWriteStep::DataFolderReplaced || step == LearnWriteStep::Done;
        const fs::path target = race->stage / race->name;
        std::error_code error;
        if (fs::exists(fs::symlink_status(target, error))) {
            fs::rename(target, race->stage / "moved", error);
            if (error) return true;
        }
        if (race->link) {
            fs::create_directory_symlink(race->outside, target, error);
        } else {
            fs::create_directory(target, error);
        }
        return true;
    }
};

void raceEveryStep(bool link)
{
    const Version a = version(1);
    const Version b = version(2);
    const fs::path outside = fs::absolute(link ? "race-outside-link" : "race-outside-folder");
    writeBytes(outside / "keep.txt", "keep");
    const Files before = filesIn(outside);
    const std::string root = link ? "race-link" : "race-folder";
    const fs::path stage = stageFolder(root);
    ASSERT_TRUE(writeLearnStage(*a.impl, root.c_str()));
    StepStop count;
    LearnWriteOptions options;
    options.durable = false;
    options.step = StepStop::at;
    options.context = &count;
    ASSERT_TRUE(writeLearnStage(*b.impl, root.c_str(), options));

    for (const char* name : {"data1", ".data1.corvane-tmp"}) {
        for (int at = 0; at < count.steps; ++at) {
            const std::string context = std::string(name) + " at step " + std::to_string(at);
            const Version& next = at % 2 == 0 ? a : b;
            Race race{name, link, outside, stage, at};
            options.step = Race::step;
            options.context = &race;
            test::LogCapture log;
            const bool written = writeLearnStage(*next.impl, root.c_str(), options);
            EXPECT_EQ(filesIn(outside), before) << context;
            const std::vector<test::LogLine> lines = log.lines();
            const bool error = std::any_of(lines.begin(), lines.end(),
                                           [](const test::LogLine& line) { return line.message.rfind("error: ", 0) == 0; });
            if (written && !race.afterDataFolderOne) {
                EXPECT_FALSE(fs::is_symlink(stage / "data1")) << context;
                EXPECT_EQ(filesIn(stage / "data1"), next.files) << context;
            }
            EXPECT_NE(written, error) << context;
            std::error_code ignored;
            fs::remove_all(stage / "moved", ignored);
        }
    }
    ASSERT_TRUE(writeLearnStage(*b.impl, root.c_str()));
    EXPECT_TRUE(holdsExactly(root, b.files));
    EXPECT_EQ(filesIn(outside), before);
}

TEST(LearnWriteRace, AFolderRacedInBelowTheStageFolderIsNeverWrittenAsData1)
{
    raceEveryStep(false);
}

// Links: where this process may make them.
TEST(LearnWriteRace, ALinkRacedInBelowTheStageFolderIsNeverFollowed)
{
    std::error_code error;
    fs::create_directories("link-probe/target");
    fs::create_directory_symlink(fs::absolute("link-probe/target"), "link-probe/link", error);
    if (error) GTEST_SKIP() << "this system does not let the test make a link: " << error.message();
    raceEveryStep(true);
}

// The new folder takes the name whatever stands there: in one step where
// the file system exchanges two folders, else (and always on Windows) in two.
TEST(FolderPlacement, TheNewFolderTakesTheNameWhateverStandsThere)
{
    const bool links = [] {
        std::error_code error;
        fs::create_directories("place-probe/target");
        fs::create_directory_symlink(fs::absolute("place-probe/target"), "place-probe/link", error);
        return !error;
    }();
    const fs::path outside = fs::absolute("place-outside");
    writeBytes(outside / "keep.txt", "keep");
    enum class Old { None, Folder, Link };
    int n = 0;
    for (const bool exchange : {true, false}) {
        for (const Old old : {Old::None, Old::Folder, Old::Link}) {
            if (old == Old::Link && !links) continue;
            const fs::path parentPath = "place/" + std::to_string(n++);
            fs::create_directories(parentPath);
            if (old == Old::Folder) writeBytes(parentPath / "data1/old.txt", "old");
            if (old == Old::Link) fs::create_directory_symlink(outside, parentPath / "data1");
            const platform::OpenFolder parent(parentPath.string());
            platform::OpenFolder made(parent, ".data1.corvane-tmp");
            ASSERT_TRUE(made.isOpen());
            writeBytes(parentPath / ".data1.corvane-tmp/new.txt", "new");
            std::string leftover;
            EXPECT_EQ(platform::placeFolder(parent, ".data1.corvane-tmp", made, "data1", leftover, exchange),
                      platform::Placement::Placed);
            EXPECT_EQ(readBytes(parentPath / "data1/new.txt"), "new");
            EXPECT_EQ(leftover.empty(), old == Old::None) << leftover;
            if (!leftover.empty()) {
                EXPECT_TRUE(platform::removeEntry(parent, leftover));
            }
            EXPECT_TRUE(filesIn(parentPath).empty());  // data1, a real folder, and nothing else
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(parentPath / "data1")));
            EXPECT_EQ(readBytes(outside / "keep.txt"), "keep");
        }
    }
}

}  // namespace
}  // namespace corvane
