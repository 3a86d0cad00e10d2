/*
 * Feeds hand-built panel results to the querier's constructor, which does the collecting, and
 * checks what it gathered, in which order, and what it logged. A test fills PanelDefectResult
 * records, turns them into matrices, constructs the querier and then reads its results, defects
 * and account. Markers stored in the defects carry the expected position through the collection,
 * so a plain list of integers shows a lost, extra or misplaced defect. Where log lines matter, the
 * log capture has to exist before the querier, because the lines are written during construction.
 */
#include "query/querier.h"
#include "support/log_capture.h"
#include "support/panel_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace corvane {
namespace {

using test::defectIn;
using test::LogCapture;
using test::LogLine;
using test::matricesOf;
using test::panelDefect;
using test::panelResult;
using test::unitHeader;

const std::string kTag = "PCBPanelResultQuerierImpl";

// Marks a defect with its expected collection position in attr1; boxes lie
// apart and have equal areas, so nothing merges and the final order is the
// collection order.
template <class Defect>
Defect marked(std::int32_t type, int position)
{
    // Position 3 puts the box at 30 with a size of 2, which leaves a gap of 8 to its neighbours at
    // 20 and 40.
    Defect d = defectIn<Defect>(type, {static_cast<float>(position) * 10.0f, 0.0f, 2.0f, 2.0f});
    d.attr1 = position;
    return d;
}

// Reads the markers back in the order of impl.defects. Types have to be equal, or already
// ascending, for that to be the collection order, since the final numbering goes by type first.
std::vector<int> markers(const PCBPanelResultQuerierImpl& impl)
{
    std::vector<int> out;
    for (const PCBDefectBase* d : impl.defects) out.push_back(d->attr1);
    return out;
}

// Runs inputs that yield no defects through the constructor, from no input at all to a complete
// collection of an empty result. Source id 0 is what makes a result count as one without a source.
TEST(QuerierCollect, OutcomesAndTheirLogLines)
{
    PanelDefectResult differs = panelResult(2, 1, 0, 0);
    // Gives the mismatching result a defect of its own, so that a collection which went on despite
    // the differing unit counts would show up in impl.defects.
    differs.panelDefects = {panelDefect(1, {0, 0, 1, 1})};
    struct Case {
        const char* name;
        std::vector<cv::Mat> inputs;
        std::vector<std::string> lines;
        // The number of results still held afterwards. With differing unit counts both stay in
        // impl.results, although no defect is taken from them.
        std::size_t results;
        // What the collection tells: how far it got, the empty matrices and
        // the results without a source it left out.
        PanelOutcome outcome;
        std::size_t empty;
        std::size_t withoutSource;
    };
    const Case cases[] = {
        {"no input", {}, {"start collect defects, input result num: 0", "input result empty"}, 0,
         PanelOutcome::NoInput, 0, 0},
        {"only empty matrices",
         {cv::Mat(), cv::Mat(), cv::Mat()},
         {"start collect defects, input result num: 3", "valid result empty"},
         0, PanelOutcome::NoSourcedResult, 3, 0},
        {"only results without a source",
         matricesOf({panelResult(0), panelResult(0, 4)}),
         {"start collect defects, input result num: 2", "valid result empty"},
         0, PanelOutcome::NoSourcedResult, 0, 2},
        {"unit counts differ",
         matricesOf({panelResult(1, 1, 2, 3), differs}),
         {"start collect defects, input result num: 2", "result error"},
         2, PanelOutcome::LayoutDiffers, 0, 0},
        {"a differing count of a dropped result is not checked",
         [] {
             // Of three inputs, the result with source 0 and the empty matrix drop out, leaving
             // source 5 alone. Its unit counts 1, 0, 0 are never compared with the dropped 9, 9,
             // 9, so the outcome is Collected.
             std::vector<cv::Mat> m = matricesOf({panelResult(0, 9, 9, 9), panelResult(5, 1)});
             m.insert(m.begin() + 1, cv::Mat());
             return m;
         }(),
         {"start collect defects, input result num: 3", "get all defects success", "merge type: 2 success 0"},
         1, PanelOutcome::Collected, 1, 1},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const PCBPanelResultQuerierImpl impl(c.inputs);
        EXPECT_EQ(log.messages(), c.lines) << c.name;
        for (const LogLine& line : log.lines()) EXPECT_EQ(line.tag, kTag) << c.name;
        EXPECT_EQ(impl.results.size(), c.results) << c.name;
        EXPECT_EQ(impl.account.outcome, c.outcome) << c.name;
        EXPECT_EQ(impl.account.inputs, c.inputs.size()) << c.name;
        EXPECT_EQ(impl.account.emptyInputs, c.empty) << c.name;
        EXPECT_EQ(impl.account.resultsWith(ResultFate::WithoutSource), c.withoutSource) << c.name;
        // Zero holds even for the Collected case, because the one result that remains there
        // carries no defects.
        EXPECT_EQ(impl.account.collected, 0u) << c.name;
        EXPECT_TRUE(impl.defects.empty()) << c.name;
    }
}

// The inputs come as sources 3, -1, 2 with merge types 3, 0, 2. Sorted, -1 leads, which also shows
// that a negative source id is a valid source.
TEST(QuerierCollect, ResultsAreOrderedBySourceAndTheLowestGivesTheSettings)
{
    std::vector<PanelDefectResult> results = {panelResult(3), panelResult(-1), panelResult(2)};
    results[0].mergeSettings.mergeType = 3;
    results[1].mergeSettings.mergeType = 0;
    results[2].mergeSettings.mergeType = 2;
    for (PanelDefectResult& r : results) {
        r.mergeSettings.mergeDistance = 100.0;
        // The marker is the source id plus one: 4, 0 and 3 in input order, hence 0, 3, 4 once
        // sorted. The boxes at 30 and 40 are well within the merge distance of 100.
        r.panelDefects = {marked<DefectRecordA>(4, r.sourceId + 1)};
    }
    LogCapture log;
    const PCBPanelResultQuerierImpl impl(matricesOf(results));
    // Stops the test on a wrong count, since the next checks index the first three results.
    ASSERT_EQ(impl.results.size(), 3u);
    EXPECT_EQ(impl.results[0].sourceId, -1);
    EXPECT_EQ(impl.results[1].sourceId, 2);
    EXPECT_EQ(impl.results[2].sourceId, 3);
    // mergeType 0 of source -1: no distance merge despite the large distance;
    // the panel defects come in source order.
    EXPECT_EQ(log.messages().back(), "merge type: 0 success 3");
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(markers(impl), (std::vector<int>{0, 3, 4}));
}

TEST(QuerierCollect, ResultsOfEqualSourceKeepTheirInputOrder)
{
    // The first of them gives the settings; the last fills a shared slot.
    std::vector<PanelDefectResult> results = {panelResult(4, 1), panelResult(4, 1), panelResult(9, 1)};
    for (std::size_t k = 0; k < results.size(); ++k) {
        DefectUnitA unit;
        // The third result, from source 9, marks its unit absent. That leaves slot 0 to the two
        // results of source 4, where the second one replaces marker 0 with marker 1.
        unit.header = unitHeader(0, k < 2);
        unit.defectsE = {marked<DefectRecordE>(1, static_cast<int>(k))};
        results[k].unitsA = {unit};
        // Merge types 10, 11 and 12 differ so that the logged number tells which result gave the
        // settings.
        results[k].mergeSettings.mergeType = static_cast<std::int32_t>(10 + k);
    }
    LogCapture log;
    const PCBPanelResultQuerierImpl impl(matricesOf(results));
    EXPECT_EQ(log.messages().back(), "merge type: 10 success 1");
    EXPECT_EQ(markers(impl), (std::vector<int>{1}));
}

TEST(QuerierCollect, WalkOrderIsUnitsAThenBThenCBySlotThenPanelDefects)
{
    // Unit A slots 2 and 0 are listed in that order; slot 0 comes first.
    // Within a unit: E, then each group's C, B, A (never moreB), then D.
    const auto unitAt = [](std::int32_t index, int first) {
        // Builds a unit with nine consecutive markers. With first = 9: E takes 9 and 10, group 0
        // takes 11 to 13, group 1 takes 14 to 16, and D takes 17.
        DefectUnitA unit;
        unit.header = unitHeader(index, true);
        int p = first;
        unit.defectsE = {marked<DefectRecordE>(4, p), marked<DefectRecordE>(4, p + 1)};
        p += 2;
        for (int g = 0; g < 2; ++g) {
            DefectGroup group;
            group.defectsC = {marked<DefectRecordC>(4, p++)};
            group.defectsB = {marked<DefectRecordB>(4, p++)};
            // Marker 1000 would appear in the result if this list were ever collected.
            group.moreDefectsB = {marked<DefectRecordB>(4, 1000)};
            group.defectsA = {marked<DefectRecordA>(4, p++)};
            unit.groups.push_back(group);
        }
        unit.defectsD = {marked<DefectRecordD>(4, p)};
        return unit;
    };
    PanelDefectResult low = panelResult(1, 3, 2, 2);
    PanelDefectResult high = panelResult(2, 3, 2, 2);
    // Slot 1 stays unfilled and simply adds nothing to the walk.
    low.unitsA = {unitAt(2, 9), unitAt(0, 0)};  // 9 defects per unit
    DefectUnitB b1;
    b1.header = unitHeader(1, true);
    b1.defectsF = {marked<DefectRecordF>(4, 19)};
    DefectUnitB b0;
    b0.header = unitHeader(0, true);
    b0.defectsF = {marked<DefectRecordF>(4, 18)};
    high.unitsB = {b1, b0};
    DefectUnitC c1;
    c1.header = unitHeader(1, true);
    c1.defectsG = {marked<DefectRecordG>(4, 21)};
    DefectUnitC c0;
    c0.header = unitHeader(0, true);
    c0.defectsG = {marked<DefectRecordG>(4, 20)};
    // Slot order outranks source order: slot 0 comes from source 2 with marker 20, and slot 1 from
    // source 1 with marker 21.
    low.unitsC = {c1};
    high.unitsC = {c0};
    low.panelDefects = {marked<DefectRecordA>(4, 22), marked<DefectRecordA>(4, 23)};
    high.panelDefects = {marked<DefectRecordA>(4, 24)};

    // The higher source is passed first, so the expected order also depends on the sort by source.
    const PCBPanelResultQuerierImpl impl(matricesOf({high, low}));
    std::vector<int> expected;
    for (int p = 0; p <= 24; ++p) expected.push_back(p);
    EXPECT_EQ(markers(impl), expected);
    // Ids start at 1 and follow the final order without gaps, so marker 0 has id 1 and marker 24
    // has id 25.
    for (std::size_t k = 0; k < impl.defects.size(); ++k) EXPECT_EQ(impl.defects[k]->id, static_cast<int>(k) + 1);
}

// Pits units of one index against each other, within a result and across two sources. Presence
// decides whether a unit may take the slot, and among the present ones the last in source order
// wins.
TEST(QuerierCollect, EachSlotHoldsTheLastPresentUnitOfItsIndex)
{
    const auto unit = [](std::int32_t index, bool present, int marker) {
        DefectUnitB u;
        u.header = unitHeader(index, present);
        u.defectsF = {marked<DefectRecordF>(1, marker)};
        return u;
    };
    struct Case {
        const char* name;
        std::vector<DefectUnitB> first;   // source 1
        std::vector<DefectUnitB> second;  // source 2
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"a later source replaces the slot", {unit(4, true, 1)}, {unit(4, true, 2)}, {2}},
        {"the last unit within one result", {unit(4, true, 1), unit(4, true, 2)}, {}, {2}},
        {"an absent unit fills no slot", {unit(4, false, 1)}, {}, {}},
        {"an absent unit does not clear a filled slot", {unit(4, true, 1)}, {unit(4, false, 2)}, {1}},
        {"any non-zero present byte counts",
         {[&] {
             DefectUnitB u = unit(3, true, 1);
             u.header.present = 2;
             return u;
         }()},
         {},
         {1}},
    };
    for (const Case& c : cases) {
        // Five B slots make index 4 the highest valid one. Both results need equal counts, or the
        // collection would end with differing layouts.
        PanelDefectResult r1 = panelResult(1, 0, 5, 0);
        PanelDefectResult r2 = panelResult(2, 0, 5, 0);
        r1.unitsB = c.first;
        r2.unitsB = c.second;
        // Source 2 goes in first, so a slot filled in input order would give marker 1 instead of 2
        // in the first case.
        const PCBPanelResultQuerierImpl impl(matricesOf({r2, r1}));
        EXPECT_EQ(markers(impl), c.expected) << c.name;
    }
}

