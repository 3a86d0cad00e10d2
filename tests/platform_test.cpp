// The platform layer on its own: the whole-file writer that the tool and
// saveJsonFile use (whole or not at all, the system's reason, no temporary
// left, writers of one file taking turns) and the gb2312 form of a name.
#include "platform/file_system.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include "support/mount_sandbox.h"

#include <sys/stat.h>
#endif

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::writeBytes;

// The temporaries the writer left in folder.
std::vector<std::string> temporariesIn(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.find(platform::kPendingEnding) != std::string::npos) found.push_back(name);
    }
    return found;
}

std::error_code write(const fs::path& path, const std::string& bytes, bool durable = false)
{
    return platform::writeFileWhole(path.string(), bytes.data(), bytes.size(), durable);
}

TEST(WholeFileWriter, ReplacesTheFileAndTheLeftoverOfAWriterThatDied)
{
    for (const bool durable : {false, true}) {
        const fs::path folder = durable ? "durable" : "plain";
        const fs::path file = folder / "out.bin";
        writeBytes(file, "the old bytes, longer than the new ones");
        // What a killed write leaves: its temporary, half written.
        writeBytes(folder / (".out.bin" + std::string(platform::kPendingEnding)), "half");
        EXPECT_FALSE(write(file, "new", durable)) << durable;
        EXPECT_EQ(readBytes(file), "new");
        EXPECT_FALSE(write(folder / "fresh.bin", std::string(100000, 'x'), durable));
        EXPECT_EQ(readBytes(folder / "fresh.bin"), std::string(100000, 'x'));
        EXPECT_TRUE(temporariesIn(folder).empty()) << durable;
    }
    // A name without a folder is in the working folder.
    EXPECT_FALSE(write("bare.bin", "bare"));
    EXPECT_EQ(readBytes("bare.bin"), "bare");
}

#if !defined(_WIN32)
// A link at the name or at the temporary's name is replaced, never written
// through: what it points at keeps its bytes.
TEST(WholeFileWriter, LinksAreReplacedNeverWrittenThrough)
{
    writeBytes("links/target.bin", "target");
    fs::create_symlink("target.bin", "links/out.bin");
    fs::create_symlink("target.bin", "links/.other.bin" + std::string(platform::kPendingEnding));
    EXPECT_FALSE(write("links/out.bin", "new"));
    EXPECT_FALSE(write("links/other.bin", "other"));
    EXPECT_FALSE(fs::is_symlink("links/out.bin"));
    EXPECT_EQ(readBytes("links/out.bin"), "new");
    EXPECT_EQ(readBytes("links/other.bin"), "other");
    EXPECT_EQ(readBytes("links/target.bin"), "target");
    EXPECT_TRUE(temporariesIn("links").empty());
}
#endif

// Every failure gives the system's reason (or names what is in the way),
// leaves what stood at the name as it was and no temporary behind.
TEST(WholeFileWriter, AFailureGivesItsReasonAndLeavesNothing)
{
    struct Case {
        const char* name;
        std::string path;
        std::errc reason;
        std::string unavailable;  // why the fault cannot be made here
    };
    fs::create_directories("faults/adir/inside");
    writeBytes("faults/afile", "a file");
    std::vector<Case> cases = {
        {"no folder", "faults/missing/out.bin", std::errc::no_such_file_or_directory, {}},
        {"a folder at the name", "faults/adir", std::errc::is_a_directory, {}},
        {"a name that ends in a separator", "faults/adir/", std::errc::is_a_directory, {}},
        {"an empty name", "", std::errc::no_such_file_or_directory, {}},
    };
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo("faults/fifo", 0644), 0);
    cases.push_back({"a pipe at the name", "faults/fifo", std::errc::file_exists, {}});
    cases.push_back({"a file where a folder should be", "faults/afile/out.bin", std::errc::not_a_directory, {}});
    const std::string mounts = test::mountsUnavailable();
    fs::create_directories("faults/readonly");
    writeBytes("faults/readonly/out.bin", "old");
    fs::create_directories("faults/full");
    const std::string readOnly = mounts.empty() ? test::mountReadOnly("faults/readonly") : mounts;
    const std::string small = mounts.empty() ? test::mountSmallFileSystem("faults/full", 64 * 1024) : mounts;
    if (small.empty()) {
        writeBytes("faults/full/out.bin", "old");
        writeBytes("faults/full/filler", std::string(128 * 1024, 'f'));  // fills the rest
    }
    cases.push_back({"a read-only folder", "faults/readonly/out.bin", std::errc::read_only_file_system, readOnly});
    cases.push_back({"a full disk", "faults/full/out.bin", std::errc::no_space_on_device, small});
#endif
    for (const Case& c : cases) {
        if (!c.unavailable.empty()) {
            std::cout << "skipped " << c.name << ": " << c.unavailable << '\n';
            continue;
        }
        const fs::path path(c.path);
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        // A pipe is not read: that would wait for a writer.
        const auto bytesAt = [&] { return fs::is_regular_file(path) ? readBytes(path) : std::string(); };
        const std::string before = bytesAt();
        const std::error_code reason = write(path, std::string(16 * 1024, 'n'), true);
        EXPECT_EQ(reason, std::make_error_code(c.reason)) << c.name << ": " << reason.message();
        EXPECT_EQ(bytesAt(), before) << c.name;
        EXPECT_TRUE(temporariesIn(folder).empty()) << c.name;
    }
    EXPECT_TRUE(fs::is_directory("faults/adir/inside"));
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_fifo("faults/fifo"));
    if (readOnly.empty()) test::unmount("faults/readonly");
    if (small.empty()) test::unmount("faults/full");
