#include "query/defect_collect.h"

#include "query/collection_rules.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane {

namespace {

void checkUnitCount(std::uint64_t count, const char* what)
{
    if (!unitCountAllowed(count)) {
        throw std::length_error(std::string(what) + ": " + std::to_string(count) + " " + rule::kUnitSlotsOverLimit +
                                " of " + std::to_string(kMaxUnitSlots));
    }
}

// Logs a present unit that has no slot.
template <class Unit>
auto logSkipped(std::uint64_t count, const char* kind)
{
    return [count, kind](const Unit& unit) {
        Jotrail::put(kQuerierTag, std::string("unit index out of range, unit skipped: ") + kind + " index " +
                                      std::to_string(unit.header.index) + ", unit count " + std::to_string(count));
    };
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
    const auto collected = [&each](auto& defects, const char*, std::size_t, bool collect) {
        if (collect) each(defects);
    };
    for (DefectUnitA* unit : tables.unitsA) forEachDefectList(*unit, collected);
    for (DefectUnitB* unit : tables.unitsB) forEachDefectList(*unit, collected);
    for (DefectUnitC* unit : tables.unitsC) forEachDefectList(*unit, collected);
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
        const RecordMatrixBytes bytes(input);
        ByteReader reader = bytes.reader();
        decodePanelDefectResult(reader, result);
        if (hasSource(result)) results.push_back(std::move(result));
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
        addPresentUnits(slotsA, result.unitsA, first.unitCountA, logSkipped<DefectUnitA>(first.unitCountA, "A"));
        addPresentUnits(slotsB, result.unitsB, first.unitCountB, logSkipped<DefectUnitB>(first.unitCountB, "B"));
        addPresentUnits(slotsC, result.unitsC, first.unitCountC, logSkipped<DefectUnitC>(first.unitCountC, "C"));
    }
    tables.unitsA = filledSlots(slotsA);
    tables.unitsB = filledSlots(slotsB);
    tables.unitsC = filledSlots(slotsC);
    return tables;
}

void collectDefect(DefectBuckets& buckets, PCBDefectBase& defect)
{
    if (!hasBucket(defect.type)) return;
    buckets[static_cast<std::size_t>(defect.type)].push_back(&defect);
}

DefectBuckets collectDefects(const UnitTables& tables, PanelResults& results)
{
    // Counted first, so that every bucket is allocated once at its size.
    std::array<std::size_t, kDefectTypeCount> counts{};
    forEachCollected(tables, results, [&](const auto& defects) {
        for (const PCBDefectBase& defect : defects) {
            if (hasBucket(defect.type)) ++counts[static_cast<std::size_t>(defect.type)];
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