// Types 0 and 42 are kept, while 43, -1 and the smallest 32-bit value are dropped without
// affecting their neighbours.
TEST(QuerierCollect, OnlyTypesWithABucketAreCollected)
{
    PanelDefectResult r = panelResult(1, 1);
    DefectUnitA unit;
    unit.header = unitHeader(0, true);
    DefectGroup group;
    // Type 1 is a valid type, so marker 100 is missing because of the list it stands in, not
    // because of its type.
    group.moreDefectsB = {marked<DefectRecordB>(1, 100)};
    group.defectsB = {marked<DefectRecordB>(43, 101)};
    unit.groups = {group};
    r.unitsA = {unit};
    r.panelDefects = {marked<DefectRecordA>(42, 0), marked<DefectRecordA>(-1, 102),
                      marked<DefectRecordA>(std::numeric_limits<std::int32_t>::min(), 103),
                      marked<DefectRecordA>(0, 1)};
    const PCBPanelResultQuerierImpl impl(matricesOf({r}));
    // Type 0 numbers before type 42; equal areas keep that order.
    EXPECT_EQ(markers(impl), (std::vector<int>{1, 0}));
}

// With two A slots the valid indexes are 0 and 1. Units at 2 and -1 are present, so each costs a
// log line, yet the unit after them and the panel defects are still collected.
TEST(QuerierCollect, UnitWithoutASlotIsSkippedWithALogLine)
{
    PanelDefectResult r = panelResult(1, 2, 0, 1);
    DefectUnitA outside;
    outside.header = unitHeader(2, true);
    outside.defectsD = {marked<DefectRecordD>(1, 100)};
    DefectUnitA negative;
    negative.header = unitHeader(-1, true);
    negative.defectsD = {marked<DefectRecordD>(1, 101)};
    DefectUnitA inside;
    inside.header = unitHeader(1, true);
    inside.defectsD = {marked<DefectRecordD>(1, 0)};
    r.unitsA = {outside, negative, inside};
    DefectUnitC absentOutside;  // absent units are not looked at at all
    // Index 9 lies beyond the single C slot, but the expected log has no line for it.
    absentOutside.header = unitHeader(9, false);
    r.unitsC = {absentOutside};
    r.panelDefects = {marked<DefectRecordA>(1, 1)};
    LogCapture log;
    const PCBPanelResultQuerierImpl impl(matricesOf({r}));
    EXPECT_EQ(markers(impl), (std::vector<int>{0, 1}));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"start collect defects, input result num: 1",
                                        "unit index out of range, unit skipped: A index 2, unit count 2",
                                        "unit index out of range, unit skipped: A index -1, unit count 2",
                                        "get all defects success", "merge type: 2 success 2"}));
}

