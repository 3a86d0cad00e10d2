// Every devkit sample encodes to the same bytes through the devkit encoders
// and through the record descriptions.
#include "devkit/classify_encoder.h"
#include "devkit/defect_encoder.h"
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Wraps one stage result in a LearnRecord and encodes it through the record description. The type
// of result picks the one member that is filled, and the other two stay as LearnRecord makes them.
// The stage number is not derived from that type, so the caller has to pair them, as in kStageTwo
// with a StageTwoResult.
template <class Record>
Bytes learnBytes(const CameraInfo& camera, std::uint32_t stage, const Record& result, std::uint8_t fill)
{
    LearnRecord record;
    record.stage = stage;
    record.camera = camera;
    if constexpr (std::is_same_v<Record, StageOneResult>) record.stageOne = result;
    if constexpr (std::is_same_v<Record, StageTwoResult>) record.stageTwo = result;
    if constexpr (std::is_same_v<Record, StageThreeResult>) record.stageThree = result;
    return recordBytes(record, fill);
}

TEST(EncoderEquivalence, DevkitSamplesEncodeAlike)
{
    for (const ClassifyResult& r : devkit::sampleClassifyBoard()) {
        EXPECT_EQ(devkit::classifyRecordBytes(r), recordBytes(r));
    }
    for (const std::uint32_t seed : {1u, 7u, 42u}) {
        devkit::PanelShape shape;
        for (const PanelDefectResult& r : devkit::generatePanel(seed, shape)) {
            EXPECT_EQ(devkit::panelRecordBytes(r), recordBytes(r)) << seed;
        }
    }
    for (const PanelDefectResult& r : devkit::samplePanel()) EXPECT_EQ(devkit::panelRecordBytes(r), recordBytes(r));
    // With fill 0, a byte that one encoder fills and the other sets to zero would still compare
    // equal; the 0xA5 pass tells them apart. The stage one encoder is called without a fill, so
    // its expected bytes use 0 in both passes.
    for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xA5}}) {
        const devkit::StageOneRun one = devkit::generateStageOneRun();
        for (std::size_t i = 0; i < one.results.size(); ++i) {
            EXPECT_EQ(devkit::learnRecordBytes(one.cameras[i], one.results[i]),
                      learnBytes(one.cameras[i], kStageOne, one.results[i], 0));
        }
        const devkit::StageTwoRun two = devkit::generateStageTwoRun();
        for (std::size_t i = 0; i < two.results.size(); ++i) {
            EXPECT_EQ(devkit::learnRecordBytes(two.cameras[i], two.results[i], fill),
                      learnBytes(two.cameras[i], kStageTwo, two.results[i], fill));
        }
        const devkit::StageThreeRun three = devkit::generateStageThreeRun();
        for (std::size_t i = 0; i < three.results.size(); ++i) {
            EXPECT_EQ(devkit::learnRecordBytes(three.cameras[i], three.results[i], fill),
                      learnBytes(three.cameras[i], kStageThree, three.results[i], fill));
        }
    }
    // No stage result is set here: the devkit overload takes just the stage number and the camera,
    // and both sides must agree on such a record too.
    LearnRecord none;
    none.stage = 9;
    none.camera.folderName = "P1";
    EXPECT_EQ(devkit::learnRecordBytes(9, none.camera), recordBytes(none));
}

}  // namespace
}  // namespace corvane
