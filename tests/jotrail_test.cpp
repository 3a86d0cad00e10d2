#include "corvane/collect.h"
#include "support/mount_sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// True when text starts with a "YYYY-MM-DD HH:MM:SS.mmm" stamp.
bool hasTimeStamp(const std::string& text)
{
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
    if (text.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Jotrail, AppendsOneStampedLinePerPutAndCreatesTheFolders)
{
    const std::string file = "logs/nested/one.log";
    Jotrail::put(file, "Tag", "first message");
    Jotrail::put(file, "", "");
    const auto lines = readLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(hasTimeStamp(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].substr(23), " [Tag] first message");
    EXPECT_EQ(lines[1].substr(23), " [] ");
}

TEST(Jotrail, ControlBytesCannotForgeALine)
{
    const std::string file = "escape.log";
    Jotrail::put(file, "t\ta", std::string("x\n2026-01-01 00:00:00.000 [forged] y\r\x7f\x01\xC3\xA9"));
    const auto lines = readLines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(23),
              " [t\\x09a] x\\x0A2026-01-01 00:00:00.000 [forged] y\\x0D\\x7F\\x01\xC3\xA9");
}

TEST(Jotrail, TwoTextPutWritesTheLibraryLog)
{
    Jotrail::put("Mine", "hello");
    const auto lines = readLines("DebugMessage/Corvane.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(23), " [Mine] hello");
}

// The lines without their time stamps (lines without one as they are).
std::vector<std::string> unstamped(const std::vector<std::string>& lines)
{
    std::vector<std::string> rest;
    for (const std::string& line : lines) rest.push_back(hasTimeStamp(line) ? line.substr(23) : line);
    return rest;
}

// Works in folder (made when missing) while the object lives.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : home_(fs::current_path())
    {
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(home_); }

private:
    fs::path home_;
};

// Removes the folder and all it holds on a thread of its own; false when
// that fails or does not end within seconds (a removal going round for ever
// is left to itself).
bool removeAllWithin(const fs::path& folder)
{
    const fs::path absolute = fs::absolute(folder);
    const auto removed = std::make_shared<std::promise<bool>>();
    std::future<bool> done = removed->get_future();
    std::thread([absolute, removed] {
        std::error_code error;
        fs::remove_all(absolute, error);
        removed->set_value(!error && !fs::exists(absolute, error));
    }).detach();
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready && done.get();
}

// A host rotates or clears its log between two lines, or moves to another
// working folder: the next line goes into a file at the log's path (made
// anew, with its folder, where nothing is there), never into the file that
// was there before, on every system.
TEST(Jotrail, ALogChangedBetweenTwoLinesGetsTheNextLineAtItsPath)
{
    struct Change {
        const char* name;
        void (*apply)();
        std::vector<std::string> atPath;  // the log's lines after the next put
        const char* before;               // where the first line is then, if anywhere
    };
    const std::string kBefore = " [t] before";
    const std::string kAfter = " [t] after";
    const Change changes[] = {
        {"renamed", [] { fs::rename("logs/app.log", "logs/app.log.1"); }, {kAfter}, "logs/app.log.1"},
        {"removed", [] { ASSERT_TRUE(fs::remove("logs/app.log")); }, {kAfter}, nullptr},
        {"replaced",
         [] {
             std::ofstream("logs/other.log", std::ios::binary) << "from elsewhere\n";
             fs::rename("logs/other.log", "logs/app.log");
         },
         {"from elsewhere", kAfter}, nullptr},
        {"folder renamed", [] { fs::rename("logs", "logs.1"); }, {kAfter}, "logs.1/app.log"},
        {"folder removed", [] { ASSERT_TRUE(removeAllWithin("logs")); }, {kAfter}, nullptr},
        {"working folder changed",
         [] {
             fs::create_directory("elsewhere");
             fs::current_path("elsewhere");
         },
         {kAfter}, "../logs/app.log"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const InFolder in(change.name);
        Jotrail::put("logs/app.log", "t", "before");
        change.apply();
        Jotrail::put("logs/app.log", "t", "after");
        EXPECT_EQ(unstamped(readLines("logs/app.log")), change.atPath);
        if (change.before != nullptr) {
            EXPECT_EQ(unstamped(readLines(change.before)), std::vector<std::string>{kBefore});
        }
    }
}

TEST(Jotrail, LinesOfConcurrentThreadsNeverInterleave)
{
    const std::string file = "threads.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string payload(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) Jotrail::put(file, "T" + std::to_string(t), payload);
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = readLines(file);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        ASSERT_EQ(line.size(), 23u + 6u + 200u) << line;
        const char t = line[26];
        EXPECT_EQ(line.substr(29), std::string(200, static_cast<char>('a' + (t - '0'))));
    }
}

