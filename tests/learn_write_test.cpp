/*
 * Writes learn results to disk and reads them back, checking the exact JSON text, the path forms,
 * the folder layout, the image bytes and what is reported when something cannot be written.
 * Results are filled in by hand or come from the devkit generators; they reach the writer as
 * record matrices given to a collector, or straight in the fields of a PCBLearnCollectorImpl.
 * Expected files are computed in memory or with OpenCV and compared with what lies in the stage
 * folder and in data1. Log lines and standard output are compared as whole texts, so their wording
 * and order are fixed here too. Paths are relative to the current folder and several tests share
 * the root name "root", so a new test is best given a root of its own.
 */
#include "corvane/collect.h"
#include "devkit/learn_encoder.h"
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

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::LogLine;
using test::readBytes;
using test::writeBytes;

// Picks the converter for the result's type at compile time. The branches for the other types are
// discarded, so a converter is never called with a type it does not take.
template <class Result>
std::string documentOf(const Result& result)
{
    nlohmann::json doc;
    // Stays false for a type that none of the branches names, so such a use fails the expectation
    // and does not pass with the text of an empty document.
    bool ok = false;
    if constexpr (std::is_same<Result, StageOneResult>::value) ok = stageOneToJson(result, doc);
    if constexpr (std::is_same<Result, StageTwoResult>::value) ok = stageTwoToJson(result, doc);
    if constexpr (std::is_same<Result, StageThreeResult>::value) ok = stageThreeToJson(result, doc);
    EXPECT_TRUE(ok);
    return jsonFileText(doc);
}

// The defaults P1 and TOP are the folder levels that the expected paths below spell out, as in
// Learn/P1/TOP/Stage1.
CameraInfo camera(std::int32_t id, std::string folder = "P1", std::string sub = "TOP")
{
    return {id, std::move(folder), std::move(sub), ""};
}

// The keys stand in alphabetical order because nlohmann::json keeps objects sorted, whatever order
// the converter fills them in. Floating point fields keep a decimal point even for whole values
// (0.0), while integer fields have none (1200), so a field that changes type changes the text.
TEST(LearnDocuments, StageOneFileText)
{
    StageOneResult r;
    r.cameraCenter = 1200;
    r.matchOnline = {12.5f, -3.25f};
    r.matchRef = {0.0f, 1.5f};
    r.state = 1;
    r.imageWidth = 4096;  // not written
    EXPECT_EQ(documentOf(r), "{\n"
                             "    \"cameraCenter\": 1200,\n"
                             "    \"matchOnline\": [\n"
                             "        12.5,\n"
                             "        -3.25\n"
                             "    ],\n"
                             "    \"matchRef\": [\n"
                             "        0.0,\n"
                             "        1.5\n"
                             "    ],\n"
                             "    \"state\": 1\n"
                             "}\n");
    // JSON numbers are held as double, and 0.1f widened to double is 0.10000000149011612. Values
    // such as 12.5 or -3.25 are exact in binary and come out short.
    r.matchRef.x = 0.1f;
    r.state = -8;
    const std::string text = documentOf(r);
    EXPECT_NE(text.find("        0.10000000149011612,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"state\": -8\n"), std::string::npos) << text;
}

// The key names are part of the file format exactly as spelled here, condutorRGB and
// regisistorResult included, so renaming one changes every file written. Fields that are compared
// side by side get different values, so that two swapped fields show.
TEST(LearnDocuments, StageTwoFileText)
{
    StageTwoResult r;
    r.state = 2;
    // The order is valid, global, local. The last value, 8.0, has no key in the expected etchSize
    // object, which shows that it is not written.
    r.etchSize = {true, 13.0f, -2.0f, 8.0f};
    r.colorMode = 1;
    // Red, green, blue and bias in this order. The fifth value, 3.0, has no key in the expected
    // colorWeight object.
    r.colorWeight = {0.5f, 0.25f, 0.125f, -1.0f, 3.0f};
    r.grayWeight = {0.75f, 2.0f};
    r.binarizateThresh = 0.1f;
    r.Binarization.extraValue0 = 99.0;  // not written
    r.OnlinePanelInfo.conductorThresh = 181.5;
    // Eight different values, because the keys come out sorted and not in the order of the fields:
    // 7 is conductorGL, -3 is lowLaminateGL, 1 is lowLaminateLowerGL and 200 is
    // highLaminateUpperGL.
    r.histStats = {7, 0.42, -3, 0.31, 1, 2, 0.27, 200};
    r.condutorRGB = {182.0, 141.5, 96.25};
    // 1e-7 is printed as 1e-07, since the exponent has at least two digits.
    r.laminateRGB = {0.0, -1.0, 1e-7};
    r.regisistorResult.valid = true;
    // The list keeps its order and is not sorted by id, and a key with id -1 is written like the
    // other one.
    r.regisistorResult.keys = {{4, {1.5f, 2.5f}, {3.0f, 4.0f}}, {-1, {0.0f, 0.0f}, {-0.5f, 8.0f}}};
    EXPECT_EQ(documentOf(r), R"({
    "Binarization": {
        "absoluteHighThresh": 120.0,
        "absoluteLowThresh": 80.0,
        "conductorGrayLevel": 150.0,
        "laminateHighGrayLevel": 90.0,
        "laminateLowGrayLevel": 25.0
    },
    "OnlinePanelInfo": {
        "conductorThresh": 181.5,
        "laminateThresh": 65.0
    },
    "binarizateThresh": 0.10000000149011612,
    "colorMode": "C3_GRAY_BIAS",
    "colorWeight": {
        "bias": -1.0,
        "blue": 0.125,
        "green": 0.25,
        "red": 0.5
    },
    "condutorRGB": [
        182.0,
        141.5,
        96.25
    ],
    "etchSize": {
        "global": 13.0,
        "local": -2.0,
        "valid": true
    },
    "grayWeight": {
        "bias": 2.0,
        "gray": 0.75
    },
    "laminateRGB": [
        0.0,
        -1.0,
        1e-07
    ],
    "panelStats": {
        "histStats": {
            "conductorAreaPCT": 0.42,
            "conductorGL": 7,
            "highLaminateAreaPCT": 0.27,
            "highLaminateGL": 2,
            "highLaminateUpperGL": 200,
            "lowLaminateAreaPCT": 0.31,
            "lowLaminateGL": -3,
            "lowLaminateLowerGL": 1
        }
    },
    "regisistorResult": {
        "keys": [
            {
                "id": 4,
                "onlinePoint": [
                    1.5,
                    2.5
                ],
                "refPoint": [
                    3.0,
                    4.0
                ]
            },
            {
                "id": -1,
                "onlinePoint": [
                    0.0,
                    0.0
                ],
                "refPoint": [
                    -0.5,
                    8.0
                ]
            }
        ],
        "valid": true
    },
    "state": 2
}
)");
}

