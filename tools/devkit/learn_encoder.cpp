#include "devkit/learn_encoder.h"

namespace corvane::devkit {
namespace {

LearnRecord recordOf(std::uint32_t stage, const CameraInfo& camera)
{
    LearnRecord record;
    record.stage = stage;
    record.camera = camera;
    return record;
}

LearnRecord recordOf(const CameraInfo& camera, const StageOneResult& result)
{
    LearnRecord record = recordOf(kStageOne, camera);
    record.stageOne = result;
    return record;
}

LearnRecord recordOf(const CameraInfo& camera, const StageTwoResult& result)
{
    LearnRecord record = recordOf(kStageTwo, camera);
    record.stageTwo = result;
    return record;
}

LearnRecord recordOf(const CameraInfo& camera, const StageThreeResult& result)
{
    LearnRecord record = recordOf(kStageThree, camera);
    record.stageThree = result;
    return record;
}

}  // namespace

std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageOneResult& result)
{
    return recordBytes(recordOf(camera, result));
}

std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageTwoResult& result,
                                           std::uint8_t padding)
{
    return recordBytes(recordOf(camera, result), padding);
}

std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageThreeResult& result,
                                           std::uint8_t padding)
{
    return recordBytes(recordOf(camera, result), padding);
}

std::vector<std::uint8_t> learnRecordBytes(std::uint32_t stage, const CameraInfo& camera)
{
    return recordBytes(recordOf(stage, camera));
}

cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageOneResult& result)
{
    return recordMatrix(recordOf(camera, result));
}

cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageTwoResult& result)
{
    return recordMatrix(recordOf(camera, result));
}

cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageThreeResult& result)
{
    return recordMatrix(recordOf(camera, result));
}

cv::Mat learnRecordMatrix(std::uint32_t stage, const CameraInfo& camera) { return recordMatrix(recordOf(stage, camera)); }

}  // namespace corvane::devkit
