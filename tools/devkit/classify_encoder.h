// Encoders of classification records, the mirror of the library's decoders.
#ifndef CORVANE_DEVKIT_CLASSIFY_ENCODER_H
#define CORVANE_DEVKIT_CLASSIFY_ENCODER_H

#include "classify/classify_records.h"

#include <cstdint>
#include <vector>

namespace corvane::devkit {

std::size_t encodedSize(const ProductScore& score);
std::size_t encodedSize(const ClassifyResult& result);

void encodeProductScore(ByteWriter& writer, const ProductScore& score);
// reservedByte fills the byte after cameraId that readers skip.
void encodeClassifyResult(ByteWriter& writer, const ClassifyResult& result, std::uint8_t reservedByte = 0);

// The encoded record as plain bytes, and in a square record matrix.
std::vector<std::uint8_t> classifyRecordBytes(const ClassifyResult& result);
cv::Mat classifyRecordMatrix(const ClassifyResult& result);

// Reads an encoded PCBImageInfo, as consumers of the serialized answer do.
void decodePCBImageInfo(ByteReader& reader, PCBImageInfo& info);

// A sample board of four cameras: a clear winner scored by two cameras, a
// rotated candidate, and a camera whose state makes it unusable.
std::vector<ClassifyResult> sampleClassifyBoard();

}  // namespace corvane::devkit

#endif  // CORVANE_DEVKIT_CLASSIFY_ENCODER_H