// A mode without a name is no error: the conversion still returns true and only leaves the
// "colorMode" key out.
TEST(LearnDocuments, StageTwoColourModesAndEmptyKeys)
{
    // Modes 0 to 2 have names. 5 and -1 lie beyond the two ends of that range, so a lookup that
    // checks only one end is caught.
    const std::pair<std::int32_t, const char*> modes[] = {
        {0, "RED_GREEN"}, {1, "C3_GRAY_BIAS"}, {2, "C1_GRAY_BIAS"}, {5, nullptr}, {-1, nullptr}};
    for (const auto& [mode, name] : modes) {
        StageTwoResult r;
        r.colorMode = mode;
        nlohmann::json doc;
        ASSERT_TRUE(stageTwoToJson(r, doc));
        // Twelve top-level keys with "colorMode", eleven without, so an unknown mode costs this
        // one key and no other.
        EXPECT_EQ(doc.size(), name ? 12u : 11u) << mode;
        EXPECT_EQ(doc.contains("colorMode"), name != nullptr) << mode;
        if (name) {
            EXPECT_EQ(doc["colorMode"], name) << mode;
        }
    }

    // A fresh result with an unknown mode: the defaults, no "colorMode",
    // and "keys": null for the empty key list.
    StageTwoResult fresh;
    fresh.colorMode = 7;
    fresh.state = -8;
    // Not every default is zero: the red and gray weights are 1.0, and the Binarization and
    // OnlinePanelInfo thresholds have values of their own. Changing a default in the result type
    // therefore changes this text.
    EXPECT_EQ(documentOf(fresh), R"({
    "Binarization": {
        "absoluteHighThresh": 120.0,
        "absoluteLowThresh": 80.0,
        "conductorGrayLevel": 150.0,
        "laminateHighGrayLevel": 90.0,
        "laminateLowGrayLevel": 25.0
    },
    "OnlinePanelInfo": {
        "conductorThresh": 180.0,
        "laminateThresh": 65.0
    },
    "binarizateThresh": 0.0,
    "colorWeight": {
        "bias": 0.0,
        "blue": 0.0,
        "green": 0.0,
        "red": 1.0
    },
    "condutorRGB": [
        0.0,
        0.0,
        0.0
    ],
    "etchSize": {
        "global": 0.0,
        "local": 0.0,
        "valid": false
    },
    "grayWeight": {
        "bias": 0.0,
        "gray": 1.0
    },
    "laminateRGB": [
        0.0,
        0.0,
        0.0
    ],
    "panelStats": {
        "histStats": {
            "conductorAreaPCT": 0.0,
            "conductorGL": 0,
            "highLaminateAreaPCT": 0.0,
            "highLaminateGL": 0,
            "highLaminateUpperGL": 0,
            "lowLaminateAreaPCT": 0.0,
            "lowLaminateGL": 0,
            "lowLaminateLowerGL": 0
        }
    },
    "regisistorResult": {
        "keys": null,
        "valid": false
    },
    "state": -8
}
)");
}

