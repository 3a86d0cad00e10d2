// The querier's account of a panel: every input defect is named once, by
// result and index, and is either final or dropped for one reason; what
// collection leaves out, what each merge pass takes and into what, and the
// lineage of every final defect.
#include "query/querier.h"
#include "support/log_capture.h"
#include "support/panel_fixture.h"

#include <gtest/gtest.h>

#include <numeric>
#include <tuple>

namespace corvane {
namespace {

using test::defectIn;
using test::matricesOf;
using test::panelDefect;
using test::panelResult;
using test::unitHeader;

using Ref = std::pair<std::uint32_t, std::uint32_t>;  // result, index

// A pair brings its own equality, so expected values can be written as nested braces such as {2,
// 3} and compared as whole vectors.
Ref refOf(const DefectRef& r) { return {r.result, r.index}; }

// Every input defect is final or dropped for exactly one reason.
void expectBalanced(const PanelAccount& a, const std::string& name)
{
    // The start value sets the type std::accumulate sums in; a plain 0 would add the counts up as
    // int.
    const std::size_t dropped = std::accumulate(a.dropped.begin(), a.dropped.end(), std::size_t{0});
    EXPECT_EQ(a.reported, dropped + a.finals) << name;
    // The total over the listed results includes those dropped whole, so a result left out for its
    // source or layout still has to show its defects here.
    std::size_t inResults = 0;
    for (const AccountResult& r : a.results) inResults += r.defects;
    EXPECT_EQ(a.reported, inResults) << name;
    // Only the two merges and the suppression act on collected defects. The other drop reasons
    // apply before collection and must not appear in this sum.
    EXPECT_EQ(a.collected, a.finals + a.droppedBy(Drop::MergedOverlapping) + a.droppedBy(Drop::MergedNear) +
                               a.droppedBy(Drop::Suppressed))
        << name;
    // With counts alone the lists below stay empty, so their sizes would not add up to the totals.
    if (a.detail != AccountDetail::Defects) return;
    // One entry of notCollected stands for a run of consecutive indices with one reason, so the
    // counts are added up, not the entries.
    std::size_t spans = 0;
    for (const DroppedDefects& d : a.notCollected) spans += d.count;
    EXPECT_EQ(spans + a.collected, a.reported) << name;
    EXPECT_EQ(a.collectedDefects.size(), a.collected) << name;
    // A collected defect that is not final has exactly one removal, whether it was merged or
    // suppressed.
    EXPECT_EQ(a.removals.size(), a.collected - a.finals) << name;
    // The starts number one more than the final defects. This is checked only where collection
    // took place; the other outcomes are left open here.
    if (a.outcome == PanelOutcome::Collected) {
        EXPECT_EQ(a.lineageStarts.size(), a.finals + 1) << name;
    }
}

// A defect of type at x, 2 x 2, far from every other defect at another x.
template <class Defect>
Defect at(std::int32_t type, float x)
{
    // Callers space x by 10 or more, so boxes 2 wide leave gaps of at least 8 and none overlap.
    return defectIn<Defect>(type, {x, 0, 2, 2});
}

// One panel meets seven of the drop reasons, with the unit counts equal so that the layout check
// lets both sourced results through. The numbers at the line ends are the indices the account
// gives the defects: unit by unit, within a unit in the order E, groups, D, within a group C, B,
// the second B list, A, and the panel list last. Moving a defect or adding one shifts the later
// indices, and the expected spans, places and counts must follow.
TEST(PanelAccount, EveryRuleThatLeavesADefectOutNamesIt)
{
    // Input 0 empty; input 1 without a source; inputs 2 and 3 of sources 5
    // and 9, the later of which takes the B slot 0 from the earlier.
    PanelDefectResult unsourced = panelResult(0, 2, 1, 1);
    unsourced.panelDefects = {panelDefect(1, {500, 0, 2, 2}), panelDefect(1, {510, 0, 2, 2})};

    PanelDefectResult five = panelResult(5, 2, 1, 1);
    DefectUnitA a0;
    a0.header = unitHeader(0, true);
    a0.defectsE = {at<DefectRecordE>(1, 0)};                   // index 0
    DefectGroup group;
    group.defectsC = {at<DefectRecordC>(1, 10)};                // 1
    group.defectsB = {at<DefectRecordB>(1, 20)};                // 2
    // Since defectsB is filled too, this second list is dropped whole: one span from index 3 with
    // count 2.
    group.moreDefectsB = {at<DefectRecordB>(1, 30), at<DefectRecordB>(1, 40)};  // 3, 4
    // Type 50 lies above the accepted range, and the -1 in unit C below lies under it; together
    // they make the two TypeOutside drops.
    group.defectsA = {at<DefectRecordA>(50, 50)};               // 5
    a0.groups = {group};
    a0.defectsD = {at<DefectRecordD>(1, 60)};                   // 6
    DefectUnitA a1;
    // Index 1 is within the unit count of 2, so the false flag is the only reason to leave this
    // unit out.
    a1.header = unitHeader(1, false);
    a1.defectsD = {at<DefectRecordD>(1, 70)};                   // 7
    DefectUnitA a2;
    // Marked present, so that index 3 against a unit count of 2 is the only reason for the drop.
    a2.header = unitHeader(3, true);
    a2.defectsE = {at<DefectRecordE>(1, 80)};                   // 8
    five.unitsA = {a0, a1, a2};
    DefectUnitB b0;
    b0.header = unitHeader(0, true);
    b0.defectsF = {at<DefectRecordF>(1, 90)};                   // 9
    five.unitsB = {b0};
    DefectUnitC c0;
    c0.header = unitHeader(0, true);
    c0.defectsG = {at<DefectRecordG>(-1, 100)};                 // 10
    five.unitsC = {c0};
    five.panelDefects = {panelDefect(1, {110, 0, 2, 2})};       // 11

    PanelDefectResult nine = panelResult(9, 2, 1, 1);
    DefectUnitB b0Again;
    b0Again.header = unitHeader(0, true);
    // Type 2 puts this defect in a later bucket than the type-1 ones, so it is collected last.
    b0Again.defectsF = {at<DefectRecordF>(2, 120)};             // input 3, index 0
    nine.unitsB = {b0Again};

    std::vector<cv::Mat> inputs = matricesOf({unsourced, five, nine});
    // The empty matrix in front shifts the others by one: unsourced becomes input 1, five input 2
    // and nine input 3. References count empty inputs too.
    inputs.insert(inputs.begin(), cv::Mat());
    // The capture has to exist before the querier, whose constructor does the collecting and logs
    // the skipped unit.
    test::LogCapture log;
    const PCBPanelResultQuerierImpl impl(inputs, AccountDetail::Defects);
    const PanelAccount& a = impl.account;

    EXPECT_EQ(a.outcome, PanelOutcome::Collected);
    EXPECT_EQ(a.inputs, 4u);
    EXPECT_EQ(a.emptyInputs, 1u);
    // Three entries for four inputs: the empty one gets none, and each entry keeps its own input
    // number. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(a.results.size(), 3u);
    EXPECT_EQ(std::make_tuple(a.results[0].input, a.results[0].sourceId, a.results[0].defects, a.results[0].fate),
              std::make_tuple(std::size_t{1}, 0, std::size_t{2}, ResultFate::WithoutSource));
    EXPECT_EQ(std::make_tuple(a.results[1].input, a.results[1].defects, a.results[1].fate),
              std::make_tuple(std::size_t{2}, std::size_t{12}, ResultFate::Kept));
    // Only kept results are in the order, named by input number.
    EXPECT_EQ(a.order, (std::vector<std::size_t>{2, 3}));

    struct Span {
        Ref first;
        std::size_t count;
        Drop reason;
        bool operator==(const Span& o) const { return first == o.first && count == o.count && reason == o.reason; }
    };
    std::vector<Span> spans;
    for (const DroppedDefects& d : a.notCollected) spans.push_back({refOf(d.first), d.count, d.reason});
    // Indices 7 to 10 follow one another but give four spans, because a span covers a single
    // reason. Indices 3 and 4 share theirs and form one.
    const std::vector<Span> expected = {
        {{1, 0}, 2, Drop::WithoutSource},  {{2, 3}, 2, Drop::SecondBList},    {{2, 5}, 1, Drop::TypeOutside},
        {{2, 7}, 1, Drop::UnitNotPresent}, {{2, 8}, 1, Drop::UnitOutsideSlots}, {{2, 9}, 1, Drop::SlotGivenAgain},
        {{2, 10}, 1, Drop::TypeOutside},
    };
    EXPECT_EQ(spans, expected);
    // The counts add up to 9. Of the 15 reported (2 + 12 + 1) that leaves 6 final defects, and as
    // 6 were collected too, the merge passes took nothing.
    const std::array<std::size_t, kDropKinds> counts = {2, 0, 1, 1, 1, 2, 2, 0, 0, 0};
    EXPECT_EQ(a.dropped, counts);
    EXPECT_EQ(a.reported, 15u);
    EXPECT_EQ(a.collected, 6u);
    expectBalanced(a, "every rule");

    // The collected defects in bucket order: type 1 by collection order
    // (table A, B, C, then the panel lists), then type 2.
    std::vector<Ref> collected;
    for (const CollectedDefect& d : a.collectedDefects) collected.push_back(refOf(d.ref));
    EXPECT_EQ(collected, (std::vector<Ref>{{2, 0}, {2, 1}, {2, 2}, {2, 6}, {2, 11}, {3, 0}}));
    // Entry 5 is {3, 0}, the defect built at x = 120.
    EXPECT_EQ(a.collectedDefects[5].before.rect, cv::Rect2f(120, 0, 2, 2));

    ASSERT_EQ(a.unitsWithoutSlot.size(), 1u);
    EXPECT_EQ(a.unitsWithoutSlot[0].result, 2u);
    EXPECT_EQ(log.messages()[1], "unit index out of range, unit skipped: A index 3, unit count 2");

    // Places, as the tool's JSON form names them.
    struct Placed {
        Ref ref;
        std::int32_t sourceId;
        std::string path;
    };
    // Dropped defects can be placed as well: {2, 4} and {2, 8} were never collected. The number in
    // brackets is the position in the list, so index 4, the second of moreDefectsB, ends in [1].
    const Placed places[] = {
        {{2, 2}, 5, "unitsA[0].groups[0].defectsB[0]"}, {{2, 4}, 5, "unitsA[0].groups[0].moreDefectsB[1]"},
        {{2, 6}, 5, "unitsA[0].defectsD[0]"},           {{2, 8}, 5, "unitsA[2].defectsE[0]"},
        {{2, 11}, 5, "panelDefects[0]"},                {{3, 0}, 9, "unitsB[0].defectsF[0]"},
    };
    for (const Placed& p : places) {
        const DefectPlace place = a.place({p.ref.first, p.ref.second});
        EXPECT_EQ(place.sourceId, p.sourceId) << p.path;
        EXPECT_EQ(placePath(place), p.path);
    }
    // The unit's own index from its header is 3, although the path above says unitsA[2].
    EXPECT_EQ(a.place({2, 8}).unitIndex, 3);
    // Input 2 holds 12 defects, indices 0 to 11, so 12 is the first one past the end.
    EXPECT_THROW(a.place({2, 12}), std::out_of_range);
    EXPECT_THROW(a.place({1, 0}), std::out_of_range);  // a dropped result is not kept
}

// Each case runs at both levels of detail: outcome, fates and counts must agree between them,
// while the spans appear only with the defects kept.
TEST(PanelAccount, ResultsLeftOutWhole)
{
    PanelDefectResult sourced = panelResult(3, 1);
    sourced.panelDefects = {panelDefect(1, {0, 0, 1, 1}), panelDefect(1, {5, 0, 1, 1})};
    PanelDefectResult other = panelResult(4, 2);
    other.panelDefects = {panelDefect(1, {9, 0, 1, 1})};
    // The unit count 7 matches no other result, so the last case would fail if results without a
    // source took part in the layout check.
    PanelDefectResult unsourced = panelResult(0, 7);
    unsourced.panelDefects = {panelDefect(1, {0, 0, 1, 1})};
    struct Case {
        const char* name;
        std::vector<cv::Mat> inputs;
        PanelOutcome outcome;
        std::vector<ResultFate> fates;
        std::size_t withoutSource;
        std::size_t layout;
        std::vector<Ref> spans;  // first of each span
    };
    // In the layout case the drops are 1 from other and 2 from sourced, 3 in all. Fates and spans
    // follow the input order, although source 4 comes before source 3 there.
    const Case cases[] = {
        {"no input", {}, PanelOutcome::NoInput, {}, 0, 0, {}},
        {"empty matrices only", {cv::Mat(), cv::Mat()}, PanelOutcome::NoSourcedResult, {}, 0, 0, {}},
        {"no result with a source",
         matricesOf({unsourced}),
         PanelOutcome::NoSourcedResult,
         {ResultFate::WithoutSource},
         1,
         0,
         {{0, 0}}},
        {"unit counts differ: every kept result is left out",
         matricesOf({other, unsourced, sourced}),
         PanelOutcome::LayoutDiffers,
         {ResultFate::LayoutDiffers, ResultFate::WithoutSource, ResultFate::LayoutDiffers},
         1,
         3,
         {{0, 0}, {1, 0}, {2, 0}}},
        {"a result without a source takes no part in the layout check",
         matricesOf({unsourced, sourced}),
         PanelOutcome::Collected,
         {ResultFate::WithoutSource, ResultFate::Kept},
         1,
         0,
         {{0, 0}}},
    };
    for (const Case& c : cases) {
        for (const AccountDetail detail : {AccountDetail::Counts, AccountDetail::Defects}) {
            const PCBPanelResultQuerierImpl impl(c.inputs, detail);
            const PanelAccount& a = impl.account;
            EXPECT_EQ(a.outcome, c.outcome) << c.name;
            std::vector<ResultFate> fates;
            for (const AccountResult& r : a.results) fates.push_back(r.fate);
            EXPECT_EQ(fates, c.fates) << c.name;
            EXPECT_EQ(a.droppedBy(Drop::WithoutSource), c.withoutSource) << c.name;
            EXPECT_EQ(a.droppedBy(Drop::UnitCountsDiffer), c.layout) << c.name;
            expectBalanced(a, c.name);
            std::vector<Ref> spans;
            for (const DroppedDefects& d : a.notCollected) spans.push_back(refOf(d.first));
            EXPECT_EQ(spans, detail == AccountDetail::Defects ? c.spans : std::vector<Ref>{}) << c.name;
        }
    }
}

TEST(PanelAccount, MergePassesNameWhatTheyTookAndTheLineageOfEachFinalDefect)
{
    const auto type = [](std::int32_t t, cv::Rect2f r) { return panelDefect(t, r); };
    // The cases expect overlap merges alone from mergeType 0, merges by distance after them from
    // 1, and suppression from 2. Type 1 has priority over type 2; type 3 is in neither list.
    const auto result = [](std::int32_t source, std::int32_t mergeType, std::vector<DefectRecordA> defects) {
        PanelDefectResult r = panelResult(source);
        r.mergeSettings.mergeType = mergeType;
        r.mergeSettings.mergeDistance = 5.0;
        r.mergeSettings.priorityList = {{1}, {2}};
        r.panelDefects = std::move(defects);
        return r;
    };
    struct Taken {
        Ref defect;
        Ref into;  // {kNoRef, 0}: suppressed
        Drop pass;
        bool operator==(const Taken& o) const { return defect == o.defect && into == o.into && pass == o.pass; }
    };
    // A suppressed defect is not taken into another, so its removal names no target.
    const Ref none{kNoRef, 0};
    struct Case {
        const char* name;
        std::vector<cv::Mat> inputs;
        std::vector<Taken> taken;
        std::vector<std::vector<Ref>> lineages;  // in final order (largest box first)
    };
    // In the first case A ends at x = 10 and B begins at 20, so B is passed. C spans 8 to 22 and
    // stretches A to 22, which now covers D at (21, 6) and also reaches B, but the pass does not
    // go back. A, with area 220, then sorts before B with 110. In the chain, A grows to (0, 0, 3,
    // 3) and D begins at x = 4, a gap of 1 against a distance of 5; the box at 100 stays apart.
    const Case cases[] = {
        // A grows by C to (0, 0, 22, 10), then reaches D; B was passed
        // before A grew and stays.
        {"A absorbs C, then D",
         matricesOf({result(1, 0,
                            {type(3, {0, 0, 10, 10}), type(3, {20, 0, 10, 11}), type(3, {8, 0, 14, 5}),
                             type(3, {21, 6, 0.5f, 0.5f})})}),
         {{{0, 2}, {0, 0}, Drop::MergedOverlapping}, {{0, 3}, {0, 0}, Drop::MergedOverlapping}},
         {{{0, 0}, {0, 2}, {0, 3}}, {{0, 1}}}},
        // Overlaps first (C into A, E into D), then D, now holding E, moves
        // into A by distance: A's lineage holds all four.
        {"a chain through two passes",
         matricesOf({result(1, 1,
                            {type(3, {0, 0, 2, 2}), type(3, {1, 1, 2, 2}), type(3, {4, 0, 1, 1}),
                             type(3, {4.5f, 0.5f, 1, 1}), type(3, {100, 0, 1, 1})})}),
         {{{0, 1}, {0, 0}, Drop::MergedOverlapping},
          {{0, 3}, {0, 2}, Drop::MergedOverlapping},
          {{0, 2}, {0, 0}, Drop::MergedNear}},
         {{{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {{0, 4}}}},
        // The type-2 defect that took its neighbour in is suppressed near
        // the type-1 one: neither has a lineage.
        {"suppression ends a line",
         matricesOf({result(1, 2,
                            {type(2, {0, 0, 2, 2}), type(2, {1, 1, 2, 2}), type(1, {0, 0, 3, 3}),
                             type(2, {50, 0, 1, 1})})}),
         {{{0, 1}, {0, 0}, Drop::MergedOverlapping}, {{0, 0}, none, Drop::Suppressed}},
         {{{0, 2}}, {{0, 3}}}},
        // Equal sources keep their input order: the first survives.
        {"equal sourceIds",
         [&] {
             std::vector<cv::Mat> m = matricesOf({result(4, 0, {type(3, {0, 0, 4, 4})}),
                                                  result(4, 0, {type(3, {1, 1, 4, 4})})});
             // Inserted after encoding, so the two results become inputs 1 and 2 and the expected
             // references start at 1.
             m.insert(m.begin(), cv::Mat());
             return m;
         }(),
         {{{2, 0}, {1, 0}, Drop::MergedOverlapping}},
         {{{1, 0}, {2, 0}}}},
        // Ordered by source, the result of input 1 comes first and survives.
        {"the lower source survives",
         matricesOf({result(7, 0, {type(3, {1, 1, 4, 4})}), result(3, 0, {type(3, {0, 0, 4, 4})})}),
         {{{0, 0}, {1, 0}, Drop::MergedOverlapping}},
         {{{1, 0}, {0, 0}}}},
    };
    for (const Case& c : cases) {
        const PCBPanelResultQuerierImpl impl(c.inputs, AccountDetail::Defects);
        const PanelAccount& a = impl.account;
        std::vector<Taken> taken;
        // Removals are compared in the order they happened, so a change in the order of the passes
        // fails here even if the final defects stay the same.
        for (const Removal& r : a.removals) taken.push_back({refOf(r.defect), refOf(r.into), r.pass});
        EXPECT_EQ(taken, c.taken) << c.name;
        std::vector<std::vector<Ref>> lineages;
        for (std::size_t k = 0; k < a.finals; ++k) {
            // The reference stays valid while the line is filled, since lineages grows again only
            // in the next round.
            std::vector<Ref>& line = lineages.emplace_back();
            // The range is half open. Its first entry is the surviving defect itself, followed by
            // those it took in.
            for (const DefectRef* r = a.lineageBegin(k); r != a.lineageEnd(k); ++r) line.push_back(refOf(*r));
        }
        EXPECT_EQ(lineages, c.lineages) << c.name;
        expectBalanced(a, c.name);

        // The counts alone come out the same without the defects.
        const PCBPanelResultQuerierImpl counted(c.inputs);
        // The querier built without a detail argument has to reach the same drops, so keeping the
        // defects may not influence merging.
        EXPECT_EQ(counted.account.dropped, a.dropped) << c.name;
        EXPECT_TRUE(counted.account.removals.empty() && counted.account.lineage.empty()) << c.name;
    }
}

TEST(PanelAccount, DecodedOneRecordAtATimeGivesTheSameAccount)
{
    const std::vector<PanelDefectResult> panel = devkit::generatePanel(9, {});
    std::vector<cv::Mat> inputs = matricesOf(panel);
    // An empty input between the records makes the loop below skip one, so input numbers and
    // decoding steps no longer run in parallel.
    inputs.insert(inputs.begin() + 1, cv::Mat());
    const PCBPanelResultQuerierImpl whole(inputs, AccountDetail::Defects);
    PanelIntake intake(inputs);
    for (const cv::Mat& input : inputs) {
        // The intake expects one decodeNext for each input that is not empty, in input order.
        if (input.empty()) continue;
        const RecordMatrixBytes bytes(input);
        ByteReader reader = bytes.reader();
        intake.decodeNext(reader);
    }
    // An empty but valid byte range. With every record already decoded, the extra call must be
    // refused as a logic_error, and the intake must stay usable, as it is handed on right
    // afterwards.
    const std::uint8_t none = 0;
    ByteReader nothing(&none, &none);
    EXPECT_THROW(intake.decodeNext(nothing), std::logic_error);
    const PCBPanelResultQuerierImpl stepwise(std::move(intake), AccountDetail::Defects);
    EXPECT_EQ(stepwise.account.dropped, whole.account.dropped);
    EXPECT_EQ(stepwise.account.lineage, whole.account.lineage);
    EXPECT_EQ(stepwise.account.lineageStarts, whole.account.lineageStarts);
    // The sizes must match before the loop reads both lists by the same index.
    ASSERT_EQ(stepwise.defects.size(), whole.defects.size());
    for (std::size_t k = 0; k < whole.defects.size(); ++k) EXPECT_EQ(stepwise.defects[k]->rect, whole.defects[k]->rect);
    expectBalanced(whole.account, "generated");
    // Without any removal the comparison of lineages would prove little, so the generated panel
    // has to contain merges or suppressions.
    EXPECT_GT(whole.account.removals.size(), 0u);
}

}  // namespace
}  // namespace corvane
