// Classification records: the per-camera input record and the encoding of
// the public answer, PCBImageInfo.
#ifndef CORVANE_CLASSIFY_CLASSIFY_RECORDS_H
#define CORVANE_CLASSIFY_CLASSIFY_RECORDS_H

#include "corvane/collect.h"
#include "foundation/byte_codec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// One product as scored by one camera, as the board lies and rotated.
struct ProductScore {
    std::string productName;
    std::string productSubName;
    std::vector<float> scores;
    std::vector<float> rotatedScores;
};

// Smallest encoding of a ProductScore: two empty strings, two empty lists.
constexpr std::size_t kMinProductScoreBytes = 8 + 8 + 4 + 4;

// The classification record of one camera.
struct ClassifyResult {
    std::int32_t cameraId = 0;
    std::int32_t resultState = 0;
    std::string resultText;
    std::int32_t resultParam1 = 0;
    std::int32_t resultParam2 = 0;
    std::vector<ProductScore> productScores;
};

void decodeProductScore(ByteReader& reader, ProductScore& score);
void decodeClassifyResult(ByteReader& reader, ClassifyResult& result);

std::size_t encodedSize(const PCBImageInfo& info);
void encodePCBImageInfo(ByteWriter& writer, const PCBImageInfo& info);
// The square record matrix that holds an encoded PCBImageInfo.
cv::Mat encodeToMatrix(const PCBImageInfo& info);

}  // namespace corvane

#endif  // CORVANE_CLASSIFY_CLASSIFY_RECORDS_H
