// The merge passes in their literal form: every pair of a bucket compared in
// bucket order, entries erased as they are merged or dropped. Quadratic, and kept here
// as the reference that the library's indexed passes must equal exactly.
#ifndef CORVANE_TESTS_LITERAL_MERGE_H
#define CORVANE_TESTS_LITERAL_MERGE_H

#include "query/defect_merge.h"

namespace corvane::test {

// Each takes the defects out of the buckets one by one and, with events,
// appends each there as it goes.
void literalMergeOverlapping(DefectBucket& bucket, std::vector<MergeEvent>* events = nullptr);
void literalMergeNear(DefectBucket& bucket, float threshold, std::vector<MergeEvent>* events = nullptr);
void literalSuppressByPriority(DefectBuckets& buckets, const PriorityList& priorityList, float threshold,
                               std::vector<MergeEvent>* events = nullptr);
// The passes that settings.mergeType asks for; true when the priority list
// holds a code without a bucket and the suppression is left out.
bool literalMergeBuckets(DefectBuckets& buckets, const DefectMergeSettings& settings,
                         std::vector<MergeEvent>* events = nullptr);

}  // namespace corvane::test

#endif  // CORVANE_TESTS_LITERAL_MERGE_H