// Integer points such as refOffset are written without a decimal point, float points such as
// tablePoint with one. The six values of tableToImage stay in their given order as one flat list.
TEST(LearnDocuments, StageThreeFileText)
{
    StageThreeResult r;
    r.state = 1;
    r.refOffset = {-4, 5};
    r.refOffsetRotated = {3996, -7};
    r.thinLength = 0.1f;
    r.drillThickness = 0.25f;
    r.imageSize = {4096, 3000};
    r.boardCorner = {true, {7.5f, -8.0f}, {20.0, 0.0, 100.0, 0.0, 20.0, -60.5}};
    // valid is false here, yet the expected text still holds the point: the flag is written beside
    // the data and does not suppress it.
    r.refCorner = {false, {300, -200}};
    EXPECT_EQ(documentOf(r), R"({
    "boardCorner": {
        "tablePoint": [
            7.5,
            -8.0
        ],
        "tableToImage": [
            20.0,
            0.0,
            100.0,
            0.0,
            20.0,
            -60.5
        ],
        "valid": true
    },
    "drillThickness": 0.25,
    "imageSize": [
        4096,
        3000
    ],
    "refCorner": {
        "point": [
            300,
            -200
        ],
        "valid": false
    },
    "refOffset": [
        -4,
        5
    ],
    "refOffsetRotated": [
        3996,
        -7
    ],
    "state": 1,
    "thinLength": 0.10000000149011612
}
)");
}

// Two path forms are checked: the library's own, where a separator is a pair of backslashes, and
// the one handed to the operating system.
TEST(LearnPaths, LibraryFormAndOperatingSystemForm)
{
    // These are raw strings, so each backslash shown is one character. A forward slash becomes two
    // backslashes and existing backslashes stay as they are, so "a//b" turns into a, four
    // backslashes, b.
    const std::pair<const char*, const char*> library[] = {
        {"D:/AOI", R"(D:\\AOI)"},
        {R"(D:\AOI/Learn)", R"(D:\AOI\\Learn)"},
        {"a//b", R"(a\\\\b)"},
        {"", ""},
        {R"(no\\change)", R"(no\\change)"},
    };
    for (const auto& [in, out] : library) {
        EXPECT_EQ(toBackslashPath(in), out) << in;
        // A second pass finds no forward slash left to replace, so converting a path that is
        // already converted changes nothing.
        EXPECT_EQ(toBackslashPath(toBackslashPath(in).c_str()), out) << in;
    }
    // The root keeps its own single backslashes, as the second case shows; only forward slashes in
    // it and the separators that are added become pairs.
    EXPECT_EQ(learnFolderPath("D:/AOI", camera(0)), R"(D:\\AOI\\Learn\\P1\\TOP)");
    EXPECT_EQ(learnFolderPath(R"(D:\AOI)", camera(0)), R"(D:\AOI\\Learn\\P1\\TOP)");
    EXPECT_EQ(dataFolderPath(stageFolderPath("L", 2), 1), R"(L\\Stage2\\data1)");

#if !defined(_WIN32)
    // Outside Windows a run of slashes and backslashes in any mix becomes one forward slash. In
    // the second case the four characters between a and b collapse to one, and the separator at
    // the end is kept.
    const std::pair<const char*, const char*> native[] = {
        {R"(root\\Learn\\P1)", "root/Learn/P1"},
        {R"(a/\/\\b\)", "a/b/"},
        {R"(/abs\\x)", "/abs/x"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [in, out] : native) EXPECT_EQ(platform::nativePath(in), out) << in;
#else
    // On Windows both kinds of separator are accepted, so the path passes through unchanged.
    EXPECT_EQ(platform::nativePath(R"(root\\Learn/P1)"), R"(root\\Learn/P1)");
#endif
}

// A stage two run written twice over an old learn folder: the data folders
// up to the first gap go, data1 is made anew, and every camera's three files
// land in the stage folder and in data1.
TEST(LearnWrite, WritesTheStageFolderAndAFreshDataFolder)
{
    const devkit::StageTwoRun run = devkit::generateStageTwoRun({5, 4, "PX-7", "BOT"});
    const fs::path stage = "root/Learn/PX-7/BOT/Stage2";
    writeBytes(stage / "data1" / "old.txt", "old");
    writeBytes(stage / "data2" / "old.txt", "old");
    // data3 is missing, so the removal of old folders ends there: data1 and data2 lose their old
    // content, while data4 lies beyond the gap and must survive.
    writeBytes(stage / "data4" / "old.txt", "old");
    // A long old file under the first camera's name: if its bytes were overwritten in place and
    // not replaced, the rest of the x's would show behind the new document.
    writeBytes(stage / ("ccd" + std::to_string(run.cameras[0].cameraId) + ".json"), std::string(20000, 'x'));

    PCBLearnCollector collector(devkit::learnRunMatrices(run));
    // The second pass meets the finished files and the data1 of the first, and has to give the
    // same single log line and the same empty output.
    for (int pass = 0; pass < 2; ++pass) {
        LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(collector.write("root"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"write", "stage two have 4 results"}}));
    }
    EXPECT_FALSE(fs::exists(stage / "data1" / "old.txt"));
    EXPECT_FALSE(fs::exists(stage / "data2"));
    EXPECT_TRUE(fs::exists(stage / "data4" / "old.txt"));

    // A second collector built from the same matrices supplies the expected results, so they do
    // not depend on the state of the collector that did the writing.
    const PCBLearnCollectorImpl reference(devkit::learnRunMatrices(run));
    std::set<std::string> expected;
    for (std::size_t i = 0; i < run.cameras.size(); ++i) {
        const std::string name = "ccd" + std::to_string(run.cameras[i].cameraId);
        for (const char* ending : {".json", "_conductorHist1D.png", "_laminateHist1D.png"}) expected.insert(name + ending);
        const std::string document = documentOf(reference.stageTwoResults[i]);
        EXPECT_EQ(readBytes(stage / (name + ".json")), platform::textModeBytes(document)) << name;
        EXPECT_EQ(readBytes(stage / "data1" / (name + ".json")), platform::textModeBytes(document)) << name;
        // The image holds the histogram as OpenCV stores a float matrix in a
        // PNG: 256 rows of one 8-bit column.
        const cv::Mat image = cv::imread((stage / "data1" / (name + "_conductorHist1D.png")).string(), cv::IMREAD_UNCHANGED);
        cv::Mat bytes;
        // convertTo rounds and clips to 0..255, so 12.6 becomes 13 and 300.0 becomes 255. This
        // compares pixel values; the encoded bytes are compared in
        // HistogramsGetTheBytesOpenCvWrites.
        reference.stageTwoResults[i].conductorHist1D.convertTo(bytes, CV_8U);
        // cv::Size is width first, so this means one column and 256 rows. It is an ASSERT because
        // the element-wise comparison after it needs matrices of equal size.
        ASSERT_EQ(image.size(), cv::Size(1, 256)) << name;
        EXPECT_EQ(cv::countNonZero(image != bytes), 0) << name;
    }
    for (const fs::path& folder : {stage, stage / "data1"}) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Only regular files count, since the stage folder also holds data1 and data4.
            // Comparing whole sets finds an extra file, such as a leftover temporary, as well as a
            // missing one.
            if (entry.is_regular_file()) found.insert(entry.path().filename().string());
        }
        EXPECT_EQ(found, expected) << folder;
    }
}

