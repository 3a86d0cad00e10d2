// Encoding of defect results, through their record descriptions.
#ifndef CORVANE_DEVKIT_DEFECT_ENCODER_H
#define CORVANE_DEVKIT_DEFECT_ENCODER_H

#include "devkit/record_encoder.h"
#include "query/defect_records.h"

#include <cstdint>
#include <vector>

namespace corvane::devkit {

inline void encodeDefectRecordA(ByteWriter& writer, const DefectRecordA& defect) { encodeRecord(writer, defect); }
inline void encodePanelDefectResult(ByteWriter& writer, const PanelDefectResult& result)
{
    encodeRecord(writer, result);
}

// The encoded result as plain bytes, and in a square record matrix, by
// records::encode: a result the querier refuses throws EncodeError (see
// uncheckedRecordBytes for those).
std::vector<std::uint8_t> panelRecordBytes(const PanelDefectResult& result);
cv::Mat panelRecordMatrix(const PanelDefectResult& result);
std::vector<cv::Mat> panelRecordMatrices(const std::vector<PanelDefectResult>& results);

}  // namespace corvane::devkit

#endif  // CORVANE_DEVKIT_DEFECT_ENCODER_H
