#include "classify/classify_collector.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane {
namespace {

const char* const kTag = "PCBClassifyCollectorImpl";

// A candidate's identity. The views point into the decoded records, which do
// not change while the candidates are pooled.
struct CandidateKey {
    std::string_view productName;
    std::string_view productSubName;
    bool rotate;

    bool operator==(const CandidateKey& other) const
    {
        return rotate == other.rotate && productName == other.productName &&
               productSubName == other.productSubName;
    }
};

struct CandidateKeyHash {
    std::size_t operator()(const CandidateKey& key) const
    {
        const std::hash<std::string_view> hash;
        std::size_t h = hash(key.productName);
        h ^= hash(key.productSubName) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h ^ static_cast<std::size_t>(key.rotate);
    }
};

}  // namespace

std::vector<ProductCandidate> poolCandidates(const std::vector<ClassifyResult>& results)
{
    // The index finds a key's candidate in constant time, so pooling stays
    // linear in the number of entries however many products a board has.
    std::vector<ProductCandidate> candidates;
    std::unordered_map<CandidateKey, std::size_t, CandidateKeyHash> index;
    for (const ClassifyResult& result : results) {
        if (result.resultState != 1) continue;
        for (const ProductScore& entry : result.productScores) {
            for (const bool rotate : {false, true}) {
                const std::vector<float>& values = rotate ? entry.rotatedScores : entry.scores;
                if (values.empty()) continue;
                const CandidateKey key{entry.productName, entry.productSubName, rotate};
                const auto found = index.find(key);
                if (found != index.end()) {
                    std::vector<float>& pooled = candidates[found->second].scores;
                    pooled.insert(pooled.end(), values.begin(), values.end());
                    continue;
                }
                index.emplace(key, candidates.size());
                candidates.push_back({entry.productName, entry.productSubName, rotate, values, 0.0f});
            }
        }
    }
    return candidates;
}

void rankCandidates(std::vector<ProductCandidate>& candidates)
{
    for (ProductCandidate& candidate : candidates) {
        float sum = 0.0f;
        for (const float value : candidate.scores) sum += value;
        candidate.confidence = sum / static_cast<float>(candidate.scores.size());
    }
    // A NaN confidence sorts after every number, so that the order is a
    // strict weak ordering and a NaN never wins over a number.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ProductCandidate& a, const ProductCandidate& b) {
                         if (std::isnan(a.confidence)) return false;
                         return std::isnan(b.confidence) || a.confidence > b.confidence;
                     });
}

}  // namespace corvane

PCBClassifyCollectorImpl::PCBClassifyCollectorImpl(const std::vector<cv::Mat>& inputs)
{
    using namespace corvane;
    Jotrail::put(kTag, "collect " + std::to_string(inputs.size()) + " results");
    for (const cv::Mat& input : inputs) {
        if (input.empty()) {
            Jotrail::put(kTag, "result empty!");
            continue;
        }
        ByteReader reader(input);
        ClassifyResult result;
        decodeClassifyResult(reader, result);
        results.push_back(std::move(result));
        Jotrail::put(kTag, "result camera id " + std::to_string(results.back().cameraId));
    }

    std::vector<ProductCandidate> candidates = poolCandidates(results);
    if (candidates.empty()) {
        Jotrail::put(kTag, "No valid result!");
        return;
    }
    rankCandidates(candidates);

    const ProductCandidate& winner = candidates.front();
    if (winner.confidence >= 0.0f) {
        imageInfo.productName = winner.productName;
        imageInfo.productSubName = winner.productSubName;
        imageInfo.rotate = winner.rotate;
        imageInfo.confidence = winner.confidence;
        // A rotated board is recognised but not usable as it lies.
        imageInfo.valid = !winner.rotate;
    }
    Jotrail::put(kTag, "Product: " + imageInfo.productName + "/" + imageInfo.productSubName +
                           ", Confidence: " + std::to_string(imageInfo.confidence) +
                           ", Rotate: " + (imageInfo.rotate ? "1" : "0"));
}
