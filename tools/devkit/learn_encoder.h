// Encoding of learn stage records by records::encode. The padding bytes
// inside blocks may be written with a given value instead, so tests can show
// that readers ignore them.
#ifndef CORVANE_DEVKIT_LEARN_ENCODER_H
#define CORVANE_DEVKIT_LEARN_ENCODER_H

#include "devkit/record_encoder.h"
#include "learn/learn_records.h"

#include <cstdint>
#include <vector>

namespace corvane::devkit {

// A whole record (stage value, camera, body) as plain bytes.
std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageOneResult& result);
std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageTwoResult& result,
                                           std::uint8_t padding = 0);
std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageThreeResult& result,
                                           std::uint8_t padding = 0);
// A record with any stage value and only its camera behind it.
std::vector<std::uint8_t> learnRecordBytes(std::uint32_t stage, const CameraInfo& camera);

// The same records in square record matrices.
cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageOneResult& result);
cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageTwoResult& result);
cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageThreeResult& result);
cv::Mat learnRecordMatrix(std::uint32_t stage, const CameraInfo& camera);

}  // namespace corvane::devkit

#endif  // CORVANE_DEVKIT_LEARN_ENCODER_H
