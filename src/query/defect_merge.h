// Merging: defects of one type whose boxes overlap become one, defects of one
// type whose centres lie close become one, and defects close to a defect of a
// higher-priority type are dropped. Then the survivors are numbered in type
// order and ordered by box area.
//
// Every pass gives exactly what comparing all pairs of a bucket in bucket
// order gives, but finds the pairs that can meet through a grid over the
// boxes or centres, so that panels of any shape merge in near-linear time. The
// passes work in place on the pointer lists: the records are changed where
// they lie, and a defect that is merged or dropped only leaves its bucket.
#ifndef CORVANE_QUERY_DEFECT_MERGE_H
#define CORVANE_QUERY_DEFECT_MERGE_H

#include "query/defect_collect.h"

#include <cmath>
#include <vector>

namespace corvane {

// City-block distance of two points, in single precision.
inline float pointDistance(const cv::Point2f& a, const cv::Point2f& b)
{
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y);
}

// City-block distance of the two centres, in single precision.
inline float centreDistance(const PCBDefectBase& a, const PCBDefectBase& b)
{
    return pointDistance(a.center, b.center);
}

// True when threshold is greater than the centre distance; a distance equal
// to the threshold is not near.
inline bool isNear(const PCBDefectBase& a, const PCBDefectBase& b, float threshold)
{
    return threshold > centreDistance(a, b);
}

// True when OpenCV's intersection of the boxes has positive width and
// height; boxes that only touch along an edge do not overlap.
inline bool boxesOverlap(const cv::Rect2f& a, const cv::Rect2f& b)
{
    const cv::Rect2f common = a & b;
    return common.width > 0.0f && common.height > 0.0f;
}

// For each defect A in bucket order, every later defect B whose rect
// overlaps A's current rect (an intersection of positive width and height)
// grows A's rect to the union and leaves the bucket; A's frameRect grows too
// when both share a frameId. Pairs passed before A grew are not revisited.
void mergeOverlapping(DefectBucket& bucket);

// For each defect A in bucket order, every later near defect B moves A's
// centre to the midpoint of both (frameCenter too when both share a frameId)
// and leaves the bucket. Later comparisons use A's moved centre.
void mergeNear(DefectBucket& bucket, float threshold);

// The priority lists with every type code kept only where it first occurs, so
// that no type is ranked against itself. Every code must have a bucket.
PriorityList firstOccurrences(const PriorityList& priorityList);

// True when every type code of the lists has a bucket.
bool priorityListValid(const PriorityList& priorityList);

// Drops every defect of a later list that is near a defect of an earlier
// list, with every type code ranked where it first occurs
// (firstOccurrences). The caller checks the list with priorityListValid
// first.
void suppressByPriority(DefectBuckets& buckets, const PriorityList& priorityList, float threshold);

// The merge types that add passes to the overlap merge, which every merge
// type runs.
constexpr std::int32_t kMergeNear = 1;             // and the distance merge
constexpr std::int32_t kMergeNearAndPriority = 2;  // and the distance merge and the priority suppression

// A defect that a pass took out of its bucket: merged into into (the overlap
// and distance merges), or dropped (the suppression; into is null).
struct MergeEvent {
    const PCBDefectBase* defect;
    const PCBDefectBase* into;
    Drop pass;
};

// What the passes did: the defects each took out, the passes that ran, and
// whether the priority list held a type code without a bucket.
struct MergeOutcome {
    std::size_t mergedOverlapping = 0;
    std::size_t mergedNear = 0;
    std::size_t suppressed = 0;
    bool ranNear = false;
    bool ranSuppression = false;
    bool priorityListError = false;
};

// Runs the passes that settings.mergeType asks for: the overlap merge always,
// the distance merge for kMergeNear and kMergeNearAndPriority, the priority
// suppression for kMergeNearAndPriority. A priority list with a code outside
// 0..42 leaves the suppression out (priorityListError). With events, every
// defect taken out is appended there, in the order the passes take them.
MergeOutcome mergeBuckets(DefectBuckets& buckets, const DefectMergeSettings& settings,
                          std::vector<MergeEvent>* events = nullptr);

// Enters the merge in the account: what each pass took out, and with
// AccountDetail::Defects the removals and the lineage of every final defect
// (finals in the querier's final order), found through locator.
void accountMerge(PanelAccount& account, const MergeOutcome& outcome, const std::vector<MergeEvent>& events,
                  const std::vector<const PCBDefectBase*>& finals, const DefectLocator& locator);

// Writes 1, 2, ... into the ids in type order, then bucket order, and
// returns the defects in that order.
std::vector<const PCBDefectBase*> numberDefects(const DefectBuckets& buckets);

// Orders by rect area (width x height in single precision), largest first;
// NaN areas go last, and equal areas keep their order.
void orderByArea(std::vector<const PCBDefectBase*>& defects);

}  // namespace corvane

#endif  // CORVANE_QUERY_DEFECT_MERGE_H
