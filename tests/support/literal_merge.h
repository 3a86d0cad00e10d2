// The merge passes in their literal form: every pair of a bucket compared in
// bucket order, entries erased as they are merged. Quadratic, and kept here
// as the reference that the library's indexed passes must equal exactly.
#ifndef CORVANE_TESTS_LITERAL_MERGE_H
#define CORVANE_TESTS_LITERAL_MERGE_H

#include "query/defect_collect.h"

namespace corvane::test {

void literalMergeOverlapping(DefectBucket& bucket);
void literalMergeNear(DefectBucket& bucket, float threshold);
void literalSuppressByPriority(DefectBuckets& buckets, const PriorityList& priorityList, float threshold);
// The passes that settings.mergeType asks for, with the same log line for a
// priority list out of range as the library's mergeBuckets.
void literalMergeBuckets(DefectBuckets& buckets, const DefectMergeSettings& settings);

}  // namespace corvane::test

#endif  // CORVANE_TESTS_LITERAL_MERGE_H