TEST(LearnWrite, StageOneAndThreeFolders)
{
    {
        StageOneResult ref;
        // The group names this very camera, and the record is collected. In
        // NothingCollectedTouchesNothing the groups name a camera that is not among the records,
        // and nothing is collected. The negative id goes into the file name with its sign, as
        // ccd-3.
        ref.firstGroup.firstCameraId = -3;
        ref.state = 1;
        PCBLearnCollector collector(std::vector<cv::Mat>{devkit::learnRecordMatrix(camera(-3), ref)});
        LogCapture log;
        EXPECT_TRUE(collector.write("r1"));
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"write", "stage one have 1 results"}}));
        EXPECT_TRUE(fs::is_regular_file("r1/Learn/P1/TOP/Stage1/ccd-3.json"));
        EXPECT_TRUE(fs::is_regular_file("r1/Learn/P1/TOP/Stage1/data1/ccd-3.json"));
    }
    {
        // Only the first two options are given, and the second is the camera count. The folder
        // names PX-2041 and TOP in the paths below come from the defaults.
        const devkit::StageThreeRun run = devkit::generateStageThreeRun({2, 3});
        PCBLearnCollector collector(devkit::learnRunMatrices(run));
        LogCapture log;
        EXPECT_TRUE(collector.write("r3"));
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"write", "stage three have 3 results"}}));
        for (const char* file : {"ccd0.json", "ccd1.json", "ccd2.json", "data1/ccd2.json"}) {
            EXPECT_TRUE(fs::is_regular_file(fs::path("r3/Learn/PX-2041/TOP/Stage3") / file)) << file;
        }
    }
}

// When nothing was collected, write and update both return false before a log line is written or
// the root folder is made.
TEST(LearnWrite, NothingCollectedTouchesNothing)
{
    StageOneResult noReference;
    noReference.firstGroup.firstCameraId = 9;
    noReference.secondGroup.firstCameraId = 9;
    // Three ways to collect nothing: no records at all, stage one records whose groups name camera
    // 9 while the cameras are 0 and 1, and records of two different stages in one input.
    const std::vector<std::vector<cv::Mat>> inputs = {
        {},
        {devkit::learnRecordMatrix(camera(0), noReference), devkit::learnRecordMatrix(camera(1), noReference)},
        {devkit::learnRecordMatrix(camera(0), noReference), devkit::learnRecordMatrix(camera(1), StageTwoResult{})},
    };
    for (const std::vector<cv::Mat>& in : inputs) {
        PCBLearnCollectorImpl impl(in);
        LogCapture log;
        EXPECT_FALSE(writeLearnStage(impl, "untouched"));
        EXPECT_FALSE(impl.update("untouched"));
        EXPECT_TRUE(log.lines().empty());
        EXPECT_FALSE(fs::exists("untouched"));
    }
}