#endif
}

// Writers of one file take turns: every write succeeds, and a reader finds
// at every moment one writer's bytes whole. (On Windows a file that a
// reader holds open cannot be replaced, so only the writers run there.)
TEST(WholeFileWriter, WritersOfOneFileTakeTurns)
{
    fs::create_directories("turns");
    const fs::path file = "turns/out.bin";
    std::vector<std::string> contents;
    for (char c = 'a'; c < 'e'; ++c) contents.push_back(std::string(256 * 1024, c));
    const std::set<std::string> whole(contents.begin(), contents.end());
    ASSERT_FALSE(write(file, contents[0]));

    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
#if !defined(_WIN32)
        while (!done) {
            if (whole.count(readBytes(file)) == 0) ++torn;
        }
#endif
    });
    std::vector<std::thread> writers;
    for (const std::string& bytes : contents) {
        writers.emplace_back([&, bytes] {
            for (int i = 0; i < 40; ++i) failures += write(file, bytes) ? 1 : 0;
        });
    }
    for (std::thread& writer : writers) writer.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(whole.count(readBytes(file)), 1u);
    EXPECT_TRUE(temporariesIn("turns").empty());
}

// The gb2312 form of a name: the bytes Boost.Locale's from_utf(text,
// "gb2312") gave, with its default of skipping what cannot be converted
// (characters gb2312 lacks, bytes that are not UTF-8). Windows converts
// through its code page 936 and gives text that is not UTF-8 no form.
TEST(Gb2312, NamesConvertAsBoostLocaleConvertedThem)
{
    struct Case {
        const char* name;
        const char* text;
        const char* gb2312;
        const char* windows;  // where Windows differs
    };
    const Case cases[] = {
        {"ASCII reads the same: no form", "plain/ccd0.json", "", nullptr},
        {"two hanzi", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4", nullptr},
        {"a hanzi of GBK only", "\xE4\xB8\xAD\xE4\xB8\x82\xE6\x96\x87", "\xD6\xD0\xCE\xC4", nullptr},
        {"an emoji and the euro sign", "\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87\xE2\x82\xAC", "\xD6\xD0\xCE\xC4",
         nullptr},
        {"traditional and Hangul only", "\xED\x95\x9C\xE5\x9C\x8B", "", nullptr},
        {"pinyin letters", "caf\xC3\xA9 \xC3\xBC", "caf\xA8\xA6 \xA8\xB9", nullptr},
        {"kana, Greek, Cyrillic", "\xE3\x81\x82\xE3\x82\xA2\xCE\xB1\xD0\x96", "\xA4\xA2\xA5\xA2\xA6\xC1\xA7\xA8",
         nullptr},
        {"full-width letter, ideographic space", "\xEF\xBC\xA1\xE3\x80\x80", "\xA3\xC1\xA1\xA1", nullptr},
        {"signs", "\xC2\xA4\xC2\xA7\xC2\xA8\xC2\xB0\xC2\xB1\xC3\x97\xC3\xB7",
         "\xA1\xE8\xA1\xEC\xA1\xA7\xA1\xE3\xA1\xC0\xA1\xC1\xA1\xC2", nullptr},
        {"ellipsis and quotes, not the euro", "\xE2\x82\xAC\xE2\x80\xA6\xE2\x80\x98\xE2\x80\x9C",
         "\xA1\xAD\xA1\xAE\xA1\xB0", nullptr},
        {"full-width currency", "\xEF\xBF\xA0\xEF\xBF\xA1\xEF\xBF\xA5\xEF\xBF\xA3", "\xA1\xE9\xA1\xEA\xA3\xA4\xA3\xFE",
         nullptr},
        {"em dash, not the horizontal bar", "\xE2\x80\x94\xE2\x80\x95", "\xA1\xAA", nullptr},
        {"full-width tilde, not the wave dash", "\xEF\xBD\x9E\xE3\x80\x9C", "\xA1\xAB", nullptr},
        {"double bars", "\xE2\x80\x96\xE2\x88\xA5", "\xA1\xAC\xA1\xCE", nullptr},
        // Code page 936 maps 0xA1A4 to the Latin middle dot instead.
        {"katakana middle dot, not the Latin one", "\xE3\x83\xBB", "\xA1\xA4", ""},
        {"the Latin middle dot alone", "\xC2\xB7", "", "\xA1\xA4"},
        {"a byte that is not UTF-8", "a\xFF" "b", "ab", ""},
        {"a character cut short at the end", "a\xE4\xB8", "a", ""},
        {"a character cut short inside", "a\xE4\xB8" "b\xE6\x96\x87", "ab\xCE\xC4", ""},
        {"an overlong form", "a\xC0\xAF" "b", "ab", ""},
        {"a surrogate", "a\xED\xA0\x80" "b", "ab", ""},
    };
    for (const Case& c : cases) {
#if defined(_WIN32)
        const std::string expected = c.windows != nullptr ? c.windows : c.gb2312;
#else
        const std::string expected = c.gb2312;
#endif
        EXPECT_EQ(platform::gb2312Text(c.text), expected) << c.name;
    }
}

}  // namespace
}  // namespace corvane
