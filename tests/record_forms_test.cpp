#include "record_forms.h"

#include "devkit/classify_encoder.h"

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
    std::mt19937 random(7);
    for (int n = 0; n < 20; ++n) {
        ClassifyResult result;
        result.cameraId = static_cast<std::int32_t>(random());
        result.resultState = static_cast<std::int32_t>(random() % 4);
        result.resultText = n % 3 == 0 ? std::string("\xB2\xE2\xCA\xD4", 4) : "ok";
        for (std::uint32_t e = random() % 4; e > 0; --e) {
            ProductScore score{"P" + std::to_string(random() % 100), n % 2 ? "TOP" : "", {}, {}};
            for (std::uint32_t k = random() % 5; k > 0; --k) {
                const std::uint32_t bits = random();
                float v = 0;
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
    const PCBImageInfo infos[] = {PCBImageInfo{}, PCBImageInfo{true, "PX", "TOP", 0.875f, false, "r", -1, 7},
                                  PCBImageInfo{false, std::string("\xFF\x00", 2), "", -0.0f, true, "", 0, 0}};
    for (const PCBImageInfo& info : infos) {
        Bytes bytes(encodedSize(info));
        ByteWriter writer(bytes.data(), bytes.data() + bytes.size());
        encodePCBImageInfo(writer, info);
        samples.push_back(bytes);
    }
    return samples;
}

std::map<std::string, std::vector<Bytes>> samplesByKind()
{
    return {{"classify", classifySamples()}, {"imageinfo", imageInfoSamples()}};
}

TEST(RecordForms, EncodeAfterDecodeGivesTheSameBytesForEveryKind)
{
    const auto samples = samplesByKind();
    for (const RecordKind& kind : recordKinds()) {
        const auto found = samples.find(kind.name);
        ASSERT_NE(found, samples.end()) << "no samples for " << kind.name;
        for (const Bytes& bytes : found->second) {
            ByteReader reader(bytes.data(), bytes.data() + bytes.size());
            const Json form = kind.decode(reader);
            EXPECT_EQ(reader.remaining(), 0u) << kind.name;
            const Bytes again = kind.encode(Json::parse(form.dump()));
            EXPECT_EQ(again, bytes) << kind.name << ": " << form.dump();
            ByteReader second(again.data(), again.data() + again.size());
            EXPECT_EQ(kind.decode(second), form) << kind.name;
        }
    }
}

TEST(RecordForms, MissingMembersTakeTheRecordDefaults)
{
    const Bytes bytes = findRecordKind("classify")->encode(Json::object());
    EXPECT_EQ(bytes, devkit::classifyRecordBytes(ClassifyResult{}));
}

TEST(RecordForms, BadFormsNameTheMember)
{
    struct Case {
        const char* form;
        const char* message;
    };
    const Case cases[] = {
        {R"({"cameraId": 1, "colour": 2})", "unknown keys: $.colour"},
        {R"({"productScores": [{"scores": [1, "x"]}]})", "$.productScores[0].scores[1]: expected a number"},
        {R"({"cameraId": 4294967296})", "$.cameraId: expected an integer that fits its field"},
        {R"({"resultText": {"hex": "4g"}})", "$.resultText.hex: not a hex digit"},
        {R"({"productScores": {}})", "$.productScores: expected an array"},
    };
    for (const Case& c : cases) {
        try {
            findRecordKind("classify")->encode(Json::parse(c.form));
            ADD_FAILURE() << c.form;
        } catch (const JsonFormError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(RecordForms, FloatsShowTheirShortestDecimal)
{
    EXPECT_EQ(floatToJson(0.9f).dump(), "0.9");
    EXPECT_EQ(static_cast<float>(floatToJson(-7.038531e-26f).get<double>()), -7.038531e-26f);
    EXPECT_EQ(floatToJson(std::numeric_limits<float>::quiet_NaN()), "NaN");
    std::uint32_t bits = 0xFFA00001u;
    float payload = 0;
    std::memcpy(&payload, &bits, 4);
    EXPECT_EQ(floatToJson(payload), "NaN(0xffa00001)");
    EXPECT_EQ(doubleToJson(-INFINITY), "-Infinity");
}

}  // namespace
}  // namespace corvane::cli
