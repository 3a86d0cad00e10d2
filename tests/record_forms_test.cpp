/*
 * Checks the conversion between record bytes and their JSON forms for the kinds that recordKinds()
 * lists. Sample builders supply encoded records for each kind, and the main test takes them
 * through decoding, printed text, parsing and encoding, expecting identical bytes. The other tests
 * cover what a plain round trip cannot show: defaults for missing members, the wording and path of
 * errors, and members that are displayed but not read back. Some samples are patched after
 * encoding, at offsets computed from the record layout, to hold values the encoder would not write
 * by itself.
 */
#include "record_forms.h"

#include "devkit/classify_encoder.h"
#include "devkit/defect_encoder.h"
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace corvane::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Classification records with random names (some not UTF-8), scores
// (some non-finite) and reserved bytes.
std::vector<Bytes> classifySamples()
{
    std::vector<Bytes> samples;
    for (const ClassifyResult& camera : devkit::sampleClassifyBoard()) samples.push_back(devkit::classifyRecordBytes(camera));
    // The fixed seed repeats the same samples on every run. Raw draws reduced with % also keep
    // them equal across standard libraries, which the standard distributions would not promise.
    std::mt19937 random(7);
    for (int n = 0; n < 20; ++n) {
        ClassifyResult result;
        result.cameraId = static_cast<std::int32_t>(random());
        result.resultState = static_cast<std::int32_t>(random() % 4);
        // 0xB2 cannot start a UTF-8 character, so this text cannot be held as an ordinary JSON
        // string.
        result.resultText = n % 3 == 0 ? std::string("\xB2\xE2\xCA\xD4", 4) : "ok";
        // The draw happens once, in the initialiser, and gives 0 to 3 entries, so empty lists
        // occur as well.
        for (std::uint32_t e = random() % 4; e > 0; --e) {
            ProductScore score{"P" + std::to_string(random() % 100), n % 2 ? "TOP" : "", {}, {}};
            for (std::uint32_t k = random() % 5; k > 0; --k) {
                const std::uint32_t bits = random();
                float v = 0;
                // Copying the bits reaches NaNs, infinities and subnormals; converting the integer
                // to float would give ordinary numbers only.
                std::memcpy(&v, &bits, 4);
                score.scores.push_back(v);  // any bits, NaN payloads included
            }
            score.rotatedScores.push_back(n == 5 ? INFINITY : static_cast<float>(random() % 1000) / 1000.0f);
            result.productScores.push_back(score);
        }
        Bytes bytes = devkit::classifyRecordBytes(result);
        bytes[4] = static_cast<std::uint8_t>(random());  // the reserved byte survives too
        samples.push_back(bytes);
    }
    return samples;
}

std::vector<Bytes> imageInfoSamples()
{
    std::vector<Bytes> samples;
    // The last entry carries a name with a zero byte, which needs its length of 2 spelled out, and
    // a negative zero, whose sign only a comparison of bytes can check.
    const PCBImageInfo infos[] = {PCBImageInfo{}, PCBImageInfo{true, "PX", "TOP", 0.875f, false, "r", -1, 7},
                                  PCBImageInfo{false, std::string("\xFF\x00", 2), "", -0.0f, true, "", 0, 0}};
    for (const PCBImageInfo& info : infos) {
        // The buffer has exactly the measured size, so encodedSize and encodePCBImageInfo have to
        // agree.
        Bytes bytes(encodedSize(info));
        ByteWriter writer(bytes.data(), bytes.data() + bytes.size());
        encodePCBImageInfo(writer, info);
        samples.push_back(bytes);
    }
    return samples;
}

