// Classification records: the per-camera input record and the encoding of
// the public answer, PCBImageInfo.
#ifndef CORVANE_CLASSIFY_CLASSIFY_RECORDS_H
#define CORVANE_CLASSIFY_CLASSIFY_RECORDS_H

#include "corvane/collect.h"
#include "corvane/records.h"
#include "foundation/byte_codec.h"
#include "foundation/record_fields.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// The records are the public ones of corvane/records.h.
using records::ClassifyResult;
using records::ProductScore;

// The one resultState of a camera whose scores count; the scores of every
// other camera are left out, in the words the tool shows.
constexpr std::int32_t kResultStateUsable = 1;
constexpr const char* kRuleStateNotUsable = "camera state not usable";

// Descriptions of the public records, in their namespace, where every
// archive finds them by argument-dependent lookup.
namespace records {

template <class A>
void fields(A& a, ProductScore& s)
{
    a.text(s.productName, "productName");
    a.text(s.productSubName, "productSubName");
    a.numbers(s.scores, "scores");
    a.numbers(s.rotatedScores, "rotatedScores");
}

template <class A>
void fields(A& a, ClassifyResult& r)
{
    a.i32(r.cameraId, "cameraId");
    a.spare("reservedByte");
    a.i32(r.resultState, "resultState");
    a.text(r.resultText, "resultText");
    a.i32(r.resultParam1, "resultParam1");
    a.i32(r.resultParam2, "resultParam2");
    a.list(r.productScores, "productScores");
}

}  // namespace records
}  // namespace corvane

// The serialized classification answer.
template <class A>
void fields(A& a, PCBImageInfo& info)
{
    a.flag(info.valid, "valid");
    a.text(info.productName, "productName");
    a.text(info.productSubName, "productSubName");
    a.f32(info.confidence, "confidence");
    a.flag(info.rotate, "rotate");
    a.text(info.reservedText, "reservedText");
    a.i32(info.reservedValue1, "reservedValue1");
    a.i32(info.reservedValue2, "reservedValue2");
}

namespace corvane {

inline void decodeClassifyResult(ByteReader& reader, ClassifyResult& result) { decodeRecord(reader, result); }

std::size_t encodedSize(const PCBImageInfo& info);
void encodePCBImageInfo(ByteWriter& writer, const PCBImageInfo& info);
// The square record matrix that holds an encoded PCBImageInfo.
cv::Mat encodeToMatrix(const PCBImageInfo& info);

}  // namespace corvane

#endif  // CORVANE_CLASSIFY_CLASSIFY_RECORDS_H
