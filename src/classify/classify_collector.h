// The classification collector: pools every usable camera's scores per
// product and orientation and takes the orientation with the highest mean.
#ifndef CORVANE_CLASSIFY_CLASSIFY_COLLECTOR_H
#define CORVANE_CLASSIFY_CLASSIFY_COLLECTOR_H

#include "classify/classify_records.h"

#include <vector>

class PCBClassifyCollectorImpl {
public:
    // Decodes every non-empty matrix and decides; throws DecodeError (a
    // std::length_error) on a malformed record.
    explicit PCBClassifyCollectorImpl(const std::vector<cv::Mat>& inputs);

    PCBImageInfo getPCBImageInfo() const { return imageInfo; }
    cv::Mat getSerialiedPCBImageInfo() const { return corvane::encodeToMatrix(imageInfo); }

    std::vector<corvane::ClassifyResult> results;
    PCBImageInfo imageInfo;
};

namespace corvane {

// A product in one orientation, with every confidence value pooled for it.
struct ProductCandidate {
    std::string productName;
    std::string productSubName;
    bool rotate = false;
    std::vector<float> scores;
    float confidence = 0.0f;
};

// Pools the scores of the records whose resultState is 1 into candidates, in
// creation order (records, entries, as-lies before rotated).
std::vector<ProductCandidate> poolCandidates(const std::vector<ClassifyResult>& results);

// Sets every candidate's confidence to the single-precision mean of its
// scores, added in pooling order.
void computeConfidences(std::vector<ProductCandidate>& candidates);

// Computes the confidences and orders the candidates by descending
// confidence, NaN last, keeping the creation order among equals.
void rankCandidates(std::vector<ProductCandidate>& candidates);

// The position of the candidate that rankCandidates would put first, found in
// one pass over candidates whose confidences are computed. Needs at least one
// candidate.
std::size_t leadingCandidate(const std::vector<ProductCandidate>& candidates);

}  // namespace corvane

#endif  // CORVANE_CLASSIFY_CLASSIFY_COLLECTOR_H