// Threads whose first lines go to a log in folders that do not exist yet:
// while one thread makes the folders, the others' opens fail, and they must
// open again once the folders are there rather than lose their lines.
TEST(Jotrail, ThreadsThatMeetMissingFoldersTogetherLoseNoLine)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const std::string file = "fresh/" + std::to_string(round) + "/a/b.log";
        std::atomic<int> waiting{kThreads};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                --waiting;
                while (waiting.load() > 0) std::this_thread::yield();
                Jotrail::put(file, "T" + std::to_string(t), "first");
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(readLines(file).size(), static_cast<std::size_t>(kThreads)) << file;
    }
}

#if !defined(_WIN32)
std::size_t openDescriptors()
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) count += entry.path().filename() != ".";
    return count;
}

// A host that logs to many paths holds only a few of them open, and every
// line still lands in its file.
TEST(Jotrail, KeepsFewFilesOpen)
{
    if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
    const std::size_t before = openDescriptors();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) Jotrail::put("many/" + std::to_string(i) + ".log", "t", std::to_string(round));
    }
    EXPECT_LE(openDescriptors(), before + 8);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(readLines("many/" + std::to_string(i) + ".log").size(), 2u) << i;
}

// What is not a regular file at the log's path is refused at once (a pipe
// without a reader would block the opening forever); once a file can be
// written there again, one line counts the lines that were lost.
TEST(Jotrail, RefusesWhatIsNotAFileAndCountsTheLostLines)
{
    const std::string file = "special.log";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    Jotrail::put(file, "t", "into a pipe");
    fs::remove(file);
    fs::create_directory(file);
    Jotrail::put(file, "t", "into a folder");
    fs::remove(file);
    Jotrail::put(file, "t", "into a file");
    const auto lines = readLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(23), " [Jotrail] 2 lines lost");
    EXPECT_EQ(lines[1].substr(23), " [t] into a file");
}

// A disk that fills up while lines are logged, from one thread and from
// several at once: every line in the file is whole and starts a line of its
// own, and the lines that are not there are counted in lines that say how
// many were lost (from one thread: one such line, once there is room again).
TEST(Jotrail, AFullDiskLosesWholeLinesAndSaysHowMany)
{
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string folder = "small-" + std::to_string(threads);
        fs::create_directories(folder);
        const std::string unavailable = corvane::test::mountSmallFileSystem(folder, 16 * 4096);
        if (!unavailable.empty()) GTEST_SKIP() << unavailable;
        {
            std::ofstream filler(folder + "/filler", std::ios::binary);
            filler << std::string(8 * 4096, 'f');
        }
        const std::string file = folder + "/full.log";
        const std::string payload(97, 'p');
        constexpr int kLines = 1500;  // about 190 KB: the disk fills after a third
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                for (int i = t; i < kLines; i += threads) Jotrail::put(file, "t", payload + std::to_string(i % 10));
            });
        }
        for (std::thread& thread : pool) thread.join();
        fs::remove(folder + "/filler");
        constexpr int kAfter = 5;
        for (int i = 0; i < kAfter; ++i) Jotrail::put(file, "t", payload + std::to_string(i % 10));
        const auto lines = readLines(file);
        corvane::test::unmount(folder);

        std::size_t written = 0;
        std::uint64_t lost = 0;
        int lostLines = 0;
        for (const std::string& line : lines) {
            ASSERT_TRUE(hasTimeStamp(line)) << line;
            const std::string rest = line.substr(23);
            if (rest.rfind(" [Jotrail] ", 0) == 0) {
                ++lostLines;
                lost += std::stoull(rest.substr(11));
                EXPECT_EQ(rest.substr(rest.find(' ', 11)), " lines lost");
                continue;
            }
            ASSERT_EQ(rest.size(), 5u + payload.size() + 1) << line;
            EXPECT_EQ(rest.substr(0, 5 + payload.size()), " [t] " + payload) << line;
            ++written;
        }
        if (threads == 1) {
            EXPECT_EQ(lostLines, 1);
        }
        EXPECT_GT(lost, 0u);
        EXPECT_EQ(written + lost, static_cast<std::size_t>(kLines + kAfter));
        EXPECT_EQ(lines.back().substr(23), " [t] " + payload + std::to_string((kAfter - 1) % 10));
    }
}
#endif

}  // namespace
