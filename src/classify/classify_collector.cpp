#include "classify/classify_collector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {
namespace {

const char* const kTag = "PCBClassifyCollectorImpl";

// Candidate positions are 32-bit: every candidate takes at least 28 record
// bytes, so no board comes near 2^32 of them.
constexpr std::uint32_t kNoCandidate = 0xFFFFFFFFu;

bool hasKey(const ProductCandidate& candidate, const ProductScore& entry, bool rotate)
{
    return candidate.rotate == rotate && candidate.productName == entry.productName &&
           candidate.productSubName == entry.productSubName;
}

std::size_t keyHash(const ProductScore& entry, bool rotate)
{
    const std::hash<std::string_view> hash;
    std::size_t h = hash(entry.productName);
    h ^= hash(entry.productSubName) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ static_cast<std::size_t>(rotate);
}

// Finds a candidate by its key in constant time: open addressing with linear
// probing over candidate positions, so that it allocates one array and no
// node per candidate. The keys are compared on the candidates themselves.
class CandidateIndex {
public:
    std::uint32_t find(const std::vector<ProductCandidate>& candidates, std::size_t hash, const ProductScore& entry,
                       bool rotate) const
    {
        if (slots_.empty()) return kNoCandidate;
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            const std::uint32_t position = slots_[at];
            if (position == kNoCandidate) return kNoCandidate;
            if (hashes_[position] == hash && hasKey(candidates[position], entry, rotate)) return position;
        }
    }

    // Adds the candidate at the next position, whose key is not indexed yet.
    void add(std::size_t hash)
    {
        const auto position = static_cast<std::uint32_t>(hashes_.size());
        hashes_.push_back(hash);
        // At most half full, so that probe runs stay short.
        if (2 * hashes_.size() > slots_.size()) {
            slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), kNoCandidate);
            for (std::uint32_t p = 0; p < position; ++p) place(p);
        }
        place(position);
    }

private:
    std::size_t mask() const { return slots_.size() - 1; }

    void place(std::uint32_t position)
    {
        std::size_t at = hashes_[position] & mask();
        while (slots_[at] != kNoCandidate) at = (at + 1) & mask();
        slots_[at] = position;
    }

    std::vector<std::uint32_t> slots_;  // candidate positions; a power of two of them
    std::vector<std::size_t> hashes_;   // the key hash of every candidate
};

}  // namespace

std::vector<ProductCandidate> poolCandidates(const std::vector<ClassifyResult>& results)
{
    // First walk: the candidate of every pooled list and the number of
    // scores each candidate gets, so that every score list is allocated once
    // at its final size. Cameras list their products in much the same order,
    // so the candidate that the previous usable record had at the same entry
    // is tried first; only when its key differs is the index asked.
    std::vector<ProductCandidate> candidates;
    std::vector<std::size_t> counts;
    std::vector<std::uint32_t> owners;
    CandidateIndex index;
    std::vector<std::uint32_t> previous;  // per entry of the previous usable record: as-lies, rotated
    std::vector<std::uint32_t> current;
    for (const ClassifyResult& result : results) {
        if (result.resultState != kResultStateUsable) continue;
        current.assign(2 * result.productScores.size(), kNoCandidate);
        for (std::size_t k = 0; k < result.productScores.size(); ++k) {
            const ProductScore& entry = result.productScores[k];
            for (const bool rotate : {false, true}) {
                const std::vector<float>& values = rotate ? entry.rotatedScores : entry.scores;
                if (values.empty()) continue;
                const std::size_t slot = 2 * k + (rotate ? 1 : 0);
                std::uint32_t owner = slot < previous.size() ? previous[slot] : kNoCandidate;
                if (owner == kNoCandidate || !hasKey(candidates[owner], entry, rotate)) {
                    const std::size_t hash = keyHash(entry, rotate);
                    owner = index.find(candidates, hash, entry, rotate);
                    if (owner == kNoCandidate) {
                        owner = static_cast<std::uint32_t>(candidates.size());
                        candidates.push_back({entry.productName, entry.productSubName, rotate, {}, 0.0f});
                        counts.push_back(0);
                        index.add(hash);
                    }
                }
                current[slot] = owner;
                counts[owner] += values.size();
                owners.push_back(owner);
            }
        }
        previous.swap(current);
    }

    // Second walk, in the same order: the scores themselves.
    for (std::size_t c = 0; c < candidates.size(); ++c) candidates[c].scores.reserve(counts[c]);
    std::size_t next = 0;
    for (const ClassifyResult& result : results) {
        if (result.resultState != kResultStateUsable) continue;
        for (const ProductScore& entry : result.productScores) {
            for (const std::vector<float>* values : {&entry.scores, &entry.rotatedScores}) {
                if (values->empty()) continue;
                std::vector<float>& pooled = candidates[owners[next++]].scores;
                pooled.insert(pooled.end(), values->begin(), values->end());
            }
        }
    }
    return candidates;
}

void computeConfidences(std::vector<ProductCandidate>& candidates)
{
    for (ProductCandidate& candidate : candidates) {
        float sum = 0.0f;
        for (const float value : candidate.scores) sum += value;
        candidate.confidence = sum / static_cast<float>(candidate.scores.size());
    }
}

// A NaN confidence sorts after every number, so that the order is a strict
// weak ordering and a NaN never wins over a number.
static bool ranksBefore(const ProductCandidate& a, const ProductCandidate& b)
{
    if (std::isnan(a.confidence)) return false;
    return std::isnan(b.confidence) || a.confidence > b.confidence;
}

void rankCandidates(std::vector<ProductCandidate>& candidates)
{
    computeConfidences(candidates);
    std::stable_sort(candidates.begin(), candidates.end(), ranksBefore);
}

std::size_t leadingCandidate(const std::vector<ProductCandidate>& candidates)
{
    // The first candidate that no later one ranks before: what a stable sort
    // would put first.
    std::size_t best = 0;
    for (std::size_t c = 1; c < candidates.size(); ++c) {
        if (ranksBefore(candidates[c], candidates[best])) best = c;
    }
    return best;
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
        const RecordMatrixBytes bytes(input);
        ByteReader reader = bytes.reader();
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
    // Only the first of the ranked candidates decides; finding it takes one
    // pass instead of a sort.
    computeConfidences(candidates);
    const ProductCandidate& winner = candidates[leadingCandidate(candidates)];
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
