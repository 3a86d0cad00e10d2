// Encoding of classification records, through their record descriptions.
#ifndef CORVANE_DEVKIT_CLASSIFY_ENCODER_H
#define CORVANE_DEVKIT_CLASSIFY_ENCODER_H

#include "classify/classify_records.h"
#include "devkit/record_encoder.h"

#include <cstdint>
#include <vector>

namespace corvane::devkit {

// reservedByte fills the byte after cameraId that readers skip.
inline void encodeClassifyResult(ByteWriter& writer, const ClassifyResult& result, std::uint8_t reservedByte = 0)
{
    encodeRecord(writer, result, reservedByte);
}

// The encoded record as plain bytes, and in a square record matrix, by
// records::encode.
std::vector<std::uint8_t> classifyRecordBytes(const ClassifyResult& result);
cv::Mat classifyRecordMatrix(const ClassifyResult& result);

// Reads an encoded PCBImageInfo, as consumers of the serialized answer do.
inline void decodePCBImageInfo(ByteReader& reader, PCBImageInfo& info) { decodeRecord(reader, info); }

// A sample board of four cameras: a clear winner scored by two cameras, a
// rotated candidate, and a camera whose state makes it unusable.
std::vector<ClassifyResult> sampleClassifyBoard();

}  // namespace corvane::devkit

#endif  // CORVANE_DEVKIT_CLASSIFY_ENCODER_H
