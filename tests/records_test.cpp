// The records library (corvane/records.h): what encode() writes, that the
// collectors decode it and decode() gives it back, and that check() names
// exactly what the collectors refuse or leave out.
#include "corvane/records.h"

#include "classify/classify_collector.h"
#include "devkit/classify_encoder.h"
#include "devkit/learn_generator.h"
#include "learn/learn_collector.h"
#include "query/collection_rules.h"
#include "query/querier.h"
#include "support/panel_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using records::Issue;

// Tests and callers that catch std::length_error rely on this base class: the cut learn record
// further down is expected under that type, not as a DecodeError. Changing the base fails here, at
// compile time.
static_assert(std::is_base_of<std::length_error, records::DecodeError>::value, "decode errors are length errors");
static_assert(std::is_base_of<std::invalid_argument, records::EncodeError>::value, "encode errors");

// A sample of one kind: its encoding by the records library, the record's
// bytes as the library's writer gives them, and the bytes of decode() of
// that encoding encoded again.
struct Sample {
    // Shown by SCOPED_TRACE, so a failure inside the shared loop tells which sample it belongs to.
    std::string name;
    cv::Mat matrix;
    // The exact record without the padding that the square matrix adds; its size tells where the
    // tail of the matrix begins.
    Bytes bytes;
    // Comparing bytes after a second encoding avoids the need for an equality operator on the
    // record types.
    std::function<Bytes(const cv::Mat&)> decodedAgain;
};

// Record is deduced from the value and from the decoder's return type at once, so pairing a record
// with the decoder of another kind does not compile.
template <class Record>
Sample sampleOf(const std::string& name, const Record& record, Record (*decode)(const cv::Mat&))
{
    return {name, records::encode(record), recordBytes(record),
            [decode](const cv::Mat& m) { return recordBytes(decode(m)); }};
}

// Covers the record kinds with a decoder used here: classify, panel defects, learn and image info.
// A learn record of no stage is among them because it must still encode and decode, even though
// the collector has no use for it.
std::vector<Sample> samples()
{
    std::vector<Sample> out;
    for (const ClassifyResult& camera : devkit::sampleClassifyBoard()) {
        out.push_back(sampleOf("classify camera " + std::to_string(camera.cameraId), camera,
                               records::decodeClassifyResult));
    }
    for (const PanelDefectResult& result : devkit::samplePanel()) {
        out.push_back(sampleOf("defects " + std::to_string(result.sourceId), result, records::decodePanelDefectResult));
    }
    out.push_back(sampleOf("defects, every kind", test::fullResult(), records::decodePanelDefectResult));
    // encode(camera, result) writes the learn record of that stage.
    const auto learn = [&out](const char* stage, const CameraInfo& camera, const auto& result, LearnRecord record) {
        // The record is a parameter taken by value, so setting the camera here leaves the caller's
        // record as it was for the next stage.
        record.camera = camera;
        Sample s = sampleOf(std::string("learn ") + stage, record, records::decodeLearnRecord);
        // Replaces the matrix of encode(record) with that of the two-argument overload. The
        // expected bytes still come from the whole LearnRecord, so the two ways of encoding are
        // compared with each other.
        s.matrix = records::encode(camera, result);
        out.push_back(s);
    };
    const devkit::StageOneRun one = devkit::generateStageOneRun();
    const devkit::StageTwoRun two = devkit::generateStageTwoRun();
    const devkit::StageThreeRun three = devkit::generateStageThreeRun();
    LearnRecord record;
    record.stage = 1;
    record.stageOne = one.results[0];
    learn("stage 1", one.cameras[0], one.results[0], record);
    // The stage 1 result stays in the record while stages 2 and 3 are built. The two-argument
    // overload knows just one result, so the bytes agree only if the writer takes the part that
    // the stage number selects and ignores the others.
    record.stage = 2;
    record.stageTwo = two.results[1];
    learn("stage 2", two.cameras[1], two.results[1], record);
    record.stage = 3;
    record.stageThree = three.results[2];
    learn("stage 3", three.cameras[2], three.results[2], record);
    LearnRecord noStage;
    // 7 is none of the stages 1 to 3 used above, so the sample carries a camera and no stage
    // result.
    noStage.stage = 7;
    noStage.camera = {4, "P1", "TOP", "x"};
    out.push_back(sampleOf("learn of no stage", noStage, records::decodeLearnRecord));
    PCBImageInfo info;
    info.valid = true;
    info.productName = "AB";
    info.confidence = 1.0f;
    out.push_back(sampleOf("imageinfo", info, records::decodePCBImageInfo));
    return out;
}

