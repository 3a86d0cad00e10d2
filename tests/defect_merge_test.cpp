/*
 * Checks how near or overlapping defects of one type are joined, how defects of lower-ranked types
 * are dropped near higher-ranked ones, and how the survivors are numbered and sorted. The merge
 * tests fill a Panel, through add when boxes matter and through at when only centres do, run
 * mergeBuckets on its buckets, and then look at which pointers are left and how the surviving
 * objects changed. The overlap merge runs for any merge type tried here, the distance merge for
 * types 1 and 2, and the suppression for type 2. The two ordering tests leave merging out and call
 * numberDefects, then orderByArea on the list it returned.
 */
#include "query/defect_merge.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace corvane {
namespace {

using test::LogCapture;

// Defects live in a deque so that the bucket pointers stay valid as the
// fixture grows.
struct Panel {
    // Copying a Panel would leave the copy's buckets pointing into the first one's deque, so build
    // a fresh Panel for each case and use it in place.
    std::deque<PCBDefectBase> defects;
    DefectBuckets buckets;

    // A defect of type in box rect, centred in its box.
    PCBDefectBase& add(std::int32_t type, cv::Rect2f rect, std::int32_t frameId = 0)
    {
        PCBDefectBase& d = defects.emplace_back();
        d.type = type;
        d.rect = rect;
        d.center = {rect.x + rect.width / 2, rect.y + rect.height / 2};
        d.frameId = frameId;
        d.frameRect = rect;
        d.frameCenter = d.center;
        // type is the index as it stands; a negative one would become a huge index through the
        // cast.
        buckets[static_cast<std::size_t>(type)].push_back(&d);
        return d;
    }

    // A defect of type at center, with a small box of its own far from every
    // other, so that only the centres matter.
    PCBDefectBase& at(std::int32_t type, cv::Point2f center, std::int32_t frameId = 0)
    {
        // defects.size() is read before add appends, so in a panel filled by at alone the boxes
        // start at x = 0, 10, 20 and so on. Being 1 wide, they leave gaps of 9 and the overlap
        // merge cannot join them.
        PCBDefectBase& d = add(type, {static_cast<float>(defects.size()) * 10, -1000, 1, 1}, frameId);
        // Has to follow add, which puts both centres in the middle of the box.
        d.center = center;
        d.frameCenter = center;
        return d;
    }

