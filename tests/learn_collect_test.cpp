/*
 * Checks how learn records are gathered into one of three stages and how the results of a stage
 * are then reconciled with each other. The dispatch tests pass encoded matrices to the
 * constructor, which logs what it reads and collects when all records agree on a stage. The
 * arithmetic tests start from a collector without input and hand results and cameras straight to
 * collectResult, paired by index, then read the collector's flags and lists. The destructor logs a
 * summary, so a test that compares the whole log has to end the collector's life first.
 */
#include "corvane/collect.h"
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "learn/learn_collector.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace corvane {
namespace {

using test::LogCapture;
using test::LogLine;

// Tags of the expected log lines: the constructor logs under kImpl, the destructor under kSummary
// and the checks inside collectResult under kCollect.
const std::string kImpl = "PCBLearnCollectorImpl";
const std::string kSummary = "~PCBLearnCollectorImpl";
const std::string kCollect = "collectResult";

// Test cameras differ in their id alone, which is what gets matched against the ids named in the
// results.
CameraInfo camera(std::int32_t id) { return {id, "P1", "TOP", ""}; }

// A stage one result that names camera `first` as its first group's first
// camera; state 1.
StageOneResult stageOne(std::int32_t first, std::int32_t width = 4096)
{
    StageOneResult r;
    r.firstGroup.firstCameraId = first;
    // No test camera has the id -100, so a result qualifies as the reference through its first
    // group unless a test sets the second group itself.
    r.secondGroup.firstCameraId = -100;
    r.state = 1;
    r.offsetScale = 1.0;
    r.imageWidth = width;
    return r;
}

// State 2 makes a result a candidate for the reference. By default the etch size is invalid and
// zero, so a test that is not about etch sizes need not mention them.
StageTwoResult stageTwo(std::int32_t state, bool valid = false, float local = 0.0f, float unit = 0.0f)
{
    StageTwoResult r;
    r.state = state;
    r.etchSize.valid = valid;
    r.etchSize.local = local;
    r.etchSize.etchUnit = unit;
    return r;
}

// A state above 0 makes the camera count in the group check, which looks for the camera's own id
// in firstGroupIds.
StageThreeResult stageThree(std::int32_t state, std::vector<std::int32_t> firstGroupIds)
{
    StageThreeResult r;
    r.state = state;
    r.firstGroup.cameraIds = std::move(firstGroupIds);
    return r;
}

// Encodes results[i] as the record of camera ids[i], so results must be at least as long as ids.
// Callers name Result explicitly, because it cannot be deduced from a braced list.
template <class Result>
std::vector<cv::Mat> records(const std::vector<std::int32_t>& ids, const std::vector<Result>& results)
{
    std::vector<cv::Mat> inputs;
    for (std::size_t i = 0; i < ids.size(); ++i) inputs.push_back(devkit::learnRecordMatrix(camera(ids[i]), results[i]));
    return inputs;
}

// Adds a record whose stage may differ from those already in the list, which records() cannot do
// with its single result type.
template <class Result>
void append(std::vector<cv::Mat>& inputs, std::int32_t id, const Result& result)
{
    inputs.push_back(devkit::learnRecordMatrix(camera(id), result));
}

// Turns the three flags into one number to compare, 0 when none is set. If several were set, the
// lowest stage would be reported.
int collectedStage(const PCBLearnCollectorImpl& impl)
{
    return impl.stageOneCollected ? 1 : impl.stageTwoCollected ? 2 : impl.stageThreeCollected ? 3 : 0;
}

TEST(LearnDispatch, CollectsOnlyWhenEveryRecordCarriesTheSameStage)
{
    struct Case {
        const char* name;
        std::vector<cv::Mat> inputs;
        std::vector<LogLine> lines;  // the whole life of the collector
        int stage;
        // Sum over the camera lists of all three stages, so a camera left in the list of a wrong
        // stage shows up as well.
        std::size_t cameras;
    };
    std::vector<Case> cases;
    cases.push_back({"no input", {}, {{kImpl, "collect 0 results"}, {kSummary, "unknow"}}, 0, 0});
    {
        std::vector<cv::Mat> in = records<StageTwoResult>({0, 1}, {stageTwo(1), stageTwo(2)});
        // The empty matrix is counted in "collect 4 results" and gets a log line of its own, but
        // it has no say in the choice of stage: the three real records are still collected, with
        // three cameras.
        in.insert(in.begin() + 1, cv::Mat());
        append(in, 2, stageTwo(1));
        cases.push_back({"three stage two records and an empty matrix",
                         in,
                         {{kImpl, "collect 4 results"},
                          {kImpl, "get stage two, camera id 0"},
                          {kImpl, "image empty!"},
                          {kImpl, "get stage two, camera id 1"},
                          {kImpl, "get stage two, camera id 2"},
                          {kSummary, "stage two have 3 results"}},
                         2, 3});
    }
    {
        std::vector<cv::Mat> in = records<StageOneResult>({0, 1}, {stageOne(0), stageOne(0)});
        // One record of another stage is enough to refuse the whole input. All three are read and
        // logged, yet no camera is left in any list, not even those of the two records that agree.
        append(in, 2, stageTwo(2));
        cases.push_back({"two stages mixed",
                         in,
                         {{kImpl, "collect 3 results"},
                          {kImpl, "get stage one, camera id 0"},
                          {kImpl, "get stage one, camera id 1"},
                          {kImpl, "get stage two, camera id 2"},
                          {kSummary, "unknow"}},
                         0, 0});
    }
    {
        std::vector<cv::Mat> in = records<StageThreeResult>({3, 4}, {stageThree(1, {3, 4}), stageThree(1, {3, 4})});
        // This record has a camera but no stage result. It blocks collection just as a second
        // stage does, although its camera id is still read and logged.
        in.push_back(devkit::learnRecordMatrix(0, camera(5)));
        cases.push_back({"a record of no stage",
                         in,
                         {{kImpl, "collect 3 results"},
                          {kImpl, "get stage three, camera id 3"},
                          {kImpl, "get stage three, camera id 4"},
                          {kImpl, "get stage unknown, camera id 5"},
                          {kSummary, "unknow"}},
                         0, 0});
    }
    // A negative id is an ordinary id here: camera -3 names itself as first camera and so becomes
    // the reference.
    cases.push_back({"negative camera id",
                     records<StageOneResult>({-3}, {stageOne(-3)}),
                     {{kImpl, "collect 1 results"}, {kImpl, "get stage one, camera id -3"}, {kSummary, "stage one"}},
                     1, 1});
    // Both results name camera 0, which is not among the inputs. The stage is agreed on and the
    // two cameras are stored before collectResult finds no reference, so here the camera count is
    // 2 while no stage is collected.
    cases.push_back({"stage one without a reference camera",
                     records<StageOneResult>({1, 2}, {stageOne(0), stageOne(0)}),
                     {{kImpl, "collect 2 results"},
                      {kImpl, "get stage one, camera id 1"},
                      {kImpl, "get stage one, camera id 2"},
                      {kCollect, "error: learn stage one can't find first camera info"},
                      {kSummary, "unknow"}},
                     0, 2});
    // Records of one camera are not merged: both stay, and the summary counts two.
    cases.push_back({"same camera twice",
                     records<StageThreeResult>({4, 4}, {stageThree(1, {4}), stageThree(1, {4})}),
                     {{kImpl, "collect 2 results"},
                      {kImpl, "get stage three, camera id 4"},
                      {kImpl, "get stage three, camera id 4"},
                      {kSummary, "stage three have 2 results"}},
                     3, 2});
    for (const Case& c : cases) {
        // The capture has to outlive the inner block: the collector's destructor writes the
        // summary line at its end, and the comparison below expects that line last.
        LogCapture log;
        {
            const PCBLearnCollectorImpl impl(c.inputs);
            EXPECT_EQ(collectedStage(impl), c.stage) << c.name;
            EXPECT_EQ(impl.stageOneCameras.size() + impl.stageTwoCameras.size() + impl.stageThreeCameras.size(),
                      c.cameras)
                << c.name;
        }
        EXPECT_EQ(log.lines(), c.lines) << c.name;
    }
}

TEST(LearnDispatch, HandleCopiesShareOneCollectionAndMalformedInputLeavesTheConstructor)
{
    LogCapture log;
    {
        auto first = std::make_unique<PCBLearnCollector>(records<StageOneResult>({0}, {stageOne(0)}));
        PCBLearnCollector copy(*first);
        first.reset();
        EXPECT_FALSE(copy.update(nullptr));
        EXPECT_FALSE(copy.update("anything"));
        // The two messages are the count and the line for camera 0. Destroying the first handle
        // added none, as the copy still holds the shared collection.
        EXPECT_EQ(log.messages().size(), 2u);  // no summary while a copy lives
    }
    EXPECT_EQ(log.lines().back(), (LogLine{kSummary, "stage one"}));

    LogCapture bad;
    // An object whose constructor throws is never destroyed, so its destructor cannot log. The
    // count line is written before the six-byte record is decoded and is all that remains.
    EXPECT_THROW(PCBLearnCollector(std::vector<cv::Mat>{cv::Mat(1, 6, CV_8UC1, cv::Scalar(1))}), std::length_error);
    EXPECT_EQ(bad.messages(), (std::vector<std::string>{"collect 1 results"}));  // no summary line
}

TEST(LearnStageOne, ReconcilesEveryCameraAgainstTheReference)
{
    // Camera 5 names another first camera; camera 0 is the reference; camera 2
    // would also qualify through its second group, but the first match wins.
    StageOneResult a = stageOne(0, 2048);
    a.state = 7;
    a.matchRef = {1.0f, 1.0f};
    a.cameraOffset = 10.0;
    a.offsetScale = 5.0;  // a non-reference scale plays no part
    StageOneResult ref = stageOne(0, 2048);
    ref.state = 0;
    // The reference's scale of 0 is replaced by 1 before the offsets are divided by it, and its
    // state of 0 becomes -8, which then goes to all cameras in place of their own, such as the 7
    // of camera 5.
    ref.offsetScale = 0.0;
    // The reference is not shifted by its own offset: its matchRef.x has to stay 100.5, and 999
    // would show clearly if it were added.
    ref.cameraOffset = 999.0;
    ref.matchRef = {100.5f, 20.0f};
    ref.matchOnline = {3.0f, 4.0f};
    ref.firstGroup.cameraIds = {2, 0};
    StageOneResult b = stageOne(-1, 1024);
    b.secondGroup.firstCameraId = 2;
    b.cameraOffset = -2.5;

    // A collector without input, so that collectResult can be called directly with results that
    // never pass through the encoders.
    PCBLearnCollectorImpl impl({});
    impl.collectResult(std::vector<StageOneResult>{a, ref, b}, {camera(5), camera(0), camera(2)});
    ASSERT_TRUE(impl.stageOneCollected);
    const std::vector<StageOneResult>& r = impl.stageOneResults;
    EXPECT_EQ(r[1].state, -8);
    EXPECT_EQ(r[1].offsetScale, 1.0);
    EXPECT_EQ(r[1].matchRef, cv::Point2f(100.5f, 20.0f));
    // Other cameras get the reference's point, moved in x by their own offset over the reference's
    // scale: 100.5 + 10.0 / 1 = 110.5 for camera 5 and 100.5 - 2.5 / 1 = 98.0 for camera 2. The y
    // of 20 is taken over unchanged.
    EXPECT_EQ(r[0].matchRef, cv::Point2f(110.5f, 20.0f));
    EXPECT_EQ(r[2].matchRef, cv::Point2f(98.0f, 20.0f));
    for (const StageOneResult& each : r) {
        EXPECT_EQ(each.state, -8);
        EXPECT_EQ(each.matchOnline, cv::Point2f(3.0f, 4.0f));
    }
    EXPECT_EQ(r[0].offsetScale, 5.0);
    // maxWidth 2048; camera 2 heads the reference's first group.
    EXPECT_EQ(r[0].cameraCenter, 1024);
    EXPECT_EQ(r[1].cameraCenter, 1024);
    // For the camera heading the group, the centre is its own width less half the widest: 1024 -
    // 2048 / 2 = 0. The two others get the plain half, 1024.
    EXPECT_EQ(r[2].cameraCenter, 0);
    EXPECT_EQ(impl.stageOneCameras[2].cameraId, 2);
}

TEST(LearnStageOne, StateScaleAndOffsetArithmetic)
{
    struct Case {
        const char* name;
        std::int32_t refState;
        double refScale;
        double otherOffset;
        float refMatchX;
        std::int32_t state;
        float matchX;
    };
    // The expected matchX is refMatchX + otherOffset / refScale, as in 1 + 10 / 2 = 6, with a
    // scale of 0 counted as 1. In the last case a sum kept in double would be 16777217.5, which
    // becomes 16777218 as a float, so the expected 16777216 pins down where the rounding happens.
    const Case cases[] = {
        {"positive state is kept", 3, 2.0, 10.0, 1.0f, 3, 6.0f},
        {"zero state becomes -8", 0, 1.0, 0.0, 1.0f, -8, 1.0f},
        {"negative state becomes -8", -2, 1.0, 0.0, 1.0f, -8, 1.0f},
        {"zero scale adds the offset unscaled", 1, 0.0, 7.25, 1.0f, 1, 8.25f},
        // The quotient is rounded to float before the float sum: 2^24 + 1
        // becomes 2^24, and 2^24 + 0.5 rounds to 2^24 again.
        {"quotient in float, sum in float", 1, 1.0, 16777217.0, 0.5f, 1, 16777216.0f},
    };
    for (const Case& c : cases) {
        StageOneResult ref = stageOne(0);
        ref.state = c.refState;
        ref.offsetScale = c.refScale;
        ref.matchRef.x = c.refMatchX;
        StageOneResult other = stageOne(0);
        other.cameraOffset = c.otherOffset;
        PCBLearnCollectorImpl impl({});
        // The reference comes second, so it has to be found by its id and not by its place in the
        // list. Index 0 is therefore the shifted camera.
        impl.collectResult(std::vector<StageOneResult>{other, ref}, {camera(1), camera(0)});
        EXPECT_EQ(impl.stageOneResults[0].state, c.state) << c.name;
        EXPECT_EQ(impl.stageOneResults[1].state, c.state) << c.name;
        EXPECT_EQ(impl.stageOneResults[0].matchRef.x, c.matchX) << c.name;
    }
}

TEST(LearnStageOne, CameraCentres)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> widths;  // cameras 0, 1, 2...; camera 0 is the reference
        std::vector<std::int32_t> firstIds;
        std::vector<std::int32_t> secondIds;
        std::vector<std::int32_t> centres;
    };
    const std::int32_t intMin = std::numeric_limits<std::int32_t>::min();
    // Half the widest image, rounded down, is the usual centre, held between 0 and the camera's
    // width - 1: with 4096 and 100 that is 2048 and min(2048, 99) = 99. An edge camera takes its
    // width less that half, so an odd 4095 gives 2047 for the one and 4095 - 2047 = 2048 for the
    // other. Widths of 0 or less end at centre 0.
    const Case cases[] = {
        {"edge camera from the first group", {2048, 2048, 1024}, {2}, {}, {1024, 1024, 0}},
        {"edge camera from the second group", {4000, 3000}, {7}, {1}, {2000, 1000}},
        {"no group list: the half width, at most w - 1", {4096, 100}, {}, {}, {2048, 99}},
        {"odd widest image", {4095, 4095}, {1}, {}, {2047, 2048}},
        {"zero width", {4096, 0}, {}, {}, {2048, 0}},
        {"negative widths only", {-5, -1}, {}, {}, {0, 0}},
        {"extreme negative width does not overflow", {intMin, 10}, {0}, {}, {0, 5}},
    };
    for (const Case& c : cases) {
        std::vector<StageOneResult> results;
        std::vector<CameraInfo> cameras;
        for (std::size_t i = 0; i < c.widths.size(); ++i) {
            results.push_back(stageOne(0, c.widths[i]));
            cameras.push_back(camera(static_cast<std::int32_t>(i)));
        }
        // The id lists go into the reference's result alone, as its groups decide which camera is
        // at the edge. An id without a record, such as 7, has no effect.
        results[0].firstGroup.cameraIds = c.firstIds;
        results[0].secondGroup.cameraIds = c.secondIds;
        PCBLearnCollectorImpl impl({});
        impl.collectResult(results, cameras);
        std::vector<std::int32_t> centres;
        for (const StageOneResult& r : impl.stageOneResults) centres.push_back(r.cameraCenter);
        EXPECT_EQ(centres, c.centres) << c.name;
    }
}