TEST(Records, EncodeWritesASquareRecordMatrixThatDecodesToTheRecord)
{
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        const cv::Mat& m = s.matrix;
        ASSERT_EQ(m.type(), CV_8UC1);
        // The smallest square that holds the record: 40 bytes give a root of about 6.3, so the
        // side is 7 and 49 - 40 = 9 bytes are left for the tail.
        const auto side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(s.bytes.size()))));
        EXPECT_EQ(m.rows, side);
        EXPECT_EQ(m.cols, side);
        // Reads the matrix as one run of memory, which needs it to be continuous; the reshape to a
        // single row below needs the same.
        EXPECT_EQ(Bytes(m.data, m.data + s.bytes.size()), s.bytes);
        EXPECT_EQ(cv::countNonZero(m.reshape(1, 1).colRange(static_cast<int>(s.bytes.size()), side * side)), 0)
            << "the tail after the record is zero";
        // The decoder gets the padded matrix, so it has to stop at the end of the record and
        // accept the zeros after it.
        EXPECT_EQ(s.decodedAgain(m), s.bytes);
        // A record matrix of another shape and type holds the same bytes.
        cv::Mat other(1, static_cast<int>(s.bytes.size()) / 2 + 1, CV_16UC1, cv::Scalar(0));
        // The 16-bit row has size / 2 + 1 elements, which leaves one spare byte for an odd size
        // and two for an even one. A record of 40 bytes goes into 21 elements, or 42 bytes.
        std::copy(s.bytes.begin(), s.bytes.end(), other.data);
        EXPECT_EQ(s.decodedAgain(other), s.bytes);
    }
    PCBImageInfo info;
    info.valid = true;
    info.productName = "AB";
    info.confidence = 1.0f;
    // Pins the layout with fixed numbers, since the loop above compares the library with its own
    // writer and would not notice both changing together.
    EXPECT_EQ(records::encodedSize(info), 40u);
    const cv::Mat m = records::encode(info);
    // Byte 0 is the valid flag, bytes 1 to 8 hold the name's length 2 with the lowest byte first,
    // and the two letters follow without a terminator. The last two zeros already belong to what
    // comes after the name.
    EXPECT_EQ(Bytes(m.data, m.data + 13), (Bytes{1, 2, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x42, 0, 0}));
}

TEST(Records, DecodeErrorsNameFieldAndOffsetAndAViewDecodesAsItsClone)
{
    ClassifyResult camera;
    camera.resultText = "a text";
    const cv::Mat whole = records::encode(camera);
    // Cut inside resultText's bytes: the length is read at byte 9.
    try {
        // The length takes bytes 9 to 16 and the six characters would take 17 to 22. Keeping 20
        // bytes leaves the length readable but cuts the text after its third character.
        records::decodeClassifyResult(whole.reshape(1, 1).colRange(0, 20));
        // Without this line a decoder that accepts the cut record would leave the try block
        // quietly and the test would pass.
        FAIL() << "a cut record decoded";
    } catch (const records::DecodeError& e) {
        EXPECT_EQ(e.field(), "resultText");
        // The offset is where the field starts, at its length, and not byte 20 where the data ran
        // out.
        EXPECT_EQ(e.offset(), 9u);
    }
    EXPECT_THROW(records::decodeLearnRecord(cv::Mat(1, 3, CV_8UC1, cv::Scalar(1))), std::length_error);
    // A column of a wider matrix is not continuous; its rows in order are the record.
    PanelDefectResult result = test::fullResult();
    const Bytes bytes = recordBytes(result);
    // The two outer columns are filled with 0xEE, so a decoder that walks through memory instead
    // of going row by row picks up foreign bytes after the first one.
    cv::Mat wide(static_cast<int>(bytes.size()), 3, CV_8UC1, cv::Scalar(0xEE));
    for (std::size_t i = 0; i < bytes.size(); ++i) wide.at<std::uint8_t>(static_cast<int>(i), 1) = bytes[i];
    EXPECT_EQ(recordBytes(records::decodePanelDefectResult(wide.col(1))), bytes);
}

// Every defect record of a result.
std::size_t defectsOf(PanelDefectResult& r)
{
    // Panel defects belong to no unit, so they are counted here and the lists of the units are
    // added by the visitor. Lists that the querier does not collect, such as the second B list of
    // a group, must be counted too, or the subtraction in expectQuerierAgrees would not come out.
    std::size_t n = r.panelDefects.size();
    const auto count = [&n](auto& defects, const char*, std::size_t, bool) { n += defects.size(); };
    for (DefectUnitA& u : r.unitsA) forEachDefectList(u, count);
    for (DefectUnitB& u : r.unitsB) forEachDefectList(u, count);
    for (DefectUnitC& u : r.unitsC) forEachDefectList(u, count);
    return n;
}

