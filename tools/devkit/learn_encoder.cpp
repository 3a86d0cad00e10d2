#include "devkit/learn_encoder.h"

#include <type_traits>

namespace corvane::devkit {
namespace {

LearnRecord recordOf(std::uint32_t stage, const CameraInfo& camera)
{
    LearnRecord record;
    record.stage = stage;
    record.camera = camera;
    return record;
}

// The record of one stage result: its stage value, the camera, the body.
template <class Result>
LearnRecord recordOf(const CameraInfo& camera, const Result& result)
{
    LearnRecord record;
    record.camera = camera;
    if constexpr (std::is_same<Result, StageOneResult>::value) {
        record.stage = kStageOne;
        record.stageOne = result;
    } else if constexpr (std::is_same<Result, StageTwoResult>::value) {
        record.stage = kStageTwo;
        record.stageTwo = result;
    } else {
        record.stage = kStageThree;
        record.stageThree = result;
    }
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
