// PCBLearnCollector::write when the file system fails it: read-only folders,
// files and folders in the way, data folders that will not go, a full disk,
// and folder names the file system cannot take. In every case write returns
// false, logs each file that failed, and every file it did not report as
// failed is on disk whole.
#include "corvane/collect.h"
#include "devkit/learn_generator.h"
#include "learn/learn_collector.h"
#include "learnio/json_file.h"
#include "learnio/learn_writer.h"
#include "learnio/stage_json.h"
#include "platform/file_system.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/mount_sandbox.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::LogLine;
using test::readBytes;
using test::writeBytes;

std::string pngBytes(const cv::Mat& image)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(".png", image, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// A folder made read-only for this test: by a read-only mount, or, for a
// user whom permissions bind, by its mode. Restored when the test ends (at
// movesTo, when the test moves it there), so that the scratch folder can be
// removed.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& path, const fs::path& movesTo = {})
        : path_(path.string()), movesTo_(movesTo.string())
    {
        reason_ = test::mountReadOnly(path_);
        if (reason_.empty()) {
            mounted_ = true;
        } else if (::geteuid() != 0 && ::chmod(path_.c_str(), 0555) == 0) {
            reason_.clear();
            chmodded_ = true;
        }
    }
    ~ReadOnlyFolder()
    {
        const std::string& at = movesTo_.empty() || fs::exists(path_) ? path_ : movesTo_;
        if (mounted_) test::unmount(at);
        if (chmodded_) ::chmod(at.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Empty when the folder is read-only.
    const std::string& reason() const { return reason_; }

private:
    std::string path_;
    std::string movesTo_;
    std::string reason_;
    bool mounted_ = false;
    bool chmodded_ = false;
};

class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& path, std::size_t bytes) : path_(path.string())
    {
        fs::create_directories(path_);
        reason_ = test::mountSmallFileSystem(path_, bytes);
    }
    ~SmallFileSystem()
    {
        if (reason_.empty()) test::unmount(path_);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::string& reason() const { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

// One file that write makes, in the library's path form, with the bytes it
// must hold.
struct ExpectedFile {
    std::string path;
    std::string bytes;
};

// The files of a stage two run in the order write makes them: every camera's
// document and images in the stage folder, then the same in data folder 1.
std::vector<std::vector<ExpectedFile>> stageTwoFiles(const PCBLearnCollectorImpl& impl, const std::string& root)
{
    const std::string stage = stageFolderPath(learnFolderPath(root.c_str(), impl.stageTwoCameras.front()), 2);
    std::vector<std::vector<ExpectedFile>> cameras;
    for (const std::string& folder : {stage, dataFolderPath(stage, 1)}) {
        for (std::size_t k = 0; k < impl.stageTwoCameras.size(); ++k) {
            const StageTwoResult& result = impl.stageTwoResults[k];
            const std::string base = folder + "\\\\ccd" + std::to_string(impl.stageTwoCameras[k].cameraId);
            nlohmann::json doc;
            stageTwoToJson(result, doc);
            cameras.push_back({{base + ".json", jsonFileText(doc)},
                               {base + "_conductorHist1D.png", pngBytes(result.conductorHist1D)},
                               {base + "_laminateHist1D.png", pngBytes(result.laminateHist1D)}});
        }
    }
    return cameras;
}

bool namedAsFailed(const std::vector<LogLine>& lines, const std::string& path)
{
    for (const LogLine& line : lines) {
        if (line.message == "save " + path + " failed!") return true;
    }
    return false;
}

// Walks every camera's files in write order up to the first one that a log
// line reports as failed (the later ones of that camera are not attempted):
// each of them must be on disk with exactly the bytes it should have.
// Returns how many files were whole.
std::size_t expectReportedFilesWhole(const std::vector<std::vector<ExpectedFile>>& cameras,
                                     const std::vector<LogLine>& lines)
{
    std::size_t whole = 0;
    for (const std::vector<ExpectedFile>& files : cameras) {
        for (const ExpectedFile& file : files) {
            if (namedAsFailed(lines, file.path)) break;
            const fs::path native = platform::nativePath(file.path);
            EXPECT_TRUE(fs::is_regular_file(native)) << file.path << " was not reported as failed but is missing";
            EXPECT_TRUE(readBytes(native) == file.bytes) << file.path << " was not reported as failed but is not whole";
            ++whole;
        }
    }
    return whole;
}

// The lines that report a failure, the stage line aside.
std::vector<LogLine> failureLines(const std::vector<LogLine>& lines)
{
    std::vector<LogLine> failures;
    for (const LogLine& line : lines) {
        if (line.message.rfind("stage two have ", 0) != 0) failures.push_back(line);
    }
    return failures;
}

devkit::StageTwoRun twoCameraRun()
{
    devkit::LearnRunOptions options;
    options.cameraCount = 2;
    options.folderName = "PX";
    options.subFolderName = "TOP";
    return devkit::generateStageTwoRun(options);
}

struct Fault {
    const char* name;
    // Prepares the fault below root (the learn folder is
    // root/Learn/PX/TOP); returns why it cannot be made here, or nothing.
    std::function<std::string(const fs::path& root, std::vector<std::shared_ptr<void>>& guards)> arrange;
    // The failure lines this fault must cause, given the run's files
    // (cameras of the stage folder first, then of data folder 1); empty for
    // "some, whichever the file system hits".
    std::function<std::vector<LogLine>(const std::vector<std::vector<ExpectedFile>>& files)> failures;
    // Checks of the disk afterwards.
    std::function<void(const fs::path& root)> after;
};

std::vector<LogLine> everyDocument(const std::vector<std::vector<ExpectedFile>>& files)
{
    std::vector<LogLine> lines;
    for (const auto& camera : files) lines.push_back({"saveJsonFile", "save " + camera[0].path + " failed!"});
    return lines;
}

const fs::path kLearn = "Learn/PX/TOP";

template <class Guard, class... Args>
std::string guarded(std::vector<std::shared_ptr<void>>& guards, Args&&... args)
{
    auto guard = std::make_shared<Guard>(std::forward<Args>(args)...);
    guards.push_back(guard);
    return guard->reason();
}

const Fault kFaults[] = {
    {"ReadOnlyRoot",
     [](const fs::path& root, auto& guards) {
         fs::create_directories(root);
         return guarded<ReadOnlyFolder>(guards, root);
     },
     everyDocument, [](const fs::path& root) { EXPECT_TRUE(fs::is_empty(root)); }},
    {"FileWhereTheLearnFolderShouldBe",
     [](const fs::path& root, auto&) {
         writeBytes(root / kLearn, "not a folder");
         return std::string();
     },
     everyDocument, [](const fs::path& root) { EXPECT_EQ(readBytes(root / kLearn), "not a folder"); }},
    {"FileWhereTheStageFolderShouldBe",
     [](const fs::path& root, auto&) {
         writeBytes(root / kLearn / "Stage2", "not a folder");
         return std::string();
     },
     everyDocument, [](const fs::path& root) { EXPECT_EQ(readBytes(root / kLearn / "Stage2"), "not a folder"); }},
    // data2 holds a read-only folder of an earlier run: it cannot be removed
    // whole, so old data stays in the stage folder.
    {"DataFolderThatCannotBeRemoved",
     [](const fs::path& root, auto& guards) {
         writeBytes(root / kLearn / "Stage2/data1/old.txt", "old");
         writeBytes(root / kLearn / "Stage2/data2/stuck/old.txt", "old");
         writeBytes(root / kLearn / "Stage2/data2/gone.txt", "old");
         return guarded<ReadOnlyFolder>(guards, root / kLearn / "Stage2/data2/stuck");
     },
     [](const auto&) {
         return std::vector<LogLine>{{"write", R"(error: cannot remove root\\Learn\\PX\\TOP\\Stage2\\data2)"}};
     },
     [](const fs::path& root) {
         EXPECT_EQ(readBytes(root / kLearn / "Stage2/data2/stuck/old.txt"), "old");
         EXPECT_FALSE(fs::exists(root / kLearn / "Stage2/data2/gone.txt"));
         EXPECT_FALSE(fs::exists(root / kLearn / "Stage2/data1/old.txt"));
     }},
    // The old data1 holds such a folder: the new data1 takes its place, the
    // old one stays aside under a leftover name, and it does not keep the
    // next write from replacing data1 again.
    {"OldDataFolderOneThatCannotBeRemoved",
     [](const fs::path& root, auto& guards) {
         writeBytes(root / kLearn / "Stage2/data1/stuck/old.txt", "old");
         writeBytes(root / kLearn / "Stage2/data1/gone.txt", "old");
         return guarded<ReadOnlyFolder>(guards, root / kLearn / "Stage2/data1/stuck",
                                        root / kLearn / "Stage2/.data1.corvane-tmp/stuck");
     },
     [](const auto&) {
         return std::vector<LogLine>{
             {"write", R"(error: cannot remove root\\Learn\\PX\\TOP\\Stage2\\.data1.corvane-tmp)"}};
     },
     [](const fs::path& root) {
         const fs::path stage = root / kLearn / "Stage2";
         EXPECT_EQ(readBytes(stage / ".data1.corvane-tmp/stuck/old.txt"), "old");
         EXPECT_FALSE(fs::exists(stage / "data1/stuck"));
         EXPECT_FALSE(fs::exists(stage / "data1/gone.txt"));
         PCBLearnCollector again(devkit::learnRunMatrices(twoCameraRun()));
         LogCapture log;
         fs::remove(stage / "data1/ccd0.json");
         EXPECT_FALSE(again.write(root.string().c_str()));
         EXPECT_EQ(failureLines(log.lines()), (std::vector<LogLine>{{"write", "error: cannot remove " + toBackslashPath(stage.string().c_str()) + R"(\\.data1.corvane-tmp)"}}));
         EXPECT_TRUE(fs::is_regular_file(stage / "data1/ccd0.json"));
         EXPECT_FALSE(fs::exists(stage / ".data1.2.corvane-tmp"));
     }},
    {"DocumentNameTakenByAFolder",
     [](const fs::path& root, auto&) {
         fs::create_directories(root / kLearn / "Stage2/ccd1.json");
         return std::string();
     },
     [](const auto&) {
         return std::vector<LogLine>{{"saveJsonFile", R"(save root\\Learn\\PX\\TOP\\Stage2\\ccd1.json failed!)"}};
     },
     nullptr},
    // A pipe at a final name is in the way as a folder is: never replaced.
    {"DocumentNameTakenByAPipe",
     [](const fs::path& root, auto&) {
         fs::create_directories(root / kLearn / "Stage2");
         return ::mkfifo((root / kLearn / "Stage2/ccd1.json").c_str(), 0600) == 0 ? std::string() : "no pipes";
     },
     [](const auto&) {
         return std::vector<LogLine>{{"saveJsonFile", R"(save root\\Learn\\PX\\TOP\\Stage2\\ccd1.json failed!)"}};
     },
     [](const fs::path& root) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(root / kLearn / "Stage2/ccd1.json"))); }},
    {"ImageNameTakenByAFolder",
     [](const fs::path& root, auto&) {
         fs::create_directories(root / kLearn / "Stage2/ccd0_laminateHist1D.png");
         return std::string();
     },
     [](const auto&) {
         return std::vector<LogLine>{{"write", R"(save root\\Learn\\PX\\TOP\\Stage2\\ccd0_laminateHist1D.png failed!)"}};
     },
     nullptr},
    // Room for five of the twelve files (a memory file system gives every
    // file at least one page): the disk fills in the middle of the run.
    {"DiskFull",
     [](const fs::path& root, auto& guards) { return guarded<SmallFileSystem>(guards, root, 5 * 4096); },
     nullptr, nullptr},
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

// Runs in a folder of its own, which holds the root and the log.
class WriteFault : public testing::TestWithParam<Fault> {
protected:
    void SetUp() override
    {
        home_ = fs::current_path();
        const fs::path folder = home_ / GetParam().name;
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    void TearDown() override { fs::current_path(home_); }

private:
    fs::path home_;
};

TEST_P(WriteFault, ReturnsFalseLogsWhatFailedAndKeepsWhatItWroteWhole)
{
    const Fault& fault = GetParam();
    const fs::path root = "root";
    std::vector<std::shared_ptr<void>> guards;
    const std::string unavailable = fault.arrange(root, guards);
    if (!unavailable.empty()) GTEST_SKIP() << "this fault cannot be made here: " << unavailable;

    const devkit::StageTwoRun run = twoCameraRun();
    const PCBLearnCollectorImpl reference(devkit::learnRunMatrices(run));
    const auto files = stageTwoFiles(reference, root.string());
    PCBLearnCollector collector(devkit::learnRunMatrices(run));
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(collector.write(root.string().c_str()));
    const std::string out = testing::internal::GetCapturedStdout();

    const std::vector<LogLine> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), (LogLine{"write", "stage two have 2 results"}));
    const std::vector<LogLine> failures = failureLines(lines);
    if (fault.failures) {
        EXPECT_EQ(failures, fault.failures(files));
    } else {
        EXPECT_FALSE(failures.empty());
    }
    // Every document that could not be saved is also named on standard output.
    std::string expectedOut;
    for (const LogLine& line : failures) {
        if (line.tag == "saveJsonFile") expectedOut += line.message + "\n";
    }
    EXPECT_EQ(out, expectedOut);

    const std::size_t whole = expectReportedFilesWhole(files, lines);
    if (std::string(fault.name) == "DiskFull") {
        EXPECT_GT(whole, 0u) << "the disk was full before the first file";
    }
    if (fault.after) fault.after(root);
}