// Folder names come from the records; one that leads outside root/Learn is
// refused before anything on disk is touched, so the removal of old data
// folders can never reach a folder the record chose.
TEST(LearnWrite, FolderNamesThatLeaveTheLearnFolderAreRefused)
{
    // A folder of its own, so that no other test's learn folder is in the way:
    // refusals/root/Learn/../../victim and refusals/root/Learn/../x are where
    // two of the names lead.
    struct InOwnFolder {
        // Set before the constructor body changes the folder. The destructor goes back to it even
        // when an ASSERT leaves the test early, so the tests that follow keep their relative
        // paths.
        fs::path before = fs::current_path();
        InOwnFolder() { fs::create_directories("refusals"), fs::current_path("refusals"); }
        ~InOwnFolder() { fs::current_path(before); }
    } inOwnFolder;
    // Both files lie in a Stage1/data1, the folder a stage one write replaces, so a name that got
    // through would cost one of them.
    writeBytes("victim/Stage1/data1/keep.txt", "keep");
    writeBytes("root/x/Stage1/data1/keep.txt", "keep");
    struct Case {
        std::string folder;
        std::string sub;
    };
    // The check is stricter than staying inside: "P1" with ".." and "x/./y" do not leave the learn
    // folder and are refused all the same. Backslashes count as separators on every system, and
    // drive letters and names of dots alone or dots and a space are refused. The last name is four
    // characters long with a zero byte after the dots; a C string made from it would read as "..".
    const Case refused[] = {
        {"..", "../victim"}, {"..", "x"}, {"P1", ".."}, {"a/../../..", "victim"}, {R"(a\..\..)", "x"}, {".", "x"},
        {"x/./y", "z"}, {"/abs", "x"}, {R"(\abs)", "x"}, {"C:", "x"}, {R"(C:\x)", "y"}, {"P1", "c:x"},
        {".. ", "x"}, {"...", "x"}, {std::string("..\0x", 4), "x"},
    };
    for (const Case& c : refused) {
        StageOneResult ref;
        ref.state = 1;
        // The collector starts empty and its fields are set by hand, so the names reach the writer
        // exactly as listed. Cameras and results belong together by index and must have the same
        // length.
        PCBLearnCollectorImpl impl({});
        impl.stageOneCollected = true;
        impl.stageOneCameras = {camera(0, c.folder, c.sub)};
        impl.stageOneResults = {ref};
        LogCapture log;
        EXPECT_FALSE(writeLearnStage(impl, "root")) << c.folder << " | " << c.sub;
        const std::vector<LogLine> lines = log.lines();
        // The count is logged first and the refusal second, so exactly two lines are expected. The
        // ASSERT also guards the access to lines[1] below.
        ASSERT_EQ(lines.size(), 2u) << c.folder;
        EXPECT_EQ(lines[0], (LogLine{"write", "stage one have 1 results"}));
        EXPECT_EQ(lines[1].tag, "write");
        EXPECT_EQ(lines[1].message.rfind("error: ", 0), 0u) << lines[1].message;
        EXPECT_FALSE(fs::exists("root/Learn")) << c.folder;
        EXPECT_TRUE(fs::exists("victim/Stage1/data1/keep.txt")) << c.folder;
        EXPECT_TRUE(fs::exists("root/x/Stage1/data1/keep.txt")) << c.folder;
    }

    // Dots are judged for a whole path component: "a..b", "..a" and "b.." only contain them and
    // pass. An empty name passes too, and "P1/REV2" is allowed and makes two folder levels.
    const Case accepted[] = {{"a..b", ".hidden"}, {"", "TOP"}, {"P1/REV2", "TOP"}, {"..a", "b.."}};
    for (const Case& c : accepted) {
        EXPECT_TRUE(isSafeFolderName(c.folder)) << c.folder;
        EXPECT_TRUE(isSafeFolderName(c.sub)) << c.sub;
    }
    PCBLearnCollectorImpl impl({});
    impl.stageOneCollected = true;
    impl.stageOneCameras = {camera(0, "P1/REV2", "TOP")};
    impl.stageOneResults = {StageOneResult{}};
    EXPECT_TRUE(writeLearnStage(impl, "ok"));
    EXPECT_TRUE(fs::is_regular_file("ok/Learn/P1/REV2/TOP/Stage1/data1/ccd0.json"));
}

// The camera that fails comes first in the list, so the files of cameras 0 and 7 prove that the
// write goes on after a failure and still returns false at the end.
TEST(LearnWrite, ACameraThatCannotBeWrittenLeavesTheOthersWritten)
{
    StageOneResult ref;
    ref.firstGroup.firstCameraId = 0;
    ref.state = 1;
    PCBLearnCollector collector(std::vector<cv::Mat>{devkit::learnRecordMatrix(camera(5), ref),
                                                     devkit::learnRecordMatrix(camera(0), ref),
                                                     devkit::learnRecordMatrix(camera(7), ref)});
    // A folder where camera 5's file should be: it cannot be opened as a file.
    fs::create_directories("root/Learn/P1/TOP/Stage1/ccd5.json");
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(collector.write("root"));
    // The message shows the path in the library's form with pairs of backslashes. The same text
    // goes to standard output with a newline and to the log under the tag saveJsonFile.
    const std::string failed = R"(save root\\Learn\\P1\\TOP\\Stage1\\ccd5.json failed!)";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), failed + "\n");
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"write", "stage one have 3 results"}, {"saveJsonFile", failed}}));
    // ccd5.json is expected in data1 although it failed in the stage folder: the two folders are
    // filled independently, and one failed file does not keep data1 from being put in place.
    for (const char* file : {"ccd0.json", "ccd7.json", "data1/ccd0.json", "data1/ccd5.json", "data1/ccd7.json"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::path("root/Learn/P1/TOP/Stage1") / file)) << file;
    }
}