TEST(LearnStageTwo, TakesTheReferenceFindingsAndSharesItsHistograms)
{
    // Placed before the reference and given values of its own, so the test can tell which fields
    // are overwritten and which survive.
    StageTwoResult other = stageTwo(1);
    other.name = "own";
    other.firstGroup.cameraIds = {9};
    other.regisistorResult.valid = true;
    other.regisistorResult.keys = {{1, {1, 1}, {2, 2}}};
    other.colorMode = 0;
    // The first result of state 2 is the reference. Its findings are distinct from those of the
    // other results, so that a field left out of the copy would show.
    StageTwoResult ref = stageTwo(2);
    ref.colorMode = 1;
    ref.colorWeight = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    ref.grayWeight = {0.6f, 0.7f};
    ref.binarizateThresh = 111.0f;
    ref.Binarization.extraInt2 = 77;
    ref.OnlinePanelInfo.laminateThresh = 60.0;
    ref.conductorHist1D = devkit::sampleHistogram(1, 60, 90);
    ref.laminateHist1D = devkit::sampleHistogram(2, 160, 190);
    ref.histStats.highLaminateUpperGL = 201;
    ref.condutorRGB = {1.0, 2.0, 3.0};
    ref.laminateRGB = {4.0, 5.0, 6.0};
    StageTwoResult second = stageTwo(2);
    second.colorMode = 2;

    PCBLearnCollectorImpl impl({});
    impl.collectResult(std::vector<StageTwoResult>{other, ref, second}, {camera(0), camera(1), camera(2)});
    ASSERT_TRUE(impl.stageTwoCollected);
    const StageTwoResult& r = impl.stageTwoResults[0];
    const StageTwoResult& kept = impl.stageTwoResults[1];
    EXPECT_EQ(r.colorMode, 1);
    EXPECT_EQ(r.colorWeight.scale, 0.5f);
    EXPECT_EQ(r.grayWeight.bias, 0.7f);
    EXPECT_EQ(r.binarizateThresh, 111.0f);
    EXPECT_EQ(r.Binarization.extraInt2, 77);
    EXPECT_EQ(r.OnlinePanelInfo.laminateThresh, 60.0);
    EXPECT_EQ(r.histStats.highLaminateUpperGL, 201);
    EXPECT_EQ(r.condutorRGB, ref.condutorRGB);
    EXPECT_EQ(r.laminateRGB, ref.laminateRGB);
    // Equal data pointers mean that both matrices refer to one buffer, so writing into the
    // histogram of one result would change it for the other too.
    EXPECT_EQ(r.conductorHist1D.data, kept.conductorHist1D.data);  // shared, not copied
    EXPECT_EQ(r.laminateHist1D.data, kept.laminateHist1D.data);
    // Its own base, etch size and registration stay.
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.name, "own");
    EXPECT_EQ(r.firstGroup.cameraIds, (std::vector<std::int32_t>{9}));
    EXPECT_TRUE(r.regisistorResult.valid);
    EXPECT_EQ(r.regisistorResult.keys.size(), 1u);
    // A second result of state 2 keeps its own findings.
    EXPECT_EQ(impl.stageTwoResults[2].colorMode, 2);
    // This result came without histograms, so an empty one shows that the reference's were not
    // handed to it.
    EXPECT_TRUE(impl.stageTwoResults[2].conductorHist1D.empty());
}

