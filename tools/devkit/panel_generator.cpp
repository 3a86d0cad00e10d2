/*
 * Builds lists of panel defect results, either drawn from a seed or written out by hand.
 * generatePanel first draws what there is to find in each unit slot and on the panel as a whole,
 * then lets each result report these findings with small shifts, which yields the near-duplicates
 * that merging has to fold. One Draw is passed by reference through the helpers, so the order of
 * calls is part of what a seed means, and a new draw changes what follows it. samplePanel draws
 * nothing and places its cases at fixed coordinates.
 */
#include "devkit/panel_generator.h"

#include <algorithm>
#include <random>

namespace corvane::devkit {

// Leaves the other header fields at their defaults; drawnHeader starts from this and overwrites
// some of them.
UnitHeader unitHeader(std::int32_t index, bool present)
{
    UnitHeader header;
    header.index = index;
    header.present = present ? 1 : 0;
    return header;
}

namespace {

// Draws from a Mersenne twister by its raw output only, so that a seed gives
// the same panel with every standard library.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}

    // The engine's result type may be wider than 32 bits, but its values are not, so the cast
    // loses nothing.
    std::uint32_t bits() { return static_cast<std::uint32_t>(engine_()); }
    // An integer in lo..hi, both included.
    int between(int lo, int hi) { return lo + static_cast<int>(bits() % static_cast<std::uint32_t>(hi - lo + 1)); }
    // The upper 24 bits fit a float exactly, so the fraction stays below 1, where all 32 bits
    // could round up to it. Raw bits 0x80000000 give 0.5, which for 1 to 40 means 20.5. Both
    // bounds must be floats, since a mix of int and float is ambiguous between the overloads.
    float between(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(bits() >> 8) * 0x1p-24f; }
    // Takes one draw whatever the percentage; 0 is never true and 100 always.
    bool chance(int percent) { return between(0, 99) < percent; }

private:
    std::mt19937 engine_;
};

// One reported defect before it is put into a record of some kind.
struct Finding {
    std::int32_t type;
    cv::Rect2f rect;
};

// Type codes by priority rank: the default priority lists, then the types in
// no list.
const std::vector<std::vector<std::int32_t>>& typesByRank()
{
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const std::vector<std::vector<std::int32_t>> ranks = [] {
        std::vector<std::vector<std::int32_t>> r = defaultPriorityList();
        // Type 0 and types 30 to 42 form one last rank, behind the ranks of the default list.
        std::vector<std::int32_t> unranked = {0};
        for (std::int32_t t = 30; t <= 42; ++t) unranked.push_back(t);
        r.push_back(unranked);
        return r;
    }();
    return ranks;
}

// About 3 codes in 100 lie outside the range, half of them above it and half negative; the others
// are spread evenly over the known types.
std::int32_t anyType(Draw& draw)
{
    // A few codes have no bucket and are never collected.
    if (draw.chance(3)) return draw.chance(50) ? draw.between(43, 60) : draw.between(-3, -1);
    return draw.between(0, kDefectTypeCount - 1);
}

std::vector<Finding> cluster(Draw& draw, const PanelShape& shape, float x0, float y0, float width, float height)
{
    const float near = static_cast<float>(shape.mergeDistance);
    // The corner keeps 30 from the far edge, so the area must be more than 30 wide and high;
    // callers pass at least 40. Larger boxes may still reach past the area.
    const float x = draw.between(x0, x0 + width - 30.0f);
    const float y = draw.between(y0, y0 + height - 30.0f);
    std::vector<Finding> out;
    switch (draw.between(0, 3)) {
    case 0: {  // overlapping boxes of one type
        const std::int32_t type = anyType(draw);
        const float w = draw.between(3.0f, 20.0f);
        const float h = draw.between(3.0f, 20.0f);
        for (int n = draw.between(2, 4); n > 0; --n) {
            // Corners differ by at most two thirds of w, and no box is narrower than 0.7 w, so any
            // two of them overlap. With w = 12 that is 8 apart at most against a width of at least
            // 8.4. The same holds for the height.
            out.push_back({type, {x + draw.between(-w / 3, w / 3), y + draw.between(-h / 3, h / 3),
                                  w * draw.between(0.7f, 1.3f), h * draw.between(0.7f, 1.3f)}});
        }
        break;
    }
    case 1: {  // small boxes of one type side by side, centres closer than the merge distance
        const std::int32_t type = anyType(draw);
        float at = x;
        for (int n = draw.between(2, 3); n > 0; --n) {
            out.push_back({type, {at, y + draw.between(-0.3f, 0.3f), 1.0f, 1.0f}});
            // A step of at least 1.1 keeps the boxes of width 1 apart, so overlap alone cannot
            // join them. For a merge distance of 6 the step is at most 2.7, which leaves even the
            // first and third box within reach. The inner maximum keeps the upper bound above the
            // lower one when the distance is small.
            at += draw.between(1.1f, std::max(1.2f, near * 0.45f));
        }
        break;
    }
    case 2: {  // a defect and a lower-priority one next to it
        const auto& ranks = typesByRank();
        const int last = static_cast<int>(ranks.size()) - 1;
        // Stops one short of the last rank, so that a lower one is left: with four ranks, high = 1
        // leaves 2 or 3 for low.
        const auto high = static_cast<std::size_t>(draw.between(0, last - 1));
        const auto low = static_cast<std::size_t>(draw.between(static_cast<int>(high) + 1, last));
        const auto pick = [&](const std::vector<std::int32_t>& codes) {
            // The list must not be empty, or the draw would divide by zero.
            return codes[static_cast<std::size_t>(draw.between(0, static_cast<int>(codes.size()) - 1))];
        };
        out.push_back({pick(ranks[high]), {x, y, 2.0f, 2.0f}});
        // Leaves a gap of 0.5 to the first box, with the centres about 2.5 apart, so the two are
        // near each other without overlapping.
        out.push_back({pick(ranks[low]), {x + 2.5f, y + draw.between(-0.5f, 0.5f), 2.0f, 2.0f}});
        break;
    }
    default:  // a lone defect
        out.push_back({anyType(draw), {x, y, draw.between(1.0f, 40.0f), draw.between(1.0f, 40.0f)}});
        break;
    }
    return out;
}

// The same finding as another result reports it: shifted a little.
Finding jittered(Draw& draw, const Finding& f)
{
    // Type and size are kept, so two reports of one finding differ by at most 0.8 per axis. Braces
    // are evaluated left to right, which fixes that x is drawn before y; function arguments would
    // leave the order to the compiler.
    return {f.type, {f.rect.x + draw.between(-0.4f, 0.4f), f.rect.y + draw.between(-0.4f, 0.4f), f.rect.width,
                     f.rect.height}};
}

template <class Defect>
Defect defectOf(Draw& draw, const Finding& f, std::int32_t frameId, cv::Point2f origin)
{
    Defect d = defectIn<Defect>(f.type, f.rect, frameId);
    // Rectangle and centre move by the same origin, or the centre would no longer fit its
    // rectangle. Panel-level defects pass a zero origin and stay as they are.
    d.frameRect.x -= origin.x;
    d.frameRect.y -= origin.y;
    d.frameCenter -= origin;
    d.attr1 = draw.between(0, 9);
    d.attr2 = draw.between(-1, 3);
    d.attr3 = draw.between(-1, 3);
    d.attr4 = draw.between(0, 2);
    return d;
}

std::vector<double> someValues(Draw& draw)
{
    // One list in four is empty on average, so that case turns up in ordinary panels too.
    std::vector<double> values(static_cast<std::size_t>(draw.between(0, 3)));
    for (double& v : values) v = draw.between(0.0f, 255.0f);
    return values;
}

Series someSeries(Draw& draw)
{
    Series series(static_cast<std::size_t>(draw.between(0, 2)));
    // Each row draws its own length, so the rows of a series may differ in length or be empty.
    for (std::vector<double>& row : series) row = someValues(draw);
    return series;
}

template <std::size_t N>
void fillParams(Draw& draw, std::array<std::int32_t, N>& params)
{
    for (std::int32_t& p : params) p = draw.between(-5, 100);
}

template <class Defect>
Defect valuedDefect(Draw& draw, const Finding& f, std::int32_t frameId, cv::Point2f origin)
{
    Defect d = defectOf<Defect>(draw, f, frameId, origin);
    // The branches are chosen at compile time because the record kinds do not share the same
    // members. A new kind lands in the last branch unless it gets its own.
    if constexpr (std::is_same_v<Defect, DefectRecordA> || std::is_same_v<Defect, DefectRecordB> ||
                  std::is_same_v<Defect, DefectRecordD>) {
        d.values = someValues(draw);
        d.values2 = someValues(draw);
        fillParams(draw, d.params);
    } else if constexpr (std::is_same_v<Defect, DefectRecordC>) {
        d.values = someValues(draw);
        d.series = someSeries(draw);
        d.values2 = someValues(draw);
        fillParams(draw, d.params);
    } else if constexpr (std::is_same_v<Defect, DefectRecordE>) {
        d.series = someSeries(draw);
        d.value = draw.between(0.0f, 1.0f);
        fillParams(draw, d.params);
    } else if constexpr (std::is_same_v<Defect, DefectRecordF>) {
        d.values = someValues(draw);
        // The int overload computes hi - lo + 1, which 1 << 30 leaves room for; the largest int
        // would overflow there.
        d.value = draw.between(0, 1 << 30);
    } else {
        d.series = someSeries(draw);
    }
    return d;
}

UnitHeader drawnHeader(Draw& draw, std::int32_t index, bool present)
{
    UnitHeader header = unitHeader(index, present);
    // Any non-zero byte marks a unit present.
    if (present && draw.chance(20)) header.present = static_cast<std::uint8_t>(draw.between(2, 255));
    header.code = draw.between(0, 1000);
    // Each byte takes a whole draw and keeps its low 8 bits.
    for (std::uint8_t& b : header.payload) b = static_cast<std::uint8_t>(draw.bits());
    header.transforms[0][2] = draw.between(-5.0f, 5.0f);
    header.transforms[0][5] = draw.between(-5.0f, 5.0f);
    return header;
}

// Where the findings of a unit slot lie on the panel, and its frame origin.
struct SlotArea {
    float x, y, width, height;
    cv::Point2f origin() const { return {x, y}; }
};

SlotArea slotArea(const PanelShape& shape, std::uint64_t slot, std::uint64_t slots)
{
    // Zero slots count as one, which avoids a division by zero. A panel 400 wide with four slots
    // gives 100 each, so slot 2 starts at 200.
    const float width = shape.panelWidth / static_cast<float>(std::max<std::uint64_t>(slots, 1));
    // The start uses the true slot width, while the area is widened to at least 40 to give cluster
    // its room. Narrow slots therefore overlap: ten slots on a width of 200 start 20 apart and are
    // 40 wide.
    return {width * static_cast<float>(slot), 0.0f, std::max(width, 40.0f), std::max(shape.panelHeight, 40.0f)};
}

using Findings = std::vector<std::vector<Finding>>;  // per slot

// Drawn once for all results, which is why different results report the same defects. The outer
// index is the slot, and a slot without clusters keeps an empty list.
Findings slotFindings(Draw& draw, const PanelShape& shape, std::uint64_t slots)
{
    Findings findings(static_cast<std::size_t>(slots));
    for (std::uint64_t slot = 0; slot < slots; ++slot) {
        const SlotArea area = slotArea(shape, slot, slots);
        for (int c = 0; c < shape.clustersPerUnit; ++c) {
            for (const Finding& f : cluster(draw, shape, area.x, area.y, area.width, area.height)) {
                findings[static_cast<std::size_t>(slot)].push_back(f);
            }
        }
    }
    return findings;
}

// The order in which a result lists its units, and whether it marks each
// present (1), absent (0) or leaves it out (-1).
std::vector<std::pair<std::uint64_t, int>> unitPlan(Draw& draw, std::uint64_t slots)
{
    std::vector<std::pair<std::uint64_t, int>> plan;
    for (std::uint64_t slot = 0; slot < slots; ++slot) {
        const int roll = draw.between(0, 9);
        // Rolls 0 to 5 mean present, 6 and 7 absent, 8 and 9 left out: 60, 20 and 20 percent.
        plan.push_back({slot, roll < 6 ? 1 : roll < 8 ? 0 : -1});
    }
    // Shuffles by hand, since std::shuffle may order differently in another library. Three slots
    // swap place 2 with one of 0 to 2, then place 1 with one of 0 to 1.
    for (std::size_t i = plan.size(); i > 1; --i) {
        std::swap(plan[i - 1], plan[static_cast<std::size_t>(draw.between(0, static_cast<int>(i) - 1))]);
    }
    return plan;
}

DefectUnitA unitA(Draw& draw, std::uint64_t slot, bool present, const std::vector<Finding>& findings,
                  const SlotArea& area)
{
    DefectUnitA unit;
    unit.header = drawnHeader(draw, static_cast<std::int32_t>(slot), present);
    // One or two groups, never none, because each finding below picks a group.
    unit.groups.resize(static_cast<std::size_t>(draw.between(1, 2)));
    for (DefectGroup& group : unit.groups) {
        group.code = draw.between(0, 9);
        group.param = draw.between(1, 8);
    }
    const auto frame = static_cast<std::int32_t>(slot);
    for (const Finding& found : findings) {
        const Finding f = jittered(draw, found);
        // Drawn for each finding, even when the defect then goes to a list of the unit itself.
        DefectGroup& group = unit.groups[static_cast<std::size_t>(draw.between(0, static_cast<int>(unit.groups.size()) - 1))];
        // The record kind is drawn per report, so the same finding can be of one kind in one
        // result and of another kind in the next.
        switch (draw.between(0, 5)) {
        case 0: unit.defectsE.push_back(valuedDefect<DefectRecordE>(draw, f, frame, area.origin())); break;
        case 1: unit.defectsD.push_back(valuedDefect<DefectRecordD>(draw, f, frame, area.origin())); break;
        case 2: group.defectsC.push_back(valuedDefect<DefectRecordC>(draw, f, frame, area.origin())); break;
        case 3: group.defectsB.push_back(valuedDefect<DefectRecordB>(draw, f, frame, area.origin())); break;
        case 4: group.moreDefectsB.push_back(valuedDefect<DefectRecordB>(draw, f, frame, area.origin())); break;
        default: group.defectsA.push_back(valuedDefect<DefectRecordA>(draw, f, frame, area.origin())); break;
        }
    }
    return unit;
}

// The member pointer names the list to fill and lets the compiler deduce both the unit and the
// defect type.
template <class Unit, class Defect>
Unit simpleUnit(Draw& draw, std::uint64_t slot, bool present, const std::vector<Finding>& findings,
                const SlotArea& area, std::vector<Defect> Unit::*list)
{
    Unit unit;
    unit.header = drawnHeader(draw, static_cast<std::int32_t>(slot), present);
    for (const Finding& found : findings) {
        (unit.*list).push_back(valuedDefect<Defect>(draw, jittered(draw, found), static_cast<std::int32_t>(slot),
                                                    area.origin()));
    }
    return unit;
}

}  // namespace