// Cameras that share an id (a misconfigured line sends them): the later
// camera's document and images take the names, in the stage folder and in
// data1, and nothing fails.
TEST(LearnWrite, CamerasSharingAnIdLeaveTheLaterCamerasFiles)
{
    // The shared id stands next to itself, then with another camera in between, then on all the
    // cameras.
    const std::vector<std::int32_t> cases[] = {{4, 4}, {4, 0, 4, 7}, {2, 2, 2}};
    for (const std::vector<std::int32_t>& ids : cases) {
        const std::string context = "ids " + testing::PrintToString(ids);
        PCBLearnCollectorImpl impl({});
        impl.stageTwoCollected = true;
        std::map<std::string, std::string> expected;  // file name -> bytes
        // Each camera gets its own gray level (11, 22, 33 and so on) and its own histogram seeds,
        // so the bytes tell which camera a file came from. Assigning to the same map key again
        // replaces the earlier camera's bytes, which is the rule under test: ids 4, 0, 4, 7 leave
        // nine files, with those of ccd4 from the third camera.
        for (std::size_t k = 0; k < ids.size(); ++k) {
            StageTwoResult r;
            r.histStats.conductorGL = 11 * static_cast<std::int32_t>(k + 1);
            r.conductorHist1D = devkit::sampleHistogram(static_cast<std::uint32_t>(k + 1), 60, 180);
            r.laminateHist1D = devkit::sampleHistogram(static_cast<std::uint32_t>(k + 20), 40, 200);
            impl.stageTwoCameras.push_back(camera(ids[k]));
            impl.stageTwoResults.push_back(r);
            const std::string name = "ccd" + std::to_string(ids[k]);
            expected[name + ".json"] = platform::textModeBytes(documentOf(r));
            std::vector<std::uint8_t> png;
            cv::imencode(".png", r.conductorHist1D, png);
            expected[name + "_conductorHist1D.png"].assign(png.begin(), png.end());
            cv::imencode(".png", r.laminateHist1D, png);
            expected[name + "_laminateHist1D.png"].assign(png.begin(), png.end());
        }
        // ids is a reference into the array, so the difference of the addresses is the index of
        // the case and each case gets a root of its own.
        const std::string root = "same-id/" + std::to_string(&ids - cases);
        LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(writeLearnStage(impl, root.c_str())) << context;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << context;
        // The log counts results, not file names: ids 4, 0, 4, 7 give "4 results" for three
        // different names.
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"write", "stage two have " + std::to_string(ids.size()) + " results"}}))
            << context;
        const fs::path stage = fs::path(root) / "Learn/P1/TOP/Stage2";
        for (const fs::path& folder : {stage, stage / "data1"}) {
            std::map<std::string, std::string> found;
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.is_regular_file()) found[entry.path().filename().string()] = readBytes(entry.path());
            }
            // Compared as a bool, so a failure prints the ids and the folder and not the bytes of
            // the images.
            EXPECT_TRUE(found == expected) << context << ", " << folder.string();
        }
    }
}

// A write with fewer cameras than the one before: data1 holds exactly its
// files, while the stage folder keeps the other cameras' files of the earlier
// write beside them.
TEST(LearnWrite, AWriteWithFewerCamerasLeavesTheOthersInTheStageFolderOnly)
{
    PCBLearnCollector four(devkit::learnRunMatrices(devkit::generateStageOneRun({1, 4, "P1", "TOP"})));
    PCBLearnCollector two(devkit::learnRunMatrices(devkit::generateStageOneRun({2, 2, "P1", "TOP"})));
    ASSERT_TRUE(four.write("fewer"));
    const fs::path stage = "fewer/Learn/P1/TOP/Stage1";
    // Read before the second write and compared after it, to show that the file of a camera
    // missing from that write keeps its bytes and not only its name.
    const std::string third = readBytes(stage / "ccd3.json");
    ASSERT_TRUE(two.write("fewer"));
    const auto names = [](const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) found.insert(entry.path().filename().string());
        }
        return found;
    };
    EXPECT_EQ(names(stage), (std::set<std::string>{"ccd0.json", "ccd1.json", "ccd2.json", "ccd3.json"}));
    EXPECT_EQ(names(stage / "data1"), (std::set<std::string>{"ccd0.json", "ccd1.json"}));
    EXPECT_EQ(readBytes(stage / "ccd3.json"), third);
    // data1 comes wholly from the second write, so equal bytes show that the stage folder's
    // ccd0.json was replaced by that write too.
    EXPECT_EQ(readBytes(stage / "ccd0.json"), readBytes(stage / "data1/ccd0.json"));
}

