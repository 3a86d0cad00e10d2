#include "query/defect_merge.h"

#include <algorithm>
#include <cmath>

namespace corvane {

float centreDistance(const PCBDefectBase& a, const PCBDefectBase& b)
{
    return std::fabs(a.center.x - b.center.x) + std::fabs(a.center.y - b.center.y);
}

bool isNear(const PCBDefectBase& a, const PCBDefectBase& b, float threshold)
{
    return threshold > centreDistance(a, b);
}

static float midpoint(float a, float b) { return (a + b) * 0.5f; }

void mergeOverlapping(DefectBucket& bucket)
{
    for (std::size_t i = 0; i < bucket.size(); ++i) {
        PCBDefectBase& a = *bucket[i];
        for (std::size_t j = i + 1; j < bucket.size();) {
            const PCBDefectBase& b = *bucket[j];
            const cv::Rect2f common = a.rect & b.rect;
            if (!(common.width > 0.0f && common.height > 0.0f)) {
                ++j;
                continue;
            }
            a.rect |= b.rect;
            if (a.frameId == b.frameId) a.frameRect |= b.frameRect;
            bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
}

void mergeNear(DefectBucket& bucket, float threshold)
{
    for (std::size_t i = 0; i < bucket.size(); ++i) {
        PCBDefectBase& a = *bucket[i];
        for (std::size_t j = i + 1; j < bucket.size();) {
            const PCBDefectBase& b = *bucket[j];
            if (!isNear(a, b, threshold)) {
                ++j;
                continue;
            }
            a.center = {midpoint(a.center.x, b.center.x), midpoint(a.center.y, b.center.y)};
            if (a.frameId == b.frameId) {
                a.frameCenter = {midpoint(a.frameCenter.x, b.frameCenter.x),
                                 midpoint(a.frameCenter.y, b.frameCenter.y)};
            }
            bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
}

PriorityList firstOccurrences(const PriorityList& priorityList)
{
    std::vector<bool> seen(kDefectTypeCount, false);
    PriorityList kept;
    kept.reserve(priorityList.size());
    for (const std::vector<std::int32_t>& codes : priorityList) {
        std::vector<std::int32_t>& out = kept.emplace_back();
        for (const std::int32_t code : codes) {
            if (seen[static_cast<std::size_t>(code)]) continue;
            seen[static_cast<std::size_t>(code)] = true;
            out.push_back(code);
        }
    }
    return kept;
}

bool priorityListValid(const PriorityList& priorityList)
{
    for (const std::vector<std::int32_t>& codes : priorityList) {
        for (const std::int32_t code : codes) {
            if (code < 0 || code >= kDefectTypeCount) return false;
        }
    }
    return true;
}

void suppressByPriority(DefectBuckets& buckets, const PriorityList& priorityList, float threshold)
{
    const std::size_t lists = priorityList.size();
    for (std::size_t p = 0; p < lists; ++p) {
        for (const std::int32_t typeA : priorityList[p]) {
            const DefectBucket& bucketA = buckets[static_cast<std::size_t>(typeA)];
            for (std::size_t i = 0; i < bucketA.size(); ++i) {
                const PCBDefectBase& a = *bucketA[i];
                for (std::size_t q = p + 1; q < lists; ++q) {
                    for (const std::int32_t typeB : priorityList[q]) {
                        DefectBucket& bucketB = buckets[static_cast<std::size_t>(typeB)];
                        for (std::size_t j = 0; j < bucketB.size();) {
                            if (isNear(a, *bucketB[j], threshold)) {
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

void mergeBuckets(DefectBuckets& buckets, const DefectMergeSettings& settings)
{
    const std::int32_t mergeType = settings.mergeType;
    const float threshold = static_cast<float>(settings.mergeDistance);
    for (DefectBucket& bucket : buckets) mergeOverlapping(bucket);
    if (mergeType != 1 && mergeType != 2) return;
    for (DefectBucket& bucket : buckets) mergeNear(bucket, threshold);
    if (mergeType != 2) return;
    if (!priorityListValid(settings.priorityList)) {
        Jotrail::put(kQuerierTag, "priorityList error!!");
        return;
    }
    suppressByPriority(buckets, firstOccurrences(settings.priorityList), threshold);
}

std::vector<const PCBDefectBase*> numberDefects(const DefectBuckets& buckets)
{
    std::vector<const PCBDefectBase*> defects;
    std::int32_t counter = 1;
    for (const DefectBucket& bucket : buckets) {
        for (PCBDefectBase* defect : bucket) {
            defect->id = counter++;
            defects.push_back(defect);
        }
    }
    return defects;
}

static float area(const PCBDefectBase& defect) { return defect.rect.width * defect.rect.height; }

void orderByArea(std::vector<const PCBDefectBase*>& defects)
{
    // A NaN area sorts after every number, which keeps the comparison a
    // strict weak ordering; the stable sort keeps the type order among
    // equal areas, so the answer does not depend on the sort's inner order.
    std::stable_sort(defects.begin(), defects.end(), [](const PCBDefectBase* a, const PCBDefectBase* b) {
        const float areaA = area(*a);
        const float areaB = area(*b);
        if (std::isnan(areaA)) return false;
        return std::isnan(areaB) || areaA > areaB;
    });
}

}  // namespace corvane
