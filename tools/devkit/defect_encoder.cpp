/*
 * Encodes panel defect results through records::encode, singly or as a list, into matrices or
 * plain bytes.
 */
#include "devkit/defect_encoder.h"

namespace corvane::devkit {

std::vector<std::uint8_t> panelRecordBytes(const PanelDefectResult& result)
{
    return recordPrefix(records::encode(result), records::encodedSize(result));
}

cv::Mat panelRecordMatrix(const PanelDefectResult& result) { return records::encode(result); }

std::vector<cv::Mat> panelRecordMatrices(const std::vector<PanelDefectResult>& results)
{
    std::vector<cv::Mat> matrices;
    matrices.reserve(results.size());
    // Matrix i belongs to result i; one result that throws ends the call without a list.
    for (const PanelDefectResult& result : results) matrices.push_back(panelRecordMatrix(result));
    return matrices;
}

}  // namespace corvane::devkit