// One camera's files are written in a fixed order, the document, the conductor image, the laminate
// image, and the first failure ends the sequence. The expected file lists follow from that: an
// empty laminate histogram leaves two files, an empty conductor histogram only the document, and a
// document that cannot be written leaves none.
TEST(LearnWrite, StageTwoCameraFailures)
{
    const cv::Mat histogram = devkit::sampleHistogram(3, 60, 180);
    struct Case {
        const char* name;
        cv::Mat conductor;
        cv::Mat laminate;
        const char* blocked;  // a folder in the way of this file
        bool ok;
        std::vector<std::string> files;
    };
    // A matrix of two channels is refused because OpenCV writes PNG images with one, three or
    // four. Where a blocked name is given, a folder of that name is made first, so that the file
    // cannot take its place.
    const Case cases[] = {
        {"both histograms", histogram, histogram, nullptr, true,
         {"ccd4.json", "ccd4_conductorHist1D.png", "ccd4_laminateHist1D.png"}},
        {"empty conductor histogram", cv::Mat(), histogram, nullptr, false, {"ccd4.json"}},
        {"empty laminate histogram", histogram, cv::Mat(), nullptr, false, {"ccd4.json", "ccd4_conductorHist1D.png"}},
        {"histogram the encoder refuses", cv::Mat(4, 4, CV_32FC2, cv::Scalar(1, 2)), histogram, nullptr, false,
         {"ccd4.json"}},
        {"image that cannot be written", histogram, histogram, "ccd4_conductorHist1D.png", false, {"ccd4.json"}},
        {"document that cannot be written", histogram, histogram, "ccd4.json", false, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = "cases/" + std::to_string(n++);
        fs::create_directories(folder);
        if (c.blocked) fs::create_directories(folder / c.blocked);
        StageTwoResult r;
        r.conductorHist1D = c.conductor;
        r.laminateHist1D = c.laminate;
        // Captured so that the failure messages stay out of the test's own output; their text is
        // not checked here.
        testing::internal::CaptureStdout();
        EXPECT_EQ(writeCameraResult(folder.string().c_str(), "ccd4", r), c.ok) << c.name;
        testing::internal::GetCapturedStdout();
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Leaves out the folder that blocks a name, so it is not mistaken for a written file.
            if (entry.is_regular_file()) found.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified. Sorted, the document comes first because '.' sorts
        // before '_', which is the order the expected lists use.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.files) << c.name;
    }
}

// A path that does not open as given is tried once more with its UTF-8 text converted to gb2312. A
// retry that succeeds is silent: neither the log nor standard output mentions the first attempt.
TEST(LearnJsonFile, RetriesAPathThatOnlyOpensInGb2312)
{
    // "中文" names a folder that exists under its gb2312 bytes. In the
    // retry, characters that gb2312 lacks are dropped: U+4E02 (in GBK only),
    // U+1F600 and U+20AC. The folder is made and read as the system reads
    // narrow names.
    const std::string folder = "gb/\xD6\xD0\xCE\xC4";
    ASSERT_TRUE(platform::createFolders(folder));
    // In the conversion E4 B8 AD becomes D6 D0 and E6 96 87 becomes CE C4. With the characters
    // gb2312 lacks dropped, all three paths lead to the one folder made above.
    const char* const paths[] = {
        "gb/\xE4\xB8\xAD\xE6\x96\x87/ccd0.json",
        "gb/\xE4\xB8\xAD\xE4\xB8\x82\xE6\x96\x87/ccd0.json",
        "gb/\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87\xE2\x82\xAC/ccd0.json",
    };
    for (const char* path : paths) {
        // Removed before each save, so the file read back was written through this path and not
        // through the one before.
        fs::remove(platform::systemPath(folder + "/ccd0.json"));
        nlohmann::json doc;
        doc["state"] = 1;
        LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(saveJsonFile(path, doc)) << path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(readBytes(platform::systemPath(folder + "/ccd0.json")), platform::textModeBytes("{\n    \"state\": 1\n}\n"))
            << path;
    }

    // The folder as given is there too, but a folder stands at the file's
    // name: that is found before anything is written, so the retry runs.
    ASSERT_TRUE(platform::createFolders(paths[0]));
    fs::remove(platform::systemPath(folder + "/ccd0.json"));
    nlohmann::json doc;
    // A different value from the loop above, so a document left from there could not pass for this
    // one.
    doc["state"] = 2;
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(saveJsonFile(paths[0], doc));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(readBytes(platform::systemPath(folder + "/ccd0.json")), platform::textModeBytes("{\n    \"state\": 2\n}\n"));
    EXPECT_TRUE(fs::is_directory(platform::systemPath(paths[0])));
}

// A save whose bytes do not reach the disk reports failure, not only a file
// that cannot be opened.
TEST(LearnJsonFile, AFailedWriteIsReportedLikeAFailedOpen)
{
    nlohmann::json doc;
    doc["state"] = 1;
    // On Linux /dev/full can be opened but fails each write as a full disk would. The second path
    // fails earlier, because its folder does not exist and the save does not create it.
    const char* const paths[] = {"/dev/full", "missing/folder/ccd0.json"};
    for (const char* path : paths) {
        // Skips only the device where the system has none; the missing folder is still tested.
        if (std::string(path) == "/dev/full" && !fs::exists(path)) continue;
        LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(saveJsonFile(path, doc)) << path;
        const std::string message = std::string("save ") + path + " failed!";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), message + "\n");
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"saveJsonFile", message}}));
    }
}

