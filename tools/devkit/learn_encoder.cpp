/*
 * Puts a stage value, a camera and at most one stage body into a LearnRecord and encodes it as
 * bytes or as a matrix. The byte functions that take a stage result go through bytesOf, which
 * chooses the encoder by the padding value. Matrices of stage results are encoded straight from
 * camera and result.
 */
#include "devkit/learn_encoder.h"

#include <type_traits>

namespace corvane::devkit {
namespace {

// The stage is taken unchecked and the bodies stay at their defaults, so records with unknown
// stage values can be built too.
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
    // Each branch sets the stage value together with its body member, so the two cannot disagree.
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

// The bytes of a record as records::encode writes it, or with padding bytes
// of the given value, which only the library's writer archive can set.
template <class Result>
std::vector<std::uint8_t> bytesOf(const CameraInfo& camera, const Result& result, std::uint8_t padding)
{
    const LearnRecord record = recordOf(camera, result);
    // Zero selects records::encode and does not reach the archive as a padding value; 1 to 255 go
    // to recordBytes.
    if (padding != 0) return recordBytes(record, padding);
    return recordPrefix(records::encode(record), records::encodedSize(record));
}

}  // namespace

std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageOneResult& result)
{
    // Stage one offers no padding parameter, so its bytes come from records::encode.
    return bytesOf(camera, result, 0);
}

std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageTwoResult& result,
                                           std::uint8_t padding)
{
    return bytesOf(camera, result, padding);
}

std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageThreeResult& result,
                                           std::uint8_t padding)
{
    return bytesOf(camera, result, padding);
}

std::vector<std::uint8_t> learnRecordBytes(std::uint32_t stage, const CameraInfo& camera)
{
    const LearnRecord record = recordOf(stage, camera);
    return recordPrefix(records::encode(record), records::encodedSize(record));
}

cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageOneResult& result)
{
    return records::encode(camera, result);
}

cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageTwoResult& result)
{
    return records::encode(camera, result);
}

cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageThreeResult& result)
{
    return records::encode(camera, result);
}

cv::Mat learnRecordMatrix(std::uint32_t stage, const CameraInfo& camera) { return records::encode(recordOf(stage, camera)); }

}  // namespace corvane::devkit