    const DefectBucket& bucket(std::int32_t type) const { return buckets[static_cast<std::size_t>(type)]; }
};

// Leaving priorityList out gives an empty list in place of the default ones, so suppression has
// nothing to compare even with merge type 2.
DefectMergeSettings settings(std::int32_t mergeType, double mergeDistance, PriorityList priorityList = {})
{
    DefectMergeSettings s;
    s.mergeType = mergeType;
    s.mergeDistance = mergeDistance;
    s.priorityList = std::move(priorityList);
    return s;
}

std::vector<cv::Rect2f> rectsOf(const DefectBucket& bucket)
{
    std::vector<cv::Rect2f> out;
    for (const PCBDefectBase* d : bucket) out.push_back(d->rect);
    return out;
}

TEST(DefectMerge, OverlapMergeRules)
{
    using R = cv::Rect2f;
    struct Case {
        const char* name;
        std::vector<R> bucket;
        std::vector<R> expected;
    };
    // In the revisiting case the first box, x 0 to 10, misses the second, x 20 to 30, then absorbs
    // the third, x 8 to 22, and becomes 22 wide. It now overlaps the second, but that pair has
    // been passed, so both stay. In the case after it, the box grows to x 15 first, and only so
    // meets the third box at x 12.
    const Case cases[] = {
        {"overlap grows the first collected", {R(0, 0, 10, 10), R(5, 5, 10, 10)}, {R(0, 0, 15, 15)}},
        {"touching edges do not overlap", {R(0, 0, 10, 10), R(10, 0, 5, 5)}, {R(0, 0, 10, 10), R(10, 0, 5, 5)}},
        {"touching corners do not overlap", {R(0, 0, 10, 10), R(10, 10, 5, 5)}, {R(0, 0, 10, 10), R(10, 10, 5, 5)}},
        {"a pair passed before the box grew is not revisited",
         {R(0, 0, 10, 10), R(20, 0, 10, 10), R(8, 0, 14, 5)},
         {R(0, 0, 22, 10), R(20, 0, 10, 10)}},
        {"later entries meet the grown box",
         {R(0, 0, 10, 10), R(5, 0, 10, 10), R(12, 0, 5, 5)},
         {R(0, 0, 17, 10)}},
        {"an empty box overlaps nothing", {R(0, 0, 10, 10), R(2, 2, 0, 5)}, {R(0, 0, 10, 10), R(2, 2, 0, 5)}},
        {"a contained box is absorbed", {R(2, 2, 1, 1), R(0, 0, 10, 10)}, {R(0, 0, 10, 10)}},
        {"survivors compare among themselves",
         {R(0, 0, 2, 2), R(50, 0, 2, 2), R(51, 1, 2, 2), R(1, 1, 2, 2)},
         {R(0, 0, 3, 3), R(50, 0, 3, 3)}},
    };
    for (const Case& c : cases) {
        Panel panel;
        for (const R& r : c.bucket) panel.add(3, r);
        // Taken before the merge to show that the survivor is the first collected object itself,
        // grown in place, and not just one with an equal box.
        const PCBDefectBase* first = panel.bucket(3).front();
        mergeBuckets(panel.buckets, settings(0, 0.0));
        EXPECT_EQ(rectsOf(panel.bucket(3)), c.expected) << c.name;
        EXPECT_EQ(panel.bucket(3).front(), first) << c.name;
    }
}

TEST(DefectMerge, OverlapMergeTouchesFrameBoxOnlyWithinOneFrameAndNeverCentres)
{
    Panel panel;
    PCBDefectBase& a = panel.add(3, {0, 0, 10, 10}, 1);
    panel.add(3, {5, 5, 10, 10}, 2);
    PCBDefectBase& c = panel.add(4, {0, 0, 10, 10}, 1);
    PCBDefectBase& d = panel.add(4, {5, 5, 10, 10}, 1);
    // The frame box is moved far from c's, yet the two still merge: overlap is judged on rect
    // alone. As both have frame 1, c.frameRect becomes the union, from 0 to 101 on both axes. The
    // pair of type 3 has frames 1 and 2, so a.frameRect stays as it was.
    d.frameRect = {100, 100, 1, 1};
    mergeBuckets(panel.buckets, settings(0, 0.0));
    EXPECT_EQ(a.rect, cv::Rect2f(0, 0, 15, 15));
    EXPECT_EQ(a.frameRect, cv::Rect2f(0, 0, 10, 10));
    EXPECT_EQ(a.center, cv::Point2f(5, 5));
    EXPECT_EQ(panel.bucket(3).size(), 1u);
    EXPECT_EQ(c.frameRect, cv::Rect2f(0, 0, 101, 101));
    EXPECT_EQ(c.frameCenter, cv::Point2f(5, 5));
}

TEST(DefectMerge, OverlappingDefectsOfDifferentTypesStayApart)
{
    Panel panel;
    panel.add(3, {0, 0, 10, 10});
    panel.add(4, {0, 0, 10, 10});
    // Two identical boxes survive because boxes are compared only inside one bucket.
    mergeBuckets(panel.buckets, settings(2, 0.0));
    EXPECT_EQ(panel.bucket(3).size(), 1u);
    EXPECT_EQ(panel.bucket(4).size(), 1u);
}

TEST(DefectMerge, DistanceMergeByMergeType)
{
    using P = cv::Point2f;
    struct Case {
        const char* name;
        std::int32_t mergeType;
        double distance;
        std::vector<P> centres;
        std::vector<P> expected;
    };
    // The distance is |dx| + |dy| and has to be strictly below the threshold: (2, 2) gives 4 and
    // merges, (3, 2) gives 5 and does not, (3, 3) gives 6 although its Euclidean length is about
    // 4.24. For the moved centre, 0 and 4 meet at 2, and 6.5 is then 4.5 away, so they meet at
    // 4.25; from 0 it would have been too far. 5.0000001 rounds to 5 as a float, so a distance of
    // 5 is still not below it.
    const Case cases[] = {
        {"near centres meet in the middle", 1, 5.0, {P(0, 0), P(2, 2)}, {P(1, 1)}},
        {"a distance equal to the threshold is not near", 1, 5.0, {P(0, 0), P(3, 2)}, {P(0, 0), P(3, 2)}},
        {"city-block, not Euclidean", 1, 5.0, {P(0, 0), P(3, 3)}, {P(0, 0), P(3, 3)}},
        {"merge type 2 merges too", 2, 5.0, {P(0, 0), P(2, 2)}, {P(1, 1)}},
        {"merge type 0 compares no centres", 0, 5.0, {P(0, 0), P(2, 2)}, {P(0, 0), P(2, 2)}},
        {"other merge types compare no centres", 7, 5.0, {P(0, 0), P(2, 2)}, {P(0, 0), P(2, 2)}},
        {"negative merge types compare no centres", -1, 5.0, {P(0, 0), P(2, 2)}, {P(0, 0), P(2, 2)}},
        {"later comparisons use the moved centre", 1, 5.0, {P(0, 0), P(4, 0), P(6.5f, 0)}, {P(4.25f, 0)}},
        {"the threshold is taken in single precision", 1, 5.0000001, {P(0, 0), P(3, 2)}, {P(0, 0), P(3, 2)}},
        {"the default distance 0 merges nothing", 1, 0.0, {P(1, 1), P(1, 1)}, {P(1, 1), P(1, 1)}},
        {"a negative distance merges nothing", 1, -1.0, {P(1, 1), P(1, 1)}, {P(1, 1), P(1, 1)}},
        {"a NaN centre is never near", 1, 5.0, {P(std::nanf(""), 0), P(0, 0)}, {P(std::nanf(""), 0), P(0, 0)}},
    };
    for (const Case& c : cases) {
        Panel panel;
        for (const P& p : c.centres) panel.at(9, p);
        mergeBuckets(panel.buckets, settings(c.mergeType, c.distance));
        std::vector<P> centres;
        for (const PCBDefectBase* d : panel.bucket(9)) centres.push_back(d->center);
        // An ASSERT, because the loop below indexes expected by the size of centres.
        ASSERT_EQ(centres.size(), c.expected.size()) << c.name;
        for (std::size_t k = 0; k < centres.size(); ++k) {
            // NaN is unequal to itself, so the EXPECT_EQ below would fail on a correct result.
            if (std::isnan(c.expected[k].x)) {
                EXPECT_TRUE(std::isnan(centres[k].x)) << c.name;
                continue;
            }
            EXPECT_EQ(centres[k], c.expected[k]) << c.name;
        }
    }
}

TEST(DefectMerge, DistanceMergeMovesFrameCentreOnlyWithinOneFrameAndKeepsBoxes)
{
    Panel panel;
    PCBDefectBase& a = panel.at(9, {0, 0}, 1);
    PCBDefectBase& b = panel.at(9, {2, 2}, 2);
    b.frameCenter = {50, 50};
    PCBDefectBase& c = panel.at(10, {0, 0}, 1);
    PCBDefectBase& d = panel.at(10, {2, 2}, 1);
    // c and d are 4 apart by center and 100 apart by frameCenter, yet they merge: nearness is
    // judged on center alone. With equal frames, the frame centres then meet halfway at (25, 25).
    // a and b have different frames, so a.frameCenter does not move.
    d.frameCenter = {50, 50};
    const cv::Rect2f box = a.rect;
    mergeBuckets(panel.buckets, settings(1, 5.0));
    EXPECT_EQ(a.center, cv::Point2f(1, 1));
    EXPECT_EQ(a.frameCenter, cv::Point2f(0, 0));
    EXPECT_EQ(a.rect, box);
    EXPECT_EQ(c.center, cv::Point2f(1, 1));
    EXPECT_EQ(c.frameCenter, cv::Point2f(25, 25));
    EXPECT_EQ(panel.bucket(9).size(), 1u);
    EXPECT_EQ(panel.bucket(10).size(), 1u);
}

TEST(DefectMerge, OverlapRunsBeforeDistance)
{
    // The overlap merge absorbs the middle box first, so the far centre is no
    // longer compared with it.
    Panel panel;
    PCBDefectBase& a = panel.add(9, {0, 0, 4, 4});    // centre (2, 2)
    panel.add(9, {3, 0, 4, 4});                       // overlaps a; centre (5, 2)
    panel.add(9, {7.5f, 0, 1, 4});                    // centre (8, 2): 3 from the second, 6 from a
    // The order decides the count. Overlap first widens a to x 7, short of the third box at 7.5,
    // and leaves its centre at 2, so the third centre is 6 away and stays. Distance first would
    // move a to 3.5, halfway to 5, and the third centre at 8, then only 4.5 away, would be merged
    // as well.
    mergeBuckets(panel.buckets, settings(1, 5.0));
    EXPECT_EQ(panel.bucket(9).size(), 2u);
    EXPECT_EQ(a.rect, cv::Rect2f(0, 0, 7, 4));
    EXPECT_EQ(a.center, cv::Point2f(2, 2));
}

std::vector<std::size_t> sizesOf(const Panel& panel, std::initializer_list<std::int32_t> types)
{
    std::vector<std::size_t> out;
    for (const std::int32_t t : types) out.push_back(panel.bucket(t).size());
    return out;
}

TEST(DefectMerge, PrioritySuppressionDropsOnlyLaterListsNearEarlierOnes)
{
    using P = cv::Point2f;
    struct Placed {
        std::int32_t type;
        P centre;
    };
    struct Case {
        const char* name;
        PriorityList list;
        std::vector<Placed> defects;
        std::vector<std::size_t> expected;  // bucket sizes of types 1, 2, 3, 7
    };
    // With threshold 5 and centres at 0, 4 and 8, type 1 removes type 2; type 3 is 4 from the
    // removed defect but 8 from type 1, so it stays. With 0, 10 and 12, type 2 is far enough from
    // type 1 to stay, and it then removes type 3. Type 7 is in no list, so its defect stays even
    // right on top of one of type 1.
    const Case cases[] = {
        {"an earlier list removes near defects of a later one",
         {{1}, {2}},
         {{1, P(0, 0)}, {2, P(1, 1)}, {2, P(10, 0)}, {7, P(0, 0)}},
         {1, 1, 0, 1}},
        {"a later list never removes an earlier one", {{1}, {2}}, {{2, P(0, 0)}, {1, P(1, 1)}}, {1, 0, 0, 0}},
        {"types of one list do not affect each other", {{1, 2}}, {{1, P(0, 0)}, {2, P(1, 1)}}, {1, 1, 0, 0}},
        {"every later list is compared", {{1}, {2}, {3}}, {{1, P(0, 0)}, {3, P(1, 1)}}, {1, 0, 0, 0}},
        {"a removed defect no longer suppresses",
         {{1}, {2}, {3}},
         {{1, P(0, 0)}, {2, P(4, 0)}, {3, P(8, 0)}},
         {1, 0, 1, 0}},
        {"a kept middle defect suppresses the next list",
         {{1}, {2}, {3}},
         {{1, P(0, 0)}, {2, P(10, 0)}, {3, P(12, 0)}},
         {1, 1, 0, 0}},
        {"a distance equal to the threshold is kept", {{1}, {2}}, {{1, P(0, 0)}, {2, P(5, 0)}}, {1, 1, 0, 0}},
        {"a repeated type counts at its first list only",
         {{1}, {2}, {1}},
         {{1, P(0, 0)}, {1, P(20, 0)}, {2, P(21, 0)}, {2, P(40, 0)}},
         {2, 1, 0, 0}},
        {"a repeated type ranks where it first stands",
         {{2}, {1}, {2}},
         {{1, P(0, 0)}, {2, P(1, 0)}},
         {0, 1, 0, 0}},
        {"a type repeated within one list is harmless", {{1, 1}, {2}}, {{1, P(0, 0)}, {2, P(1, 0)}}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Panel panel;
        for (const Placed& p : c.defects) panel.at(p.type, p.centre);
        // Merge type 2 also joins near defects of one type. Each case therefore keeps centres of
        // the same type at least 5 apart, so that the sizes change through suppression alone; a
        // new case has to do the same.
        mergeBuckets(panel.buckets, settings(2, 5.0, c.list));
        EXPECT_EQ(sizesOf(panel, {1, 2, 3, 7}), c.expected) << c.name;
    }
}

TEST(DefectMerge, PriorityListOutOfRangeSkipsOnlyTheSuppression)
{
    struct Case {
        std::int32_t mergeType;
        PriorityList list;
        bool logged;
        std::vector<std::size_t> expected;  // bucket sizes of types 1, 2
    };
    // One code outside the range stops the whole suppression, even for valid lists before or after
    // it, while the two type-2 defects are still joined: sizes 1 and 1. 42 is accepted and 43 is
    // not. In the accepted case the type-2 defects lie within 5 of type 1 and go. Merge types 1
    // and 0 do not use the list, so a bad code in it raises no error there.
    const Case cases[] = {
        {2, {{1}, {43}}, true, {1, 1}},
        {2, {{-1}, {1}, {2}}, true, {1, 1}},
        {2, {{1}, {42}, {2}}, false, {1, 0}},
        {1, {{1}, {43}}, false, {1, 1}},
        {0, {{1}, {-5}}, false, {1, 2}},
    };
    for (const Case& c : cases) {
        Panel panel;
        panel.at(1, {0, 0});
        panel.at(2, {1, 0});
        panel.at(2, {2, 0});  // merges with the other type-2 defect unless merge type is 0
        // The querier logs the error from the outcome (QuerierTest).
        LogCapture log;
        const MergeOutcome outcome = mergeBuckets(panel.buckets, settings(c.mergeType, 5.0, c.list));
        EXPECT_EQ(outcome.priorityListError, c.logged) << c.mergeType;
        EXPECT_EQ(outcome.ranSuppression, c.mergeType == 2 && !c.logged) << c.mergeType;
        EXPECT_TRUE(log.messages().empty()) << c.mergeType;
        EXPECT_EQ(sizesOf(panel, {1, 2}), c.expected) << c.mergeType;
    }
}

TEST(DefectMerge, DefaultSettingsOnlyMergeOverlaps)
{
    Panel panel;
    panel.at(1, {0, 0});
    panel.at(1, {0, 0});
    panel.at(10, {0, 0});
    panel.add(5, {0, 0, 2, 2});
    panel.add(5, {1, 1, 2, 2});
    // The defaults are merge type 2 with distance 0. The centres of types 1 and 10 coincide, but 0
    // is not below 0, so neither the distance merge nor the suppression takes effect; only the two
    // type-5 boxes, which overlap, become one.
    mergeBuckets(panel.buckets, DefectMergeSettings{});
    EXPECT_EQ(sizesOf(panel, {1, 10, 5}), (std::vector<std::size_t>{2, 1, 1}));
}

TEST(DefectMerge, NumberingFollowsTypeOrderAndTheFinalOrderFollowsArea)
{
    Panel panel;
    PCBDefectBase& type5 = panel.add(5, {0, 0, 2, 5});      // area 10
    PCBDefectBase& type2 = panel.add(2, {10, 0, 10, 10});   // area 100
    PCBDefectBase& type9 = panel.add(9, {30, 0, 5, 10});    // area 50
    // The defects were added as types 5, 2, 9, so the ids 1, 2, 3 have to come from the order of
    // the buckets and not from that of insertion.
    std::vector<const PCBDefectBase*> defects = numberDefects(panel.buckets);
    EXPECT_EQ(defects, (std::vector<const PCBDefectBase*>{&type2, &type5, &type9}));
    EXPECT_EQ(type2.id, 1);
    EXPECT_EQ(type5.id, 2);
    EXPECT_EQ(type9.id, 3);
    orderByArea(defects);
    EXPECT_EQ(defects, (std::vector<const PCBDefectBase*>{&type2, &type9, &type5}));
    EXPECT_EQ(type2.id, 1);  // not renumbered
    EXPECT_EQ(type5.id, 2);
}

TEST(DefectMerge, FinalOrderPutsNaNLastAndKeepsTypeOrderAmongEquals)
{
    // Enough defects that the sort leaves its small-range path.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The height is 1, so the area equals the width. Equal widths recur under several types, and
    // five rounds give 60 defects, 15 of them NaN. A plain greater-than on NaN areas is no strict
    // weak ordering, which std::sort needs.
    const float widths[] = {nan, 5, 1, nan, 5, -2, inf, 5, 0, 1, nan, 3};
    Panel panel;
    for (int round = 0; round < 5; ++round) {
        for (std::size_t k = 0; k < std::size(widths); ++k) {
            panel.add(static_cast<std::int32_t>(k), {static_cast<float>(round) * 100, 0, widths[k], 1});
        }
    }
    std::vector<const PCBDefectBase*> defects = numberDefects(panel.buckets);
    orderByArea(defects);
    ASSERT_EQ(defects.size(), 5 * std::size(widths));
    const auto area = [](const PCBDefectBase* d) { return d->rect.width * d->rect.height; };
    for (std::size_t k = 1; k < defects.size(); ++k) {
        const float before = area(defects[k - 1]);
        const float after = area(defects[k]);
        // After the first NaN each later neighbour has to be NaN too, which puts them at the end.
        // A number followed by NaN is the allowed change-over and needs no check.
        if (std::isnan(before)) {
            EXPECT_TRUE(std::isnan(after)) << k;
        } else if (!std::isnan(after)) {
            EXPECT_GE(before, after) << k;
        }
        // == is false for two NaN areas, so they are named as equals here. Ids were given in type
        // order before the sort, so rising ids among equals mean that this order was kept.
        const bool equal = (std::isnan(before) && std::isnan(after)) || before == after;
        if (equal) {
            EXPECT_LT(defects[k - 1]->id, defects[k]->id) << k;
        }
    }
    EXPECT_EQ(area(defects.front()), inf);
    EXPECT_TRUE(std::isnan(area(defects.back())));
}

}  // namespace
}  // namespace corvane