// The histogram files hold the bytes cv::imwrite writes for the matrix, for
// every size, pixel type and value range a record may carry; a matrix that
// OpenCV cannot write as PNG fails the camera.
TEST(LearnImages, HistogramsGetTheBytesOpenCvWrites)
{
    // A fixed seed, so a failing case comes back with the same pixels on the next run.
    std::mt19937 random(5);
    // Passing cv::Mat by value copies only the header, so the pixels filled here are those of the
    // matrix that was passed in, and the returned header keeps them alive.
    const auto fill = [&](cv::Mat m, int kind) {
        for (int y = 0; y < m.rows; ++y) {
            // Channels lie next to each other in a row, so a row has cols times channels values;
            // running to cols alone would leave part of a three or four channel image unset.
            for (int x = 0; x < m.cols * m.channels(); ++x) {
                // Kind 0 is flat, kind 1 is a ramp over the rows and kind 2 is random from -50 to
                // 400. The ramp starts at -20 and reaches 923.5 in row 255, so float matrices hold
                // values on both sides of 0..255 and the conversion to 8 bits has to clip.
                const double v = kind == 0 ? 7.0 : kind == 1 ? y * 3.7 - 20.0 : std::uniform_real_distribution<>(-50, 400)(random);
                if (m.depth() == CV_32F) m.ptr<float>(y)[x] = static_cast<float>(v);
                if (m.depth() == CV_64F) m.ptr<double>(y)[x] = v;
                if (m.depth() == CV_8U) m.ptr<std::uint8_t>(y)[x] = cv::saturate_cast<std::uint8_t>(v);
                // Scaled by 100 to use the 16-bit range: the random values reach 40000, and the
                // upper part of the ramp is clipped at 65535.
                if (m.depth() == CV_16U) m.ptr<std::uint16_t>(y)[x] = cv::saturate_cast<std::uint16_t>(v * 100);
            }
        }
        return m;
    };
    // Lengths on and next to 256 and 4096, a single pixel, a row in place of a column, and the
    // different depths and channel counts. With three kinds of content each, the 16 shapes make 48
    // folders.
    const struct {
        int rows;
        int cols;
        int type;
    } shapes[] = {{256, 1, CV_32FC1}, {256, 1, CV_8UC1}, {1, 1, CV_32FC1}, {2, 1, CV_8UC1}, {255, 1, CV_32FC1},
                  {257, 1, CV_32FC1}, {1000, 1, CV_8UC1}, {4096, 1, CV_32FC1}, {4097, 1, CV_32FC1},
                  {20000, 1, CV_8UC1}, {1, 256, CV_32FC1}, {16, 16, CV_8UC1}, {256, 1, CV_16UC1},
                  {256, 1, CV_8UC3}, {256, 1, CV_64FC1}, {16, 16, CV_8UC4}};
    int n = 0;
    for (const auto& shape : shapes) {
        for (int kind = 0; kind < 3; ++kind) {
            const fs::path folder = "png/" + std::to_string(n++);
            fs::create_directories(folder);
            StageTwoResult r;
            r.conductorHist1D = fill(cv::Mat(shape.rows, shape.cols, shape.type), kind);
            r.laminateHist1D = fill(cv::Mat(shape.rows, shape.cols, shape.type), kind);
            ASSERT_TRUE(writeCameraResult(folder.string().c_str(), "ccd0", r));
            // The reference image is written beside the library's file under another name and from
            // the same matrix, so the two files must agree byte for byte and not only in their
            // pixels.
            ASSERT_TRUE(cv::imwrite((folder / "conductor.png").string(), r.conductorHist1D));
            ASSERT_TRUE(cv::imwrite((folder / "laminate.png").string(), r.laminateHist1D));
            const std::string shown = std::to_string(shape.rows) + " x " + std::to_string(shape.cols) + " type " +
                                      std::to_string(shape.type) + " kind " + std::to_string(kind);
            EXPECT_TRUE(readBytes(folder / "ccd0_conductorHist1D.png") == readBytes(folder / "conductor.png")) << shown;
            EXPECT_TRUE(readBytes(folder / "ccd0_laminateHist1D.png") == readBytes(folder / "laminate.png")) << shown;
        }
    }
    StageTwoResult twoChannels;
    twoChannels.conductorHist1D = cv::Mat(4, 4, CV_32FC2, cv::Scalar(1, 2));
    // This histogram could be written on its own. Its file is expected to be missing because the
    // conductor image comes first and its failure ends the camera's files, while the document
    // written before it stays.
    twoChannels.laminateHist1D = cv::Mat(4, 1, CV_8UC1, cv::Scalar(3));
    fs::create_directories("png/two");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writeCameraResult("png/two", "ccd0", twoChannels));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists("png/two/ccd0.json"));
    EXPECT_FALSE(fs::exists("png/two/ccd0_conductorHist1D.png"));
    EXPECT_FALSE(fs::exists("png/two/ccd0_laminateHist1D.png"));
}

}  // namespace
}  // namespace corvane