std::vector<PanelDefectResult> generatePanel(std::uint32_t seed, const PanelShape& shape)
{
    Draw draw(seed);
    // The slots of A, B and C are drawn in turn, then the panel clusters, so another unitCountA
    // also changes the findings of the others.
    const Findings findingsA = slotFindings(draw, shape, shape.unitCountA);
    const Findings findingsB = slotFindings(draw, shape, shape.unitCountB);
    const Findings findingsC = slotFindings(draw, shape, shape.unitCountC);
    std::vector<Finding> panelFindings;
    for (int c = 0; c < shape.panelClusters; ++c) {
        for (const Finding& f : cluster(draw, shape, 0.0f, 0.0f, std::max(shape.panelWidth, 40.0f),
                                        std::max(shape.panelHeight, 40.0f))) {
            panelFindings.push_back(f);
        }
    }

    std::vector<std::int32_t> sources;
    for (int r = 0; r < shape.results; ++r) sources.push_back(r + 1);
    // Ids run from 1 to the number of results but are shuffled, so list position says nothing
    // about the source.
    for (std::size_t i = sources.size(); i > 1; --i) {
        std::swap(sources[i - 1], sources[static_cast<std::size_t>(draw.between(0, static_cast<int>(i) - 1))]);
    }

    std::vector<PanelDefectResult> results;
    for (const std::int32_t source : sources) {
        PanelDefectResult result;
        result.sourceId = source;
        // The counts cover all slots, so unitsA, unitsB and unitsC may be shorter than they say.
        result.unitCountA = shape.unitCountA;
        result.unitCountB = shape.unitCountB;
        result.unitCountC = shape.unitCountC;
        // Each result draws its own plan, so a slot may be present in one result and absent or
        // left out in another.
        for (const auto& [slot, mark] : unitPlan(draw, shape.unitCountA)) {
            if (mark < 0) continue;
            const SlotArea area = slotArea(shape, slot, shape.unitCountA);
            // A unit marked absent still gets its findings, so readers must go by the header and
            // not by empty lists.
            result.unitsA.push_back(unitA(draw, slot, mark == 1, findingsA[static_cast<std::size_t>(slot)], area));
        }
        for (const auto& [slot, mark] : unitPlan(draw, shape.unitCountB)) {
            if (mark < 0) continue;
            result.unitsB.push_back(simpleUnit(draw, slot, mark == 1, findingsB[static_cast<std::size_t>(slot)],
                                               slotArea(shape, slot, shape.unitCountB), &DefectUnitB::defectsF));
        }
        for (const auto& [slot, mark] : unitPlan(draw, shape.unitCountC)) {
            if (mark < 0) continue;
            result.unitsC.push_back(simpleUnit(draw, slot, mark == 1, findingsC[static_cast<std::size_t>(slot)],
                                               slotArea(shape, slot, shape.unitCountC), &DefectUnitC::defectsG));
        }
        // Every result reports most panel-level findings: duplicates across
        // results that the overlap merge folds together.
        for (const Finding& f : panelFindings) {
            if (draw.chance(70)) {
                // Frame -1 marks a defect that belongs to no unit. At 70 percent per result, three
                // results miss about 2.7 percent of the findings altogether.
                result.panelDefects.push_back(valuedDefect<DefectRecordA>(draw, jittered(draw, f), -1, {0, 0}));
            }
        }
        result.resultValue = draw.between(0.0f, 1.0f);
        result.mergeSettings.mergeDistance = shape.mergeDistance;
        result.mergeSettings.mergeType = shape.mergeType;
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<PanelDefectResult> samplePanel()
{
    PanelDefectResult first;
    // Source 7 comes before source 3 in the returned list, so list order and source order differ.
    first.sourceId = 7;
    PanelDefectResult second;
    second.sourceId = 3;
    // Goes through pointers so that the two results themselves are set, not copies of them.
    for (PanelDefectResult* r : {&first, &second}) {
        r->unitCountA = 2;
        r->unitCountB = 1;
        r->unitCountC = 1;
        r->mergeSettings.mergeDistance = 6.0;
        r->mergeSettings.mergeType = 2;
    }

    // Result 3: unit A 0 with two overlapping type-3 boxes, a defect that is
    // never collected, and one of two nearby type-20 defects; unit A 1 marked
    // absent; unit C 0; one report of a panel-level defect.
    DefectUnitA unit0;
    unit0.header = unitHeader(0, true);
    DefectGroup group;
    // Spans 10 to 30 on both axes and the next box 25 to 35, which leaves a shared corner of 5 by
    // 5.
    group.defectsC.push_back(defectIn<DefectRecordC>(3, {10, 10, 20, 20}, 0));
    group.defectsB.push_back(defectIn<DefectRecordB>(3, {25, 25, 10, 10}, 0));
    group.moreDefectsB.push_back(defectIn<DefectRecordB>(2, {60, 10, 5, 5}, 0));
    group.defectsA.push_back(defectIn<DefectRecordA>(7, {100, 40, 8, 8}, 0));
    unit0.groups.push_back(group);
    unit0.defectsE.push_back(defectIn<DefectRecordE>(15, {150, 20, 6, 6}, 0));
    // Its partner in result 7 starts at x = 204: a gap of 2, with the centres 4 apart, so only the
    // merge distance of 6 can join them.
    unit0.defectsD.push_back(defectIn<DefectRecordD>(20, {200, 20, 2, 2}, 0));
    DefectUnitA absent;
    absent.header = unitHeader(1, false);
    // Covers the first type-3 box of unit 0 completely, so it would show in the outcome if the
    // absent mark were ignored.
    absent.defectsE.push_back(defectIn<DefectRecordE>(9, {0, 0, 50, 50}, 1));
    second.unitsA = {unit0, absent};
    DefectUnitC unitC;
    unitC.header = unitHeader(0, true);
    unitC.defectsG.push_back(defectIn<DefectRecordG>(32, {300, 10, 12, 4}, 2));
    second.unitsC = {unitC};
    second.panelDefects.push_back(defectIn<DefectRecordA>(5, {220, 120, 10, 10}, -1));

    // Result 7: unit A 1 (present byte 2) with a type-1 defect that
    // suppresses the type-10 defect next to it, and the second type-20
    // defect; unit B 0; the second report of the panel-level defect, a
    // type-42 defect and a type-45 defect that has no bucket.
    DefectUnitA unit1;
    unit1.header = unitHeader(1, true);
    unit1.header.present = 2;
    unit1.defectsE.push_back(defectIn<DefectRecordE>(1, {150, 80, 4, 4}, 1));
    // Touches the type-1 box at x = 154 without sharing any area; the centres are about 3.5 apart.
    unit1.defectsD.push_back(defectIn<DefectRecordD>(10, {154, 81, 3, 3}, 1));
    // Listed under unit 1 but given frame 0, the same frame as its partner in result 3.
    unit1.defectsD.push_back(defectIn<DefectRecordD>(20, {204, 20, 2, 2}, 0));
    first.unitsA = {unit1};
    DefectUnitB unitB;
    unitB.header = unitHeader(0, true);
    unitB.defectsF.push_back(defectIn<DefectRecordF>(38, {40, 200, 30, 3}, 2));
    first.unitsB = {unitB};
    // Shifted by 2 and 1 against the report in result 3, which leaves 8 by 9 of the 10 by 10 box
    // in common.
    first.panelDefects.push_back(defectIn<DefectRecordA>(5, {222, 121, 10, 10}, -1));
    first.panelDefects.push_back(defectIn<DefectRecordA>(42, {5, 250, 3, 3}, -1));
    first.panelDefects.push_back(defectIn<DefectRecordA>(45, {0, 0, 100, 100}, -1));

    // A record without a source: dropped whole.
    PanelDefectResult sourceless;
    // sourceId keeps its default. The box covers both type-3 boxes of result 3, so it would be
    // noticed if this record were kept.
    sourceless.panelDefects.push_back(defectIn<DefectRecordA>(3, {0, 0, 80, 80}, -1));

    return {first, second, sourceless};
}

}  // namespace corvane::devkit
