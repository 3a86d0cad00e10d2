#include "corvane/collect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <thread>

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

TEST(Jotrail, ReopensALogFileThatWasRemoved)
{
    const std::string file = "removed/again.log";
    Jotrail::put(file, "t", "before");
    fs::remove_all("removed");
    Jotrail::put(file, "t", "after");
    const auto lines = readLines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(23), " [t] after");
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

}  // namespace
