/*
 * Thins out buckets of defect pointers in up to three passes, each working on what the last one
 * left. literalMergeBuckets runs them in order: overlapping boxes are joined, near centers
 * averaged, and defects near one of higher priority dropped. A merge changes the earlier entry in
 * place and erases the later one, so bucket order affects the result.
 */
#include "support/literal_merge.h"

#include "query/defect_merge.h"

namespace corvane::test {

static float midpoint(float a, float b) { return (a + b) * 0.5f; }

void literalMergeOverlapping(DefectBucket& bucket, std::vector<MergeEvent>* events)
{
    // Growing a does not reopen entries already passed. With equal y ranges and x spans 0-2, 3-5
    // and 1-4, the first skips the second, absorbs the third to become 0-4, and is left
    // overlapping 3-5.
    for (std::size_t i = 0; i < bucket.size(); ++i) {
        PCBDefectBase& a = *bucket[i];
        for (std::size_t j = i + 1; j < bucket.size();) {
            const PCBDefectBase& b = *bucket[j];
            const cv::Rect2f common = a.rect & b.rect;
            // Boxes that only share an edge have a common width or height of 0 and stay apart.
            if (!(common.width > 0.0f && common.height > 0.0f)) {
                ++j;
                continue;
            }
            a.rect |= b.rect;
            if (a.frameId == b.frameId) a.frameRect |= b.frameRect;
            if (events) events->push_back({&b, &a, Drop::MergedOverlapping});
            bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
}

void literalMergeNear(DefectBucket& bucket, float threshold, std::vector<MergeEvent>* events)
{
    for (std::size_t i = 0; i < bucket.size(); ++i) {
        PCBDefectBase& a = *bucket[i];
        for (std::size_t j = i + 1; j < bucket.size();) {
            const PCBDefectBase& b = *bucket[j];
            if (!isNear(a, b, threshold)) {
                ++j;
                continue;
            }
            // This is no mean of the group, as later entries weigh more: centers at x 0, 4 and 4,
            // all found near, give 2 and then 3.
            a.center = {midpoint(a.center.x, b.center.x), midpoint(a.center.y, b.center.y)};
            if (a.frameId == b.frameId) {
                a.frameCenter = {midpoint(a.frameCenter.x, b.frameCenter.x),
                                 midpoint(a.frameCenter.y, b.frameCenter.y)};
            }
            if (events) events->push_back({&b, &a, Drop::MergedNear});
            bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
}

// Codes index buckets unchecked, so each needs a bucket. None may recur in a later list, or
// bucketA and bucketB would be one vector, erased from while it is walked.
void literalSuppressByPriority(DefectBuckets& buckets, const PriorityList& priorityList, float threshold,
                               std::vector<MergeEvent>* events)
{
    const std::size_t lists = priorityList.size();
    for (std::size_t p = 0; p < lists; ++p) {
        for (const std::int32_t typeA : priorityList[p]) {
            const DefectBucket& bucketA = buckets[static_cast<std::size_t>(typeA)];
            for (std::size_t i = 0; i < bucketA.size(); ++i) {
                const PCBDefectBase& a = *bucketA[i];
                // Codes of the same list do not suppress each other, and a defect already dropped
                // suppresses nothing in turn.
                for (std::size_t q = p + 1; q < lists; ++q) {
                    for (const std::int32_t typeB : priorityList[q]) {
                        DefectBucket& bucketB = buckets[static_cast<std::size_t>(typeB)];
                        for (std::size_t j = 0; j < bucketB.size();) {
                            if (isNear(a, *bucketB[j], threshold)) {
                                if (events) events->push_back({bucketB[j], nullptr, Drop::Suppressed});
                                bucketB.erase(bucketB.begin() + static_cast<std::ptrdiff_t>(j));
                            } else {
                                ++j;
                            }
                        }
                    }
                }
            }
        }
    }
}

bool literalMergeBuckets(DefectBuckets& buckets, const DefectMergeSettings& settings, std::vector<MergeEvent>* events)
{
    const std::int32_t mergeType = settings.mergeType;
    const float threshold = static_cast<float>(settings.mergeDistance);
    for (DefectBucket& bucket : buckets) literalMergeOverlapping(bucket, events);
    if (mergeType != kMergeNear && mergeType != kMergeNearAndPriority) return false;
    for (DefectBucket& bucket : buckets) literalMergeNear(bucket, threshold, events);
    if (mergeType != kMergeNearAndPriority) return false;
    // Both merges have already changed the buckets when this returns true.
    if (!priorityListValid(settings.priorityList)) return true;
    literalSuppressByPriority(buckets, firstOccurrences(settings.priorityList), threshold, events);
    return false;
}

}  // namespace corvane::test
