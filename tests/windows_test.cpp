// Behaviour that only Windows has: the library's path form handed to the
// system as it is, drive letters, CR LF text files, files that resist
// removal, a log file that another program holds open or that the host
// removes, long paths.
#if defined(_WIN32)

#include "corvane/collect.h"
#include "devkit/learn_generator.h"
#include "support/files.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::LogLine;
using test::readBytes;
using test::writeBytes;

// Every entry below folder, as paths relative to it in the generic form.
std::set<std::string> treeOf(const fs::path& folder)
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        found.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return found;
}

std::vector<cv::Mat> stageOneBoard(const std::string& folderName = "P1")
{
    return devkit::learnRunMatrices(devkit::generateStageOneRun({3, 2, folderName, "TOP"}));
}

// The root in every form a Windows host may give it: the library's paths
// ("\\" between their parts) reach the system as they are and make one folder
// per part, with the stage files in the stage folder and in data1.
TEST(WindowsPaths, EveryRootFormMakesTheSameFolders)
{
    const std::string cwd = fs::current_path().string();  // with its drive letter
    const std::string forward = fs::current_path().generic_string();
    const std::pair<std::string, fs::path> roots[] = {
        {"plain", "plain"},
        {"fwd/slash/root", "fwd/slash/root"},
        {R"(back\slash\root)", "back/slash/root"},
        {R"(mixed/and\\doubled)", "mixed/and/doubled"},
        {cwd + R"(\drive)", "drive"},
        {forward + "/forward-drive", "forward-drive"},
    };
    const std::set<std::string> expected = {
        "Learn", "Learn/P1", "Learn/P1/TOP", "Learn/P1/TOP/Stage1", "Learn/P1/TOP/Stage1/ccd0.json",
        "Learn/P1/TOP/Stage1/ccd1.json", "Learn/P1/TOP/Stage1/data1", "Learn/P1/TOP/Stage1/data1/ccd0.json",
        "Learn/P1/TOP/Stage1/data1/ccd1.json"};
    for (const auto& [root, folder] : roots) {
        PCBLearnCollector collector(stageOneBoard());
        LogCapture log;
        EXPECT_TRUE(collector.write(root.c_str())) << root;
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"write", "stage one have 2 results"}})) << root;
        ASSERT_TRUE(fs::is_directory(folder)) << root;
        EXPECT_EQ(treeOf(folder), expected) << root;
    }
}

// A folder name outside ASCII that the system's ANSI code page can express:
// its bytes in that code page and its UTF-16 text.
std::pair<std::string, std::wstring> ansiName()
{
    for (const wchar_t* name : {L"\u4e2d\u6587\u6839", L"Gr\u00f6\u00dfe", L"\u0420\u0443\u0442"}) {
        char bytes[64];
        BOOL missing = FALSE;
        const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, bytes, sizeof bytes, nullptr, &missing);
        if (n > 1 && !missing) return {std::string(bytes, static_cast<std::size_t>(n - 1)), name};
    }
    return {};
}

// A host's narrow texts are in the system's ANSI code page: a root with
// characters outside ASCII names the same folders for the folder calls and
// for the files written into them.
TEST(WindowsPaths, RootInTheAnsiCodePage)
{
    const auto [root, wideRoot] = ansiName();
    ASSERT_FALSE(root.empty()) << "code page " << GetACP();
    ASSERT_TRUE(std::any_of(root.begin(), root.end(), [](char c) { return (c & 0x80) != 0; }));  // not ASCII

    PCBLearnCollector collector(stageOneBoard());
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(collector.write(root.c_str())) << "code page " << GetACP();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const fs::path stage = fs::path(wideRoot) / "Learn/P1/TOP/Stage1";
    for (const char* file : {"ccd0.json", "ccd1.json", "data1/ccd0.json", "data1/ccd1.json"}) {
        EXPECT_TRUE(fs::is_regular_file(stage / file)) << file << ", code page " << GetACP();
    }
}

// The log below a working folder, and in a folder, whose names lie outside
// ASCII.
TEST(WindowsLog, LogInFoldersOutsideAscii)
{
    const auto [name, wideName] = ansiName();
    ASSERT_FALSE(name.empty()) << "code page " << GetACP();
    fs::create_directories(fs::path(L"logs") / wideName);
    const fs::path before = fs::current_path();
    fs::current_path(fs::path(L"logs") / wideName);
    Jotrail::put("inside.log", "t", "in the folder");
    fs::current_path(before);
    Jotrail::put("logs/" + name + "/named.log", "t", "named");
    for (const char* file : {"inside.log", "named.log"}) {
        const std::string bytes = readBytes(fs::path(L"logs") / wideName / file);
        EXPECT_NE(bytes.find("[t] "), std::string::npos) << file << ", code page " << GetACP();
    }
}

