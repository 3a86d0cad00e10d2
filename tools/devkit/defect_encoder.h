// Encoders of defect results, the mirror of the library's decoders: each
// writes its fields in the order the decoder reads them.
#ifndef CORVANE_DEVKIT_DEFECT_ENCODER_H
#define CORVANE_DEVKIT_DEFECT_ENCODER_H

#include "query/defect_records.h"

#include <cstdint>
#include <vector>

namespace corvane::devkit {

std::size_t encodedSize(const PCBDefectBase& defect);
std::size_t encodedSize(const Series& series);
std::size_t encodedSize(const DefectRecordA& defect);
std::size_t encodedSize(const DefectRecordB& defect);
std::size_t encodedSize(const DefectRecordC& defect);
std::size_t encodedSize(const DefectRecordD& defect);
std::size_t encodedSize(const DefectRecordE& defect);
std::size_t encodedSize(const DefectRecordF& defect);
std::size_t encodedSize(const DefectRecordG& defect);
std::size_t encodedSize(const DefectGroup& group);
std::size_t encodedSize(const UnitHeader& header);
std::size_t encodedSize(const DefectUnitA& unit);
std::size_t encodedSize(const DefectUnitB& unit);
std::size_t encodedSize(const DefectUnitC& unit);
std::size_t encodedSize(const PriorityList& list);
std::size_t encodedSize(const PanelDefectResult& result);

void encodeDefectBase(ByteWriter& writer, const PCBDefectBase& defect);
void encodeSeries(ByteWriter& writer, const Series& series);
void encodeDefectRecordA(ByteWriter& writer, const DefectRecordA& defect);
void encodeDefectRecordB(ByteWriter& writer, const DefectRecordB& defect);
void encodeDefectRecordC(ByteWriter& writer, const DefectRecordC& defect);
void encodeDefectRecordD(ByteWriter& writer, const DefectRecordD& defect);
void encodeDefectRecordE(ByteWriter& writer, const DefectRecordE& defect);
void encodeDefectRecordF(ByteWriter& writer, const DefectRecordF& defect);
void encodeDefectRecordG(ByteWriter& writer, const DefectRecordG& defect);
void encodeDefectGroup(ByteWriter& writer, const DefectGroup& group);
void encodeUnitHeader(ByteWriter& writer, const UnitHeader& header);
void encodeDefectUnitA(ByteWriter& writer, const DefectUnitA& unit);
void encodeDefectUnitB(ByteWriter& writer, const DefectUnitB& unit);
void encodeDefectUnitC(ByteWriter& writer, const DefectUnitC& unit);
void encodePriorityList(ByteWriter& writer, const PriorityList& list);
void encodePanelDefectResult(ByteWriter& writer, const PanelDefectResult& result);

// The encoded result as plain bytes, and in a square record matrix.
std::vector<std::uint8_t> panelRecordBytes(const PanelDefectResult& result);
cv::Mat panelRecordMatrix(const PanelDefectResult& result);
std::vector<cv::Mat> panelRecordMatrices(const std::vector<PanelDefectResult>& results);

}  // namespace corvane::devkit

#endif  // CORVANE_DEVKIT_DEFECT_ENCODER_H