// Covers the limit itself, one above it, and huge values in the B and C counts, so each of the
// three counts is shown to be checked.
TEST(QuerierCollectErrors, UnitCountAboveTheSlotLimitThrows)
{
    // 2 to the power of 20 is 1048576 slots: that count is accepted and 1048577 throws.
    const std::uint64_t limit = std::uint64_t{1} << 20;
    struct Case {
        std::uint64_t a, b, c;
        bool throws;
    };
    const Case cases[] = {
        {limit, 0, 0, false},
        {limit + 1, 0, 0, true},
        {0, std::numeric_limits<std::uint64_t>::max(), 0, true},
        {0, 0, std::uint64_t{1} << 40, true},
    };
    for (const Case& c : cases) {
        const std::vector<cv::Mat> inputs = {devkit::uncheckedRecordMatrix(panelResult(1, c.a, c.b, c.c))};
        if (c.throws) {
            // The braces matter: with parentheses the statement would declare a new variable
            // called inputs instead of constructing a querier from the vector.
            EXPECT_THROW(PCBPanelResultQuerierImpl{inputs}, std::length_error) << c.a << ' ' << c.b << ' ' << c.c;
        } else {
            EXPECT_NO_THROW(PCBPanelResultQuerierImpl{inputs}) << c.a;
        }
    }
}

}  // namespace
}  // namespace corvane