TEST(WindowsFiles, DocumentsEndEveryLineInCrLf)
{
    PCBLearnCollector collector(stageOneBoard());
    ASSERT_TRUE(collector.write("crlf"));
    const std::string bytes = readBytes("crlf/Learn/P1/TOP/Stage1/ccd0.json");
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "}\r\n");
    for (std::size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
        ASSERT_EQ(bytes[i - 1], '\r') << "line end at byte " << i;
    }
}

// Windows refuses to delete a read-only file; old data folders holding one
// still go.
TEST(WindowsFiles, DataFoldersWithReadOnlyFilesAreRemoved)
{
    const fs::path stage = "ro/Learn/P1/TOP/Stage1";
    for (const char* file : {"data1/old.txt", "data2/sub/old.txt"}) {
        writeBytes(stage / file, "old");
        fs::permissions(stage / file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        ASSERT_NE(GetFileAttributesW((stage / file).wstring().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    }
    PCBLearnCollector collector(stageOneBoard());
    LogCapture log;
    EXPECT_TRUE(collector.write("ro"));
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"write", "stage one have 2 results"}}));
    EXPECT_FALSE(fs::exists(stage / "data1/old.txt"));
    EXPECT_FALSE(fs::exists(stage / "data2"));
    EXPECT_TRUE(fs::is_regular_file(stage / "data1/ccd0.json"));
}

// A log viewer that holds the file open for reading and writing, as Windows
// programs share files: the lines still land. A program that holds it open
// without sharing: the put does no harm (its line may be lost), and the next
// put after the program let go writes again.
TEST(WindowsLog, LogFileHeldOpenByAnotherHandle)
{
    const std::string file = "held/open.log";
    Jotrail::put(file, "t", "first");
    HANDLE shared = CreateFileW(fs::path(file).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    Jotrail::put(file, "t", "while shared");
    CloseHandle(shared);
    EXPECT_NE(readBytes(file).find("[t] while shared\n"), std::string::npos);

    const std::string other = "held/exclusive.log";
    writeBytes(other, "");
    HANDLE exclusive = CreateFileW(fs::path(other).wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    Jotrail::put(other, "t", "lost");
    CloseHandle(exclusive);
    Jotrail::put(other, "t", "after");
    EXPECT_NE(readBytes(other).find("[t] after\n"), std::string::npos);
}

// Between two lines the process holds nothing of its log: another program
// may open it without sharing, and the host may delete it and remove its
// folder at once. (A file deleted while a handle to it is open stays until
// the handle is closed, and its folder cannot be removed meanwhile: error
// 145, the folder is not empty.)
TEST(WindowsLog, NothingOfTheLogIsHeldBetweenLines)
{
    Jotrail::put("free/app.log", "t", "first");
    const std::wstring file = fs::absolute("free/app.log").wstring();
    HANDLE exclusive =
        CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
    ASSERT_TRUE(DeleteFileW(file.c_str())) << "error " << GetLastError();
    EXPECT_TRUE(RemoveDirectoryW(fs::absolute("free").wstring().c_str())) << "error " << GetLastError();
    Jotrail::put("free/app.log", "t", "second");
    const std::string bytes = readBytes("free/app.log");
    EXPECT_EQ(bytes.find("[t] first"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("[t] second\n"), std::string::npos) << bytes;
}

// Paths beyond the 260 characters of a classic Windows path may work (with
// long paths enabled, and under Wine) or fail; beyond the system's limit of
// 32767 they fail everywhere. A write that fails says so in the log and
// answers false, and never crashes.
TEST(WindowsPaths, LongPathsFailCleanly)
{
    const std::string name(120, 'n');
    std::string tooLong = "long";
    while (tooLong.size() < 33000) tooLong += "/" + name;
    const std::pair<std::string, bool> roots[] = {
        {"long/" + name + "/" + name, false},
        {"long/" + name + "/" + name + "/" + name + "/" + name, false},
        {tooLong, true},
    };
    for (const auto& [root, mustFail] : roots) {
        PCBLearnCollector collector(stageOneBoard(std::string(60, 'f')));
        LogCapture log;
        testing::internal::CaptureStdout();
        const bool written = collector.write(root.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::vector<LogLine> lines = log.lines();
        ASSERT_FALSE(lines.empty()) << root.size();
        EXPECT_EQ(lines[0], (LogLine{"write", "stage one have 2 results"}));
        if (mustFail) {
            EXPECT_FALSE(written) << root.size();
        }
        if (written) {
            EXPECT_EQ(lines.size(), 1u) << root.size();
            EXPECT_EQ(out, "");
        } else {
            ASSERT_GE(lines.size(), 2u) << root.size();
            EXPECT_EQ(lines[1].tag, "saveJsonFile");
            EXPECT_EQ(lines[1].message.rfind("save ", 0), 0u);
            EXPECT_EQ(out.rfind("save ", 0), 0u);
        }
    }
}

}  // namespace
}  // namespace corvane

#endif  // _WIN32