// Generated panels, plus carried bytes and values that a form must keep:
// header padding and payload, NaN payloads, extreme counts and codes.
std::vector<Bytes> defectSamples()
{
    std::vector<Bytes> samples;
    for (const PanelDefectResult& result : devkit::samplePanel()) samples.push_back(devkit::panelRecordBytes(result));
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        for (const PanelDefectResult& result : devkit::generatePanel(seed)) {
            samples.push_back(devkit::panelRecordBytes(result));
        }
    }
    PanelDefectResult odd;
    odd.sourceId = -5;
    // 18446744073709551615 has no exact double, so a form that passed counts through floating
    // point would change it. It also contradicts the single unit in the list, and the form must
    // keep both as they are.
    odd.unitCountB = std::numeric_limits<std::uint64_t>::max();
    DefectUnitB unit;
    unit.header = devkit::unitHeader(3, true);
    // Neither 0 nor 1, so a form that reduced this byte to true or false would lose it.
    unit.header.present = 0xFE;
    unit.header.padding1[1] = 0x7F;
    unit.header.padding2[3] = 0x01;
    unit.header.trailer[31] = 0xEE;
    unit.header.transforms[2][5] = std::nan("7");
    DefectRecordF f = devkit::defectIn<DefectRecordF>(-1, {-1e30f, 0, -0.0f, INFINITY});
    f.value = std::numeric_limits<std::int64_t>::min();
    // A NaN, a negative zero and a subnormal, since 1e-310 is below the smallest normal double of
    // about 2.2e-308.
    f.values = {std::nan("1"), -0.0, 1e-310};
    unit.defectsF.push_back(f);
    odd.unitsB.push_back(unit);
    // An empty group and codes outside 0 to 42 must survive, because the form describes the record
    // and does not judge it.
    odd.mergeSettings.priorityList = {{}, {-1, 43}};
    odd.resultValue = -INFINITY;
    samples.push_back(devkit::uncheckedRecordBytes(odd));  // the querier refuses its unit count
    samples.push_back(devkit::panelRecordBytes(PanelDefectResult{}));
    return samples;
}

// Byte offset of the conductor histogram's matrix header in a stage-two
// record of that camera and result.
std::size_t conductorHeaderAt(const CameraInfo& camera, const StageTwoResult& result)
{
    // The cast measures the LearnStageBase part alone instead of the whole stage-two result. The
    // constants tie this sum to the record layout: a field added or resized ahead of the conductor
    // histogram has to be reflected here, or the patches made at this offset land on other bytes.
    return 4 + devkit::encodedSize(camera) + devkit::encodedSize(static_cast<const LearnStageBase&>(result)) + 148;
}

void putI32(Bytes& bytes, std::size_t at, std::int32_t value)
{
    // Overwrites four bytes in place, so the length stays the same and the caller must make sure
    // that at + 4 is within the vector. Going through ByteWriter gives the patch the byte order of
    // the rest of the record.
    ByteWriter writer(bytes.data() + at, bytes.data() + at + 4);
    writer.writeI32(value);
}

// Generated runs of every stage, with and without padding bytes, records of
// no stage, and histogram matrices of every depth, empty ones with a size,
// and a type code with bits that OpenCV drops.
std::vector<Bytes> learnSamples()
{
    std::vector<Bytes> samples;
    const devkit::LearnRunOptions options{5, 3, std::string("PX\xB2\xE2", 4), "TOP"};
    const devkit::StageOneRun one = devkit::generateStageOneRun(options);
    const devkit::StageTwoRun two = devkit::generateStageTwoRun(options);
    const devkit::StageThreeRun three = devkit::generateStageThreeRun(options);
    // One index serves all three runs, which relies on equal options giving equal numbers of
    // cameras. The first camera gets zero padding and the later ones a visible pattern.
    for (std::size_t i = 0; i < one.cameras.size(); ++i) {
        samples.push_back(devkit::learnRecordBytes(one.cameras[i], one.results[i]));
        samples.push_back(devkit::learnRecordBytes(two.cameras[i], two.results[i], i == 0 ? 0 : 0xA5));
        samples.push_back(devkit::learnRecordBytes(three.cameras[i], three.results[i], i == 0 ? 0 : 0x5A));
    }
    samples.push_back(devkit::learnRecordBytes(7, two.cameras[0]));
    samples.push_back(devkit::learnRecordBytes(0, CameraInfo{}));

    const CameraInfo& camera = two.cameras[1];
    StageTwoResult result = two.results[1];
    // One entry for each of OpenCV's eight depths, with channel counts from 1 to 4 among them.
    const int types[] = {CV_8UC1, CV_8SC2, CV_16UC1, CV_16SC3, CV_32SC1, CV_32FC4, CV_64FC1, CV_16FC1};
    for (const int type : types) {
        // The same result is refilled on each pass; that is fine because its bytes are taken
        // before the next one begins.
        result.conductorHist1D.create(3, 2, type);
        cv::randu(result.conductorHist1D, cv::Scalar::all(0), cv::Scalar::all(100));
        result.laminateHist1D = cv::Mat(1, 4, CV_32FC1, cv::Scalar(std::nanf("3")));
        samples.push_back(devkit::learnRecordBytes(camera, result));
    }
    result.conductorHist1D = cv::Mat();
    Bytes sized = devkit::learnRecordBytes(camera, result);
    // The header offset depends on the camera and the base part only, so emptying the histogram
    // does not move it.
    const std::size_t at = conductorHeaderAt(camera, result);
    putI32(sized, at, 0x10000 | CV_32FC1);  // high bits of the type code
    // A width of 0 means 0 x 256 = 0 elements, so the height can change without any data having to
    // follow. The form must still carry the 256.
    putI32(sized, at + 8, 256);               // width 0, height 256
    samples.push_back(sized);
    return samples;
}