INSTANTIATE_TEST_SUITE_P(LearnWrite, WriteFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// Folder names are bytes: names that are not UTF-8 name folders of exactly
// those bytes.
TEST(LearnWriteNames, NonUtf8FolderNamesAreWrittenAsTheirBytes)
{
    devkit::LearnRunOptions options;
    options.cameraCount = 2;
    options.folderName = "P\xFF\xFE";
    options.subFolderName = "T\x80\xC3";
    const devkit::StageTwoRun run = devkit::generateStageTwoRun(options);
    PCBLearnCollector collector(devkit::learnRunMatrices(run));
    LogCapture log;
    EXPECT_TRUE(collector.write("bytes-root"));
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"write", "stage two have 2 results"}}));
    const PCBLearnCollectorImpl reference(devkit::learnRunMatrices(run));
    EXPECT_EQ(expectReportedFilesWhole(stageTwoFiles(reference, "bytes-root"), {}), 12u);
    EXPECT_TRUE(fs::is_directory(fs::path("bytes-root/Learn") / "P\xFF\xFE" / "T\x80\xC3" / "Stage2" / "data1"));
}

// Names the file system refuses: write fails quickly, logs every document it
// could not save, and leaves no file behind.
TEST(LearnWriteNames, NamesTooLongForTheFileSystemFailEveryFile)
{
    std::string manyComponents;
    for (int i = 0; i < 500; ++i) manyComponents += "folder-" + std::to_string(i) + "/";
    const struct {
        const char* name;
        std::string folderName;
    } cases[] = {
        {"a name longer than a file name may be", std::string(300, 'n')},
        {"a path longer than the system takes", manyComponents + "end"},
        {"a name of a megabyte", std::string(std::size_t{1} << 20, 'm')},
    };
    for (const auto& c : cases) {
        const fs::path root = "long-" + std::to_string(&c - cases);
        devkit::LearnRunOptions options;
        options.cameraCount = 2;
        options.folderName = c.folderName;
        const devkit::StageOneRun run = devkit::generateStageOneRun(options);
        PCBLearnCollector collector(devkit::learnRunMatrices(run));
        LogCapture log;
        testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(collector.write(root.string().c_str())) << c.name;
        // Linear in the name's length; an ASCII name is not retried under its
        // gb2312 form, which reads the same.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        testing::internal::GetCapturedStdout();
        const std::vector<LogLine> lines = log.lines();
        ASSERT_EQ(lines.size(), 5u) << c.name;  // the stage line, two cameras in two folders
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].tag, "saveJsonFile") << c.name;
            EXPECT_NE(lines[i].message.find(toBackslashPath(c.folderName.c_str())), std::string::npos) << c.name;
        }
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
            EXPECT_FALSE(entry.is_regular_file()) << c.name << ": " << entry.path().string().substr(0, 200);
        }
    }
}

}  // namespace
}  // namespace corvane