// What the querier does with one result alone: refuses it (nothing), or the
// number of defects it collects.
std::optional<std::size_t> querierCollects(const PanelDefectResult& result)
{
    try {
        // The unchecked writer is needed because records::encode() throws on a refused record,
        // which would then not reach the querier at all.
        const PCBPanelResultQuerierImpl querier(std::vector<cv::Mat>{devkit::uncheckedRecordMatrix(result)});
        return querier.account.collected;
    } catch (const std::length_error&) {
        // Only std::length_error counts as a refusal. Another exception passes through and fails
        // the test instead of being taken for one.
        return std::nullopt;
    }
}

std::size_t lostIn(const std::vector<Issue>& issues)
{
    std::size_t n = 0;
    for (const Issue& issue : issues) n += issue.defects;
    return n;
}

// The querier agrees with check(): it refuses what check() refuses, and
// collects every defect but those check() says it leaves out.
void expectQuerierAgrees(const PanelDefectResult& result, const std::vector<Issue>& issues)
{
    // One refused issue is enough to refuse the whole result, whatever else the list holds.
    const bool refused = std::any_of(issues.begin(), issues.end(), [](const Issue& i) { return i.refused; });
    const std::optional<std::size_t> collected = querierCollects(result);
    // A failed assertion leaves this helper, not the test that called it, so the caller goes on
    // with its own checks.
    ASSERT_EQ(!collected, refused);
    if (collected) {
        // defectsOf() takes a non-const reference, hence the copy. As an example, the 7 defects of
        // the rule test plus an absent unit with 2 make 9; check() reports 2 lost, and the querier
        // must have collected 7.
        PanelDefectResult copy = result;
        EXPECT_EQ(*collected, defectsOf(copy) - lostIn(issues));
    }
}

TEST(RecordsCheck, EveryDefectTheQuerierLeavesOutIsNamed)
{
    // Generated panels supplement the hand-made cases below with mixtures of lists and units. They
    // must not contain a refused result, because encode() would throw on it.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        for (PanelDefectResult result : devkit::generatePanel(seed)) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", source " + std::to_string(result.sourceId));
            const std::vector<Issue> issues = records::check(result);
            expectQuerierAgrees(result, issues);
            // encode() hands over the same issues and writes the record.
            std::vector<Issue> dropped;
            const cv::Mat m = records::encode(result, &dropped);
            EXPECT_EQ(dropped.size(), issues.size());
            // Issues are reported but nothing is removed from the record: the defects that the
            // querier will leave out are still in the encoded bytes.
            EXPECT_EQ(recordBytes(records::decodePanelDefectResult(m)), recordBytes(result));
        }
    }
}

struct Expected {
    bool refused;
    // The path uses the unit's position in its vector, not its slot: a unit at position 1 with
    // index 2 is named unitsA[1].
    std::string field;
    std::string reason;
    // How many defects are lost through this issue. It is 0 for a refusal, where the result as a
    // whole is rejected.
    std::size_t defects;
};