std::map<std::string, std::vector<Bytes>> samplesByKind()
{
    // The keys have to match the names in recordKinds(), by which the round-trip test looks them
    // up.
    return {{"classify", classifySamples()},
            {"imageinfo", imageInfoSamples()},
            {"defects", defectSamples()},
            {"learn", learnSamples()}};
}

TEST(RecordForms, EncodeAfterDecodeGivesTheSameBytesForEveryKind)
{
    const auto samples = samplesByKind();
    for (const RecordKind& kind : recordKinds()) {
        const auto found = samples.find(kind.name);
        // A kind added to recordKinds() without samples stops here instead of going untested.
        ASSERT_NE(found, samples.end()) << "no samples for " << kind.name;
        for (const Bytes& bytes : found->second) {
            ByteReader reader(bytes.data(), bytes.data() + bytes.size());
            const Json form = kind.decode(reader);
            EXPECT_EQ(reader.remaining(), 0u) << kind.name;
            // Through the text the tool prints.
            const Bytes again = kind.encode(Json::parse(formatJson(form)));
            // Comparing bytes is the strict check; it also sees differences such as the sign of a
            // zero, which number comparison ignores.
            EXPECT_EQ(again, bytes) << kind.name << ": " << form.dump();
            ByteReader second(again.data(), again.data() + again.size());
            // Non-finite values are text in a form, such as "NaN", so two forms holding them can
            // still compare equal.
            EXPECT_EQ(kind.decode(second), form) << kind.name;
        }
    }
}

TEST(RecordForms, MissingMembersTakeTheRecordDefaults)
{
    struct Case {
        const char* kind;
        const char* form;
        Bytes expected;
    };
    // The expected bytes come from default-constructed structs. A learn form without a stage
    // stands for stage 0 with an empty camera, and a stage given without a body, as in the last
    // case, still gets that stage's default body.
    const Case cases[] = {
        {"classify", "{}", devkit::classifyRecordBytes(ClassifyResult{})},
        {"defects", "{}", devkit::panelRecordBytes(PanelDefectResult{})},
        {"learn", "{}", devkit::learnRecordBytes(0, CameraInfo{})},
        {"learn", R"({"stage": 1, "body": {}})", devkit::learnRecordBytes(CameraInfo{}, StageOneResult{})},
        {"learn", R"({"stage": 2, "body": {}})", devkit::learnRecordBytes(CameraInfo{}, StageTwoResult{})},
        {"learn", R"({"stage": 3})", devkit::learnRecordBytes(CameraInfo{}, StageThreeResult{})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findRecordKind(c.kind)->encode(Json::parse(c.form)), c.expected) << c.kind << " " << c.form;
    }
}

