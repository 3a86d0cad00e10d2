/*
 * Encodes classification results through records::encode, as plain bytes or as the matrix itself,
 * and supplies a fixed board of four results to encode.
 */
#include "devkit/classify_encoder.h"

namespace corvane::devkit {

std::vector<std::uint8_t> classifyRecordBytes(const ClassifyResult& result)
{
    return recordPrefix(records::encode(result), records::encodedSize(result));
}

cv::Mat classifyRecordMatrix(const ClassifyResult& result) { return records::encode(result); }

std::vector<ClassifyResult> sampleClassifyBoard()
{
    ClassifyResult top;
    top.cameraId = 0;
    top.resultState = 1;
    top.resultText = "ok";
    // PX-2041 TOP gets 0.91 and 0.88 here and 0.86 from camera 1, while the high scores of PX-3300
    // TOP, 0.79, 0.83 and 0.81, sit in the second list.
    top.productScores = {{"PX-2041", "TOP", {0.91f, 0.88f}, {0.12f}},
                         {"PX-2041", "BOTTOM", {0.35f}, {0.30f}}};
    ClassifyResult side;
    side.cameraId = 1;
    side.resultState = 1;
    side.productScores = {{"PX-2041", "TOP", {0.86f}, {}}, {"PX-3300", "TOP", {0.41f}, {0.79f}}};
    ClassifyResult tilted;
    tilted.cameraId = 2;
    tilted.resultState = 1;
    tilted.productScores = {{"PX-3300", "TOP", {}, {0.83f, 0.81f}}};
    ClassifyResult blinded;
    blinded.cameraId = 3;
    blinded.resultState = 4;
    blinded.resultText = "exposure failed";
    // These are the highest scores on the board, so a reader that overlooks the state would pick
    // PX-9999.
    blinded.productScores = {{"PX-9999", "TOP", {0.99f}, {0.99f}}};
    return {top, side, tilted, blinded};
}

}  // namespace corvane::devkit
