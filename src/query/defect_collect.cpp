#include "query/defect_collect.h"

#include "foundation/limits.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane {

namespace {

void checkUnitCount(std::uint64_t count, const char* what)
{
    if (count > kMaxUnitSlots) {
        throw std::length_error(std::string(what) + ": " + std::to_string(count) + " unit slots exceed the limit of " +
                                std::to_string(kMaxUnitSlots));
    }
}

// The present units of one kind that have a slot, with their slot, in
// result order.
template <class Unit>
using SlotList = std::vector<std::pair<std::size_t, Unit*>>;

template <class Unit>
void addPresentUnits(SlotList<Unit>& slots, std::vector<Unit>& units, std::uint64_t count, const char* kind)
{
    for (Unit& unit : units) {
        if (!unit.header.isPresent()) continue;
        const std::int32_t index = unit.header.index;
        if (index < 0 || static_cast<std::uint64_t>(index) >= count) {
            Jotrail::put(kQuerierTag, std::string("unit index out of range, unit skipped: ") + kind + " index " +
                                          std::to_string(index) + ", unit count " + std::to_string(count));
            continue;
        }
        slots.emplace_back(static_cast<std::size_t>(index), &unit);
    }
}

// The filled slots in ascending order, each holding the last unit given for
// it in result order.
template <class Unit>
std::vector<Unit*> filledSlots(SlotList<Unit>& slots)
{
    std::stable_sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Unit*> table;
    table.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i + 1 < slots.size() && slots[i + 1].first == slots[i].first) continue;
        table.push_back(slots[i].second);
    }
    return table;
}

template <class Defect>
void collectAll(DefectBuckets& buckets, std::vector<Defect>& defects)
{
    for (Defect& defect : defects) collectDefect(buckets, defect);
}

// Calls each(list) for every list of collectable defects, in collection
// order.
template <class Each>
void forEachCollected(const UnitTables& tables, PanelResults& results, Each each)
{
    for (DefectUnitA* unit : tables.unitsA) {
        each(unit->defectsE);
        for (DefectGroup& group : unit->groups) {
            each(group.defectsC);
            each(group.defectsB);
            each(group.defectsA);
        }
        each(unit->defectsD);
    }
    for (DefectUnitB* unit : tables.unitsB) each(unit->defectsF);
    for (DefectUnitC* unit : tables.unitsC) each(unit->defectsG);
    for (PanelDefectResult& result : results) each(result.panelDefects);
}

}  // namespace

PanelResults decodeSourcedResults(const std::vector<cv::Mat>& inputs)
{
    PanelResults results;
    // Decoded into one record that is moved out when kept: every field is
    // written anew, and only the first construction makes the default
    // priority list that decoding replaces.
    PanelDefectResult result;
    for (const cv::Mat& input : inputs) {
        if (input.empty()) continue;
        ByteReader reader(input);
        decodePanelDefectResult(reader, result);
        if (result.sourceId != 0) results.push_back(std::move(result));
    }
    return results;
}

bool sameUnitLayout(const PanelResults& results)
{
    if (results.empty()) return true;
    const PanelDefectResult& first = results.front();
    return std::all_of(results.begin(), results.end(), [&](const PanelDefectResult& r) {
        return r.unitCountA == first.unitCountA && r.unitCountB == first.unitCountB && r.unitCountC == first.unitCountC;
    });
}

void orderBySource(PanelResults& results)
{
    std::stable_sort(results.begin(), results.end(),
                     [](const PanelDefectResult& a, const PanelDefectResult& b) { return a.sourceId < b.sourceId; });
}

UnitTables buildUnitTables(PanelResults& results)
{
    UnitTables tables;
    if (results.empty()) return tables;
    const PanelDefectResult& first = results.front();
    checkUnitCount(first.unitCountA, "unitCountA");
    checkUnitCount(first.unitCountB, "unitCountB");
    checkUnitCount(first.unitCountC, "unitCountC");
    SlotList<DefectUnitA> slotsA;
    SlotList<DefectUnitB> slotsB;
    SlotList<DefectUnitC> slotsC;
    std::size_t unitsA = 0;
    std::size_t unitsB = 0;
    std::size_t unitsC = 0;
    for (const PanelDefectResult& result : results) {
        unitsA += result.unitsA.size();
        unitsB += result.unitsB.size();
        unitsC += result.unitsC.size();
    }
    slotsA.reserve(unitsA);
    slotsB.reserve(unitsB);
    slotsC.reserve(unitsC);
    for (PanelDefectResult& result : results) {
        addPresentUnits(slotsA, result.unitsA, first.unitCountA, "A");
        addPresentUnits(slotsB, result.unitsB, first.unitCountB, "B");
        addPresentUnits(slotsC, result.unitsC, first.unitCountC, "C");
    }
    tables.unitsA = filledSlots(slotsA);
    tables.unitsB = filledSlots(slotsB);
    tables.unitsC = filledSlots(slotsC);
    return tables;
}

void collectDefect(DefectBuckets& buckets, PCBDefectBase& defect)
{
    // Negative codes have no bucket, like codes of 43 and above.
    if (defect.type < 0 || defect.type >= kDefectTypeCount) return;
    buckets[static_cast<std::size_t>(defect.type)].push_back(&defect);
}

DefectBuckets collectDefects(const UnitTables& tables, PanelResults& results)
{
    // Counted first, so that every bucket is allocated once at its size.
    std::array<std::size_t, kDefectTypeCount> counts{};
    forEachCollected(tables, results, [&](const auto& defects) {
        for (const PCBDefectBase& defect : defects) {
            if (defect.type >= 0 && defect.type < kDefectTypeCount) ++counts[static_cast<std::size_t>(defect.type)];
        }
    });
    DefectBuckets buckets;
    for (std::size_t t = 0; t < buckets.size(); ++t) buckets[t].reserve(counts[t]);
    forEachCollected(tables, results, [&](auto& defects) { collectAll(buckets, defects); });
    return buckets;
}

PanelOutcome collectPanel(const std::vector<cv::Mat>& inputs, PanelResults& results, DefectBuckets& buckets,
                          PanelCounts& counts)
{
    counts.inputs = inputs.size();
    counts.emptyInputs = static_cast<std::size_t>(
        std::count_if(inputs.begin(), inputs.end(), [](const cv::Mat& m) { return m.empty(); }));
    if (inputs.empty()) return PanelOutcome::NoInput;
    results = decodeSourcedResults(inputs);
    counts.withoutSource = inputs.size() - counts.emptyInputs - results.size();
    if (results.empty()) return PanelOutcome::NoSourcedResult;
    if (!sameUnitLayout(results)) return PanelOutcome::LayoutDiffers;
    orderBySource(results);
    buckets = collectDefects(buildUnitTables(results), results);
    for (const DefectBucket& bucket : buckets) counts.collected += bucket.size();
    return PanelOutcome::Collected;
}

}  // namespace corvane