TEST(RecordsCheck, EachRuleNamesItsFieldAndTheQuerierAgrees)
{
    using test::defectIn;
    using test::panelDefect;
    using test::unitHeader;
    const auto unitA = [](std::int32_t index, bool present, std::vector<DefectRecordD> defects) {
        DefectUnitA u;
        u.header = unitHeader(index, present);
        u.defectsD = std::move(defects);
        return u;
    };
    const DefectRecordD d = defectIn<DefectRecordD>(3, {0, 0, 2, 2});
    const std::uint64_t limit = kMaxUnitSlots;
    struct Case {
        const char* name;
        // Applied to a fresh baseline in each round, so a case states just its difference and
        // cannot affect the next one.
        std::function<void(PanelDefectResult&)> change;
        // In the order check() reports them, since the lists are compared position by position.
        std::vector<Expected> issues;
    };
    const Case cases[] = {
        {"nothing left out", [](PanelDefectResult&) {}, {}},
        {"no source",
         [](PanelDefectResult& r) { r.sourceId = 0; },
         {{false, "sourceId", "result without a source", 7}}},
        {"no source and a unit count over the limit: dropped, not refused",
         [&](PanelDefectResult& r) {
             // The missing source takes precedence: the result is dropped with its 7 defects
             // before its unit counts matter, so a count that would otherwise refuse it raises no
             // second issue.
             r.sourceId = 0;
             r.unitCountA = limit + 1;
         },
         {{false, "sourceId", "result without a source", 7}}},
        {"unit counts over the limit",
         [&](PanelDefectResult& r) {
             // Both bad counts are reported, not just the first. The largest 64-bit value also
             // shows that the comparison with the limit does not wrap.
             r.unitCountA = limit + 1;
             r.unitCountC = ~std::uint64_t{0};
         },
         {{true, "unitCountA", "unit slots exceed the limit of 1048576", 0},
          {true, "unitCountC", "unit slots exceed the limit of 1048576", 0}}},
        {"unit count at the limit", [&](PanelDefectResult& r) { r.unitCountB = limit; }, {}},
        {"unit not marked present",
         [&](PanelDefectResult& r) { r.unitsA.push_back(unitA(1, false, {d, d})); },
         {{false, "unitsA[1].header.present", "unit not marked present", 2}}},
        {"unit not marked present without defects costs nothing",
         [&](PanelDefectResult& r) { r.unitsA.push_back(unitA(1, false, {})); },
         {}},
        {"present byte 2 counts as set", [&](PanelDefectResult& r) { r.unitsA[0].header.present = 2; }, {}},
        {"unit index outside the slots",
         [&](PanelDefectResult& r) {
             r.unitsA.push_back(unitA(2, true, {d}));
             // An index outside the slots is reported even when the unit has no defects, unlike a
             // unit that is not marked present, which raises an issue only if defects are lost.
             r.unitsA.push_back(unitA(-1, true, {}));
         },
         {{false, "unitsA[1].header.index", "unit index outside the unit slots", 1},
          {false, "unitsA[2].header.index", "unit index outside the unit slots", 0}}},
        {"slot given again by a later unit",
         [&](PanelDefectResult& r) { r.unitsA.push_back(unitA(0, true, {d})); },
         {{false, "unitsA[0].header.index", "unit slot given again by a later unit", 4}}},
        {"second B list",
         [&](PanelDefectResult& r) {
             r.unitsA[0].groups[0].moreDefectsB = {defectIn<DefectRecordB>(1, {0, 0, 1, 1})};
         },
         {{false, "unitsA[0].groups[0].moreDefectsB", "second B list of a group (never collected)", 1}}},
        {"type codes without a bucket",
         [&](PanelDefectResult& r) {
             r.unitsA[0].groups[0].defectsB[0].type = -1;
             r.unitsB[0].defectsF[0].type = 43;
             // Type 42 is the last one with a bucket, so it raises no issue. Of the three panel
             // defects at positions 0 to 2, only the one with 1000 is named.
             r.panelDefects.push_back(panelDefect(42, {0, 0, 1, 1}));
             r.panelDefects.push_back(panelDefect(1000, {0, 0, 1, 1}));
         },
         {{false, "unitsA[0].groups[0].defectsB[0].type", "type code outside 0 to 42", 1},
          {false, "unitsB[0].defectsF[0].type", "type code outside 0 to 42", 1},
          {false, "panelDefects[2].type", "type code outside 0 to 42", 1}}},
        {"a unit left out is not checked further",
         [&](PanelDefectResult& r) {
             r.unitsA[0].header.present = 0;
             // The bad type lies inside a unit that is already left out. Reporting it as well
             // would count one of the unit's 4 defects twice.
             r.unitsA[0].groups[0].defectsB[0].type = 99;
         },
         {{false, "unitsA[0].header.present", "unit not marked present", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One unit of each kind, every one present, every defect collectable.
        PanelDefectResult r = test::panelResult(3, 1, 1, 1);
        DefectUnitA a = unitA(0, true, {d});
        DefectGroup group;
        group.defectsB = {defectIn<DefectRecordB>(2, {5, 5, 1, 1})};
        group.defectsA = {defectIn<DefectRecordA>(4, {9, 9, 1, 1})};
        // Together with its D and E lists the unit holds four defects, the number expected where
        // the whole unit is lost. Units B and C and the panel add one each, which makes the 7 of
        // the cases without a source.
        a.groups = {group};
        a.defectsE = {defectIn<DefectRecordE>(5, {12, 12, 1, 1})};
        r.unitsA = {a};
        DefectUnitB b;
        b.header = unitHeader(0, true);
        b.defectsF = {defectIn<DefectRecordF>(6, {20, 20, 1, 1})};
        r.unitsB = {b};
        DefectUnitC cu;
        cu.header = unitHeader(0, true);
        cu.defectsG = {defectIn<DefectRecordG>(7, {30, 30, 1, 1})};
        r.unitsC = {cu};
        r.panelDefects = {panelDefect(8, {40, 40, 1, 1})};
        c.change(r);

        const std::vector<Issue> issues = records::check(r);
        // Has to stop on a difference, because the loop below indexes both lists with the same i.
        ASSERT_EQ(issues.size(), c.issues.size());
        for (std::size_t i = 0; i < issues.size(); ++i) {
            EXPECT_EQ(issues[i].refused, c.issues[i].refused) << i;
            EXPECT_EQ(issues[i].field, c.issues[i].field) << i;
            EXPECT_EQ(issues[i].reason, c.issues[i].reason) << i;
            EXPECT_EQ(issues[i].defects, c.issues[i].defects) << i;
            // rfind with position 0 tests for a prefix, so the message may go on after the field
            // and the reason.
            EXPECT_EQ(issues[i].message().rfind(c.issues[i].field + ": " + c.issues[i].reason, 0), 0u);
        }
        expectQuerierAgrees(r, issues);
        // Looking at the first issue is enough here: the case with refusals lists nothing before
        // them. encode() must throw with that first issue.
        if (!issues.empty() && issues.front().refused) {
            try {
                records::encode(r);
                FAIL() << "encoded a refused record";
            } catch (const records::EncodeError& e) {
                EXPECT_EQ(e.field(), issues.front().field);
                EXPECT_EQ(e.reason().rfind(issues.front().reason, 0), 0u);
            }
        } else {
            // Starts with one entry, so the expected size is one more than the number of issues;
            // an encode() that cleared the list would fail.
            std::vector<Issue> dropped = {{}};  // appended to
            records::encode(r, &dropped);
            EXPECT_EQ(dropped.size(), issues.size() + 1);
        }
    }
}

TEST(RecordsCheck, ClassifyAndLearnRulesAgreeWithTheirCollectors)
{
    ClassifyResult camera;
    camera.cameraId = 2;
    camera.resultState = 4;
    camera.productScores = {{"PX", "TOP", {0.9f}, {}}};
    const std::vector<Issue> issues = records::check(camera);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].field, "resultState");
    EXPECT_EQ(issues[0].reason, "camera state not usable");
    // The issue does not stop encode(). The collector accepts the record but ends up without a
    // valid image info, which is the loss check() announced.
    EXPECT_FALSE(PCBClassifyCollectorImpl(std::vector<cv::Mat>{records::encode(camera)}).imageInfo.valid);
    // The same camera with a usable state is the counter-check: no issue, and the collector's info
    // becomes valid.
    camera.resultState = 1;
    EXPECT_TRUE(records::check(camera).empty());
    EXPECT_TRUE(PCBClassifyCollectorImpl(std::vector<cv::Mat>{records::encode(camera)}).imageInfo.valid);

    const devkit::StageOneRun run = devkit::generateStageOneRun();
    std::vector<cv::Mat> inputs;
    for (std::size_t i = 0; i < run.cameras.size(); ++i) {
        inputs.push_back(records::encode(run.cameras[i], run.results[i]));
        EXPECT_TRUE(records::check(records::decodeLearnRecord(inputs.back())).empty());
    }
    // Establishes that the run is collected as it stands, so the failure below can come only from
    // the record added after it.
    EXPECT_TRUE(PCBLearnCollectorImpl(inputs).stageOneCollected);
    LearnRecord noStage;
    noStage.stage = 0;
    noStage.camera = run.cameras[0];
    std::vector<Issue> dropped;
    inputs.push_back(records::encode(noStage, &dropped));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].field, "stage");
    EXPECT_EQ(dropped[0].reason, "record of no stage");
    // A single record of no stage spoils the whole collection, although the stage 1 records before
    // it are unchanged.
    EXPECT_FALSE(PCBLearnCollectorImpl(inputs).stageOneCollected);
}

TEST(RecordsEncode, RefusesWhatTheEncodingCannotHold)
{
    const devkit::StageTwoRun run = devkit::generateStageTwoRun();
    StageTwoResult result = run.results[0];
    // A matrix of three dimensions has no single row and column count to write, so encode() must
    // refuse it and name the field.
    const int sizes[] = {2, 3, 4};
    result.laminateHist1D = cv::Mat(3, sizes, CV_32FC1, cv::Scalar(1));
    try {
        records::encode(run.cameras[0], result);
        FAIL() << "a matrix of three dimensions was encoded";
    } catch (const records::EncodeError& e) {
        EXPECT_EQ(e.field(), "laminateHist1D");
    }
}

}  // namespace
}  // namespace corvane