TEST(RecordForms, BadFormsNameTheMember)
{
    struct Case {
        const char* kind;
        const char* form;
        const char* message;
    };
    // Paths start at $ and count elements from 0, so the bare 2 in [[1], 2] is priorityList[1].
    // The numbers sit just or far outside their fields: 4294967296 is 2^32, 1e40 is above the
    // float maximum of about 3.4e38, -1e-50 would round to zero, and 256 is one more than an 8-bit
    // element holds.
    const Case cases[] = {
        {"classify", R"({"cameraId": 1, "colour": 2})", "unknown keys: $.colour"},
        {"classify", R"({"productScores": [{"scores": [1, "x"]}]})", "$.productScores[0].scores[1]: expected a number"},
        {"classify", R"({"cameraId": 4294967296})", "$.cameraId: expected an integer that fits its field"},
        {"classify", R"({"resultText": {"hex": "4g"}})", "$.resultText.hex: not a hex digit"},
        {"classify", R"({"productScores": {}})", "$.productScores: expected an array"},
        {"imageinfo", R"({"confidence": 1e40})", "$.confidence: 1e+40 is too large for a 32-bit float"},
        {"imageinfo", R"({"confidence": -1e-50})", "$.confidence: -1e-50 is too small for a 32-bit float"},
        {"learn", R"({"stage": 2, "body": {"etchSize": {"local": 3.5e38}}})", "$.body.etchSize.local: 3.5e+38 is too"},
        {"defects", R"({"unitsA": [{"header": {"colour": 1}}]})", "unknown keys: $.unitsA[0].header.colour"},
        {"defects", R"({"panelDefects": [{"params": [1, 2]}]})", "$.panelDefects[0].params: expected an array of 3"},
        {"defects", R"({"unitsC": [{"header": {"payload": "00"}}]})", "$.unitsC[0].header.payload: expected 64 bytes"},
        {"defects", R"({"unitsB": [{"header": {"transforms": [[[1, 0, 0]]]}}]})",
         "$.unitsB[0].header.transforms: expected three 2 x 3 matrices"},
        {"defects", R"({"unitsB": [{"header": {"present": 256}}]})", "$.unitsB[0].header.present: expected true, false"},
        {"defects", R"({"mergeSettings": {"priorityList": [[1], 2]}})", "$.mergeSettings.priorityList[1]: expected an array"},
        {"learn", R"({"stage": 7, "body": {}})", "$.body: a record of stage 7 has no body"},
        {"learn", R"({"stage": 2, "body": {"etchSize": {"padding": "00"}}})", "$.body.etchSize.padding: expected 3 bytes"},
        {"learn", R"({"stage": 2, "body": {"laminateHist1D": {"type": 0, "width": 2, "height": 1, "data": [1]}}})",
         "$.body.laminateHist1D.data: expected width x height x channels = 2 x 1 x 1 numbers"},
        {"learn", R"({"stage": 2, "body": {"laminateHist1D": {"type": 0, "width": 1, "height": 1, "data": [256]}}})",
         "$.body.laminateHist1D.data[0]: expected an integer that fits the matrix depth"},
        {"learn", R"({"stage": 2, "body": {"conductorHist1D": {"width": -1}}})",
         "$.body.conductorHist1D: a negative width or height does not decode"},
        {"learn", R"({"stage": 3, "body": {"boardCorner": {"tableToImage": [1, 2, 3, 4, 5, 6]}}})",
         "$.body.boardCorner.tableToImage: expected 2 rows of 3 numbers"},
    };
    for (const Case& c : cases) {
        try {
            findRecordKind(c.kind)->encode(Json::parse(c.form));
            ADD_FAILURE() << c.form;
        } catch (const JsonFormError& e) {
            // Searches for a part of the message, so a case may give only its telling beginning,
            // as the one ending in "is too" does.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Floats at the ends of the 32-bit range still encode: the largest finite
// value, the smallest subnormal, zero of either sign.
TEST(RecordForms, FloatsAtTheEndsOfTheirRangeEncode)
{
    // 1e-45 is the shortest decimal for the smallest subnormal, about 1.4e-45. It must be accepted
    // although it is not exact, unlike a value that would round to zero.
    for (const char* number : {"3.4028235e+38", "-3.4028235e+38", "1e-45", "0.0", "-0.0"}) {
        const Json form = Json::parse(std::string(R"({"confidence": )") + number + "}");
        const Bytes bytes = findRecordKind("imageinfo")->encode(form);
        ByteReader reader(bytes.data(), bytes.data() + bytes.size());
        EXPECT_EQ(findRecordKind("imageinfo")->decode(reader)["confidence"], form["confidence"]) << number;
    }
}

// A histogram shows its size and a summary for people; encoding reads the
// data and takes the summary and type name as they come.
TEST(RecordForms, HistogramSummaryIsShownAndNotRead)
{
    devkit::StageTwoRun run = devkit::generateStageTwoRun();
    StageTwoResult& result = run.results[0];
    // The elements are 0, 0, 9.5 and NaN. The summary counts all 4 but leaves the NaN out of the
    // minimum, maximum and sum, and the peak is given as an index from 0, here 2.
    result.conductorHist1D = cv::Mat(4, 1, CV_32FC1, cv::Scalar(0));
    result.conductorHist1D.at<float>(2, 0) = 9.5f;
    result.conductorHist1D.at<float>(3, 0) = std::nanf("");
    const Bytes bytes = devkit::learnRecordBytes(run.cameras[0], result);
    ByteReader reader(bytes.data(), bytes.data() + bytes.size());
    Json form = findRecordKind("learn")->decode(reader);
    const Json& histogram = form["body"]["conductorHist1D"];
    EXPECT_EQ(histogram["typeName"], "CV_32FC1");
    EXPECT_EQ(histogram["width"], 1);
    EXPECT_EQ(histogram["height"], 4);
    EXPECT_EQ(histogram["summary"], Json::parse(R"({"elements": 4, "min": 0.0, "max": 9.5, "sum": 9.5, "peakAt": 2})"));
    // Both members are replaced with values that contradict the data. Unchanged bytes show that
    // encoding relies on the numeric type, the size and the data instead.
    form["body"]["conductorHist1D"]["summary"] = "anything";
    form["body"]["conductorHist1D"]["typeName"] = "CV_8UC1";
    EXPECT_EQ(findRecordKind("learn")->encode(form), bytes);
}

TEST(RecordForms, PaddingIsShownOnlyWhenNotZero)
{
    const devkit::StageThreeRun run = devkit::generateStageThreeRun();
    const std::pair<std::uint8_t, bool> cases[] = {{0x00, false}, {0x3C, true}};
    for (const auto& [padding, shown] : cases) {
        const Bytes bytes = devkit::learnRecordBytes(run.cameras[0], run.results[0], padding);
        ByteReader reader(bytes.data(), bytes.data() + bytes.size());
        const Json body = findRecordKind("learn")->decode(reader)["body"];
        EXPECT_EQ(body["boardCorner"].contains("padding"), shown);
        EXPECT_EQ(body["refCorner"].contains("padding"), shown);
        if (shown) {
            // Three padding bytes of 0x3C, written as lower-case hex without separators.
            EXPECT_EQ(body["refCorner"]["padding"], "3c3c3c");
        }
    }
}

// A matrix with a negative side is reported like one too large for the
// record: the matrix and the byte after its header.
TEST(RecordForms, RefusedMatrixNamesItsFieldAndOffset)
{
    const devkit::StageTwoRun run = devkit::generateStageTwoRun();
    const CameraInfo& camera = run.cameras[0];
    const StageTwoResult& result = run.results[0];
    const std::size_t conductor = conductorHeaderAt(camera, result);
    // The laminate matrix starts right where the encoded conductor matrix ends, header and data
    // included.
    const std::size_t laminate = conductor + encodedMatrixSize(result.conductorHist1D);
    const std::pair<std::size_t, std::string> cases[] = {
        {conductor, "conductorHist1D"},
        {laminate, "laminateHist1D"},
    };
    for (const auto& [at, field] : cases) {
        // A fresh record for each case: a conductor header spoiled in the first round would
        // otherwise be reported before the laminate one is reached.
        Bytes bytes = devkit::learnRecordBytes(camera, result);
        putI32(bytes, at + 4, 0);
        // 0 x -3 makes 0 elements, so a check of the element count alone would let this header
        // pass; the sign of each side has to be looked at.
        putI32(bytes, at + 8, -3);
        ByteReader reader(bytes.data(), bytes.data() + bytes.size());
        try {
            findRecordKind("learn")->decode(reader);
            ADD_FAILURE() << field;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.field(), field);
            // Type, width and height take 4 bytes each, which puts the reported offset 12 bytes
            // after the start of the header.
            EXPECT_EQ(e.offset(), at + 12);
            EXPECT_EQ(e.reason(), "matrix of 0 x -3 has a negative side");
        }
    }
}

TEST(RecordForms, FloatsShowTheirShortestDecimal)
{
    // As a double, 0.9f is about 0.89999998; the form shows the shortest decimal that reads back
    // as the same float.
    EXPECT_EQ(floatToJson(0.9f).dump(), "0.9");
    EXPECT_EQ(static_cast<float>(floatToJson(-7.038531e-26f).get<double>()), -7.038531e-26f);
    EXPECT_EQ(floatToJson(std::numeric_limits<float>::quiet_NaN()), "NaN");
    // All exponent bits are set and the fraction is not zero, which makes this a NaN other than
    // the usual quiet one. Plain "NaN" would lose its sign and payload, so the text carries the
    // bits.
    std::uint32_t bits = 0xFFA00001u;
    float payload = 0;
    std::memcpy(&payload, &bits, 4);
    EXPECT_EQ(floatToJson(payload), "NaN(0xffa00001)");
    EXPECT_EQ(doubleToJson(-INFINITY), "-Infinity");
}

}  // namespace
}  // namespace corvane::cli