TEST(LearnStageTwo, WithoutAReferenceNothingChangesAndTheStageIsCollected)
{
    // Neither state is 2, so there is no reference to copy from and no etch size to average.
    // Unlike stage one, a missing reference is no error here. The split would mark each result
    // valid, so the first one staying invalid shows that it did not run.
    StageTwoResult a = stageTwo(1, false, 3.0f, 8.0f);
    a.colorMode = 2;
    StageTwoResult b = stageTwo(0, true, 4.0f, 8.0f);
    PCBLearnCollectorImpl impl({});
    impl.collectResult(std::vector<StageTwoResult>{a, b}, {camera(0), camera(1)});
    EXPECT_TRUE(impl.stageTwoCollected);
    EXPECT_EQ(impl.stageTwoResults[0].colorMode, 2);
    EXPECT_FALSE(impl.stageTwoResults[0].etchSize.valid);
    EXPECT_EQ(impl.stageTwoResults[0].etchSize.local, 3.0f);
    EXPECT_EQ(impl.stageTwoResults[1].etchSize.global, 0.0f);
    EXPECT_EQ(impl.stageTwoResults[1].etchSize.local, 4.0f);
}

TEST(LearnStageTwo, EtchSplit)
{
    struct Etch {
        std::int32_t state;
        bool valid;
        float local;
        float unit;
    };
    struct Expected {
        float global;
        float local;  // every result ends valid
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Etch> in;
        std::vector<Expected> out;
    };
    // With unit 8, the average local of the valid state 2 results is cut toward zero to an even
    // base; global lies one further from zero, and each local becomes its distance from the base.
    // Locals 10 and 14 average 12, so global is 13 and the locals are 10 - 12 = -2 and 14 - 12 =
    // 2. An average of -3 has base -2, hence global -3 and local -1. A result that was not valid
    // takes the average as its local first: 12 - 12 = 0.
    const Case cases[] = {
        {"two valid references and an invalid result",
         {{2, true, 10, 8}, {2, true, 14, 8}, {1, false, 0, 0}},
         {{13, -2}, {13, 2}, {13, 0}}},
        {"negative average truncates toward zero", {{2, true, -3, 8}}, {{-3, -1}}},
        {"negative average on a step", {{2, true, -4, 8}}, {{-5, 0}}},
        {"small positive average rounds up from base 0", {{2, true, 1, 8}}, {{1, 1}}},
        {"zero unit gives global 0", {{2, true, 5, 0}, {1, false, 7, 0}}, {{0, 5}, {0, 5}}},
        {"valid result of state 1 keeps its own local", {{2, true, 10, 8}, {1, true, 3, 99}}, {{11, 0}, {11, -7}}},
        {"state 2 but not valid stays out of the averages", {{2, true, 10, 8}, {2, false, 99, 99}}, {{11, 0}, {11, 0}}},
        // A quotient beyond the 32-bit range is treated as a step of 0.
        {"quotient too large for an int32", {{2, true, 1e10f, 8}}, {{0, 1e10f}}},
        {"quotient infinite from a tiny step", {{2, true, 1, 1e-40f}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<StageTwoResult> results;
        std::vector<CameraInfo> cameras;
        for (const Etch& e : c.in) {
            results.push_back(stageTwo(e.state, e.valid, e.local, e.unit));
            cameras.push_back(camera(static_cast<std::int32_t>(cameras.size())));
        }
        // Results are handed over in table order and stage two does not reorder them, so out[i]
        // can be compared by index.
        PCBLearnCollectorImpl impl({});
        impl.collectResult(results, cameras);
        ASSERT_TRUE(impl.stageTwoCollected) << c.name;
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            const EtchSize& etch = impl.stageTwoResults[i].etchSize;
            EXPECT_TRUE(etch.valid) << c.name << " #" << i;
            EXPECT_EQ(etch.global, c.out[i].global) << c.name << " #" << i;
            EXPECT_EQ(etch.local, c.out[i].local) << c.name << " #" << i;
        }
    }

    // A non-finite average cannot be truncated either: global 0, and the
    // value passes into the local unchanged.
    PCBLearnCollectorImpl impl({});
    // NaN compares unequal to itself, so the local is checked with isnan below rather than in the
    // table, whose loop uses EXPECT_EQ.
    impl.collectResult(std::vector<StageTwoResult>{stageTwo(2, true, nan, 8)}, {camera(0)});
    EXPECT_EQ(impl.stageTwoResults[0].etchSize.global, 0.0f);
    EXPECT_TRUE(std::isnan(impl.stageTwoResults[0].etchSize.local));
}

TEST(LearnStageThree, SortsByCameraKeepingEachResultWithItsCamera)
{
    std::vector<StageThreeResult> results;
    // thinLength serves as a tag that ties each result to its camera: it equals the camera id,
    // except for 4.5, which marks the second record of camera 4.
    for (const float tag : {5.0f, 2.0f, 9.0f, 4.0f, 4.5f}) {
        // All cameras used here are in the list, so the group check passes and cannot hide a fault
        // in the sorting.
        results.push_back(stageThree(1, {2, 4, 5, 9}));
        results.back().thinLength = tag;
    }
    PCBLearnCollectorImpl impl({});
    impl.collectResult(results, {camera(5), camera(2), camera(9), camera(4), camera(4)});
    ASSERT_TRUE(impl.stageThreeCollected);
    std::vector<std::int32_t> ids;
    std::vector<float> tags;
    for (std::size_t i = 0; i < impl.stageThreeResults.size(); ++i) {
        ids.push_back(impl.stageThreeCameras[i].cameraId);
        tags.push_back(impl.stageThreeResults[i].thinLength);
    }
    // Camera 4 occurs twice and its results keep their input order, 4.0 before 4.5, so the sort
    // has to be stable. Results and cameras must move together, or the tags would no longer match
    // the ids.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 4, 4, 5, 9}));
    EXPECT_EQ(tags, (std::vector<float>{2.0f, 4.0f, 4.5f, 5.0f, 9.0f}));
}

TEST(LearnStageThree, GroupCheck)
{
    struct Case {
        const char* name;
        std::vector<StageThreeResult> results;  // cameras 0, 1, ...
        bool collected;
    };
    // Each camera with a state above 0 is looked up in its own result's first group, and the
    // answers have to agree: all inside or all outside. In the third case both lists hold just
    // camera 0, so camera 0 is inside and camera 1 outside, and the stage is refused. With no
    // positive state there is nothing to agree on, which is refused as well.
    const Case cases[] = {
        {"all positive cameras in their group", {stageThree(1, {0, 1}), stageThree(2, {1})}, true},
        {"all positive cameras outside their group", {stageThree(1, {5}), stageThree(1, {})}, true},
        {"one in, one out", {stageThree(1, {0}), stageThree(1, {0})}, false},
        {"no positive state", {stageThree(0, {0}), stageThree(-1, {1})}, false},
        {"cameras without positive state do not count", {stageThree(1, {0}), stageThree(0, {})}, true},
    };
    for (const Case& c : cases) {
        std::vector<CameraInfo> cameras;
        for (std::size_t i = 0; i < c.results.size(); ++i) cameras.push_back(camera(static_cast<std::int32_t>(i)));
        PCBLearnCollectorImpl impl({});
        // Started after the constructor ran, so its count line is not in the capture and a
        // collected case must log nothing at all.
        LogCapture log;
        impl.collectResult(c.results, cameras);
        EXPECT_EQ(impl.stageThreeCollected, c.collected) << c.name;
        const std::vector<LogLine> error = {{kCollect, "error: learn stage three have confused input"}};
        EXPECT_EQ(log.lines(), c.collected ? std::vector<LogLine>{} : error) << c.name;
        // A refused stage keeps its results in the list; what is missing is the flag and, as
        // checked next, the rotated offset.
        EXPECT_EQ(impl.stageThreeResults.size(), c.results.size()) << c.name;
        if (!c.collected) {
            EXPECT_EQ(impl.stageThreeResults[0].refOffsetRotated, cv::Point(0, 0)) << c.name;
        }
    }
}

TEST(LearnStageThree, RotatedReferenceOffset)
{
    // A matrix holds two rows of three, the third number of each being the shift: (3, 4) becomes
    // (3 + 10, 4 + 20) = (13, 24).
    const std::array<double, 6> shift = {1, 0, 10, 0, 1, 20};
    const std::array<double, 6> identity = {1, 0, 0, 0, 1, 0};
    struct Corner {
        bool boardValid;
        cv::Point2f tablePoint;
        std::array<double, 6> matrix;
        bool refValid;
        cv::Point refPoint;
    };
    struct Case {
        const char* name;
        std::vector<Corner> corners;  // cameras 0, 1, ... in id order
        bool outOfGroup;
        std::int32_t width;
        cv::Point offset;
    };
    const std::int32_t intMax = std::numeric_limits<std::int32_t>::max();
    // The offset is p0 - r + b: p0 is the first camera's mapped board corner, r the reference
    // corner and b a later mapped board corner, with r and b zero when there is none. The first
    // case gives (13 - 5 + 13, 24 - 6 + 24) = (21, 42). p0 is used even when its corner is not
    // marked valid, as the cases with an identity matrix show. In the wrapping case 2147483520 +
    // 1000 passes the 32-bit maximum and comes out as -2147482776.
    const Case cases[] = {
        // p0 = (13, 24), r = (5, 6), b = p0.
        {"one camera with both corners", {{true, {3, 4}, shift, true, {5, 6}}}, false, 0, {21, 42}},
        {"no reference corner: the origin", {{true, {3, 4}, shift, false, {5, 6}}, {true, {7, 7}, shift, false, {}}},
         false, 0, {13, 24}},
        {"mirrored in x only", {{true, {3, 4}, shift, false, {}}}, true, 4096, {4096 - 13, 24}},
        {"mirrored offset of 100", {{false, {100, 7}, identity, false, {}}}, true, 4096, {3996, 7}},
        // Camera 0's board corner maps through the zero matrix to (0, 0);
        // camera 2's, after camera 1's reference corner, through camera 1's.
        {"a later board corner replaces b",
         {{true, {3, 4}, shift, false, {}}, {false, {}, identity, true, {1, 1}}, {true, {50, 60}, shift, false, {}}},
         false, 0, {13 - 1 + 50, 24 - 1 + 60}},
        {"board corner before any reference corner maps to zero",
         {{true, {3, 4}, shift, false, {}}, {false, {}, identity, true, {1, 1}}}, false, 0, {12, 23}},
        {"halves round to even", {{false, {10.5f, -2.5f}, identity, false, {}}}, false, 0, {10, -2}},
        {"32-bit offsets wrap", {{false, {0, 0}, {0, 0, 2147483520.0, 0, 0, 0}, true, {-1000, 0}}}, false, 0,
         {static_cast<std::int32_t>(2147483520u + 1000u), 0}},
        {"a mapped point beyond the range saturates", {{false, {1e30f, 0}, identity, false, {}}}, false, 0,
         {intMax, 0}},
    };
    for (const Case& c : cases) {
        std::vector<StageThreeResult> results;
        std::vector<CameraInfo> cameras;
        for (const Corner& corner : c.corners) {
            // The group list selects the path: an empty one puts all cameras outside, which passes
            // the check and mirrors x as width - x, so 100 becomes 4096 - 100 = 3996. The full
            // list covers the ids of up to three corners and leaves x as it is.
            StageThreeResult r = stageThree(1, c.outOfGroup ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{0, 1, 2});
            r.boardCorner.valid = corner.boardValid;
            r.boardCorner.tablePoint = corner.tablePoint;
            r.boardCorner.tableToImage = corner.matrix;
            r.refCorner.valid = corner.refValid;
            r.refCorner.point = corner.refPoint;
            r.imageSize.width = c.width;
            cameras.push_back(camera(static_cast<std::int32_t>(results.size())));
            results.push_back(r);
        }
        results.back().state = 0;  // not in the group check, still given the offset
        // A single result has to keep a positive state, or the group check would find no camera to
        // count and refuse the stage.
        if (results.size() == 1) results.back().state = 1;
        PCBLearnCollectorImpl impl({});
        impl.collectResult(results, cameras);
        ASSERT_TRUE(impl.stageThreeCollected) << c.name;
        for (const StageThreeResult& r : impl.stageThreeResults) EXPECT_EQ(r.refOffsetRotated, c.offset) << c.name;
    }
}

TEST(LearnStageThree, RoundingHalvesToEven)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.49999997 is the largest float below one half. Adding 0.5 to it in float gives exactly 1,
    // so rounding by adding a half and cutting would return 1 instead of 0. Values beyond the
    // 32-bit range stop at its ends, and NaN gives 0.
    const std::pair<float, std::int32_t> cases[] = {
        {2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {-3.5f, -4}, {-0.5f, 0}, {0.49999997f, 0}, {10.5f, 10}, {2.75f, 3},
        {-2.25f, -2}, {1e10f, std::numeric_limits<std::int32_t>::max()},
        {-1e10f, std::numeric_limits<std::int32_t>::min()}, {nan, 0},
    };
    for (const auto& [value, rounded] : cases) EXPECT_EQ(roundHalfEven(value), rounded) << value;
}

TEST(LearnCollect, GeneratedRunsCollectTheirStage)
{
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const devkit::LearnRunOptions options{seed, 5};
        // Covers all four constructors of this round. The collectors are still alive when the
        // lines are read, so no summary is among them.
        LogCapture log;
        const PCBLearnCollectorImpl one(devkit::learnRunMatrices(devkit::generateStageOneRun(options)));
        const PCBLearnCollectorImpl two(devkit::learnRunMatrices(devkit::generateStageTwoRun(options)));
        const PCBLearnCollectorImpl three(devkit::learnRunMatrices(devkit::generateStageThreeRun(options)));
        devkit::LearnRunOptions mirrored = options;
        // Puts the cameras outside their group, so that generated stage three data also takes the
        // mirrored path and has to pass the group check from that side.
        mirrored.outOfGroup = true;
        const PCBLearnCollectorImpl rotated(devkit::learnRunMatrices(devkit::generateStageThreeRun(mirrored)));
        EXPECT_TRUE(one.stageOneCollected);
        EXPECT_TRUE(two.stageTwoCollected);
        EXPECT_TRUE(three.stageThreeCollected);
        EXPECT_TRUE(rotated.stageThreeCollected);
        // The generated reference camera is never the first record.
        EXPECT_NE(one.stageOneCameras[0].cameraId, 0);
        // For stage two the reference is known by state 2, so a first result with another state
        // means the search has to go past the first record.
        EXPECT_NE(two.stageTwoResults[0].state, 2);
        for (const LogLine& line : log.lines()) EXPECT_EQ(line.message.find("error"), std::string::npos);
    }
}

}  // namespace
}  // namespace corvane
