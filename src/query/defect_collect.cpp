#include "query/defect_collect.h"

#include "foundation/limits.h"

#include <stdexcept>
#include <string>

namespace corvane {

namespace {

template <class Unit>
std::vector<Unit*> makeTable(std::uint64_t count, const char* what)
{
    if (count > kMaxUnitSlots) {
        throw std::length_error(std::string(what) + ": " + std::to_string(count) + " unit slots exceed the limit of " +
                                std::to_string(kMaxUnitSlots));
    }
    return std::vector<Unit*>(static_cast<std::size_t>(count), nullptr);
}

template <class Unit>
void fillTable(std::vector<Unit*>& table, std::vector<Unit>& units, const char* kind)
{
    for (Unit& unit : units) {
        if (!unit.header.isPresent()) continue;
        const std::int32_t index = unit.header.index;
        if (index < 0 || static_cast<std::size_t>(index) >= table.size()) {
            Jotrail::put(kQuerierTag, std::string("unit index out of range, unit skipped: ") + kind + " index " +
                                          std::to_string(index) + ", unit count " + std::to_string(table.size()));
            continue;
        }
        table[static_cast<std::size_t>(index)] = &unit;
    }
}

template <class Defect>
void collectAll(DefectBuckets& buckets, std::vector<Defect>& defects)
{
    for (Defect& defect : defects) collectDefect(buckets, defect);
}

}  // namespace

UnitTables buildUnitTables(PanelResults& results)
{
    UnitTables tables;
    if (results.empty()) return tables;
    const PanelDefectResult& first = results.front();
    tables.unitsA = makeTable<DefectUnitA>(first.unitCountA, "unitCountA");
    tables.unitsB = makeTable<DefectUnitB>(first.unitCountB, "unitCountB");
    tables.unitsC = makeTable<DefectUnitC>(first.unitCountC, "unitCountC");
    for (PanelDefectResult& result : results) {
        fillTable(tables.unitsA, result.unitsA, "A");
        fillTable(tables.unitsB, result.unitsB, "B");
        fillTable(tables.unitsC, result.unitsC, "C");
    }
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
    DefectBuckets buckets;
    for (DefectUnitA* unit : tables.unitsA) {
        if (unit == nullptr) continue;
        collectAll(buckets, unit->defectsE);
        for (DefectGroup& group : unit->groups) {
            collectAll(buckets, group.defectsC);
            collectAll(buckets, group.defectsB);
            collectAll(buckets, group.defectsA);
        }
        collectAll(buckets, unit->defectsD);
    }
    for (DefectUnitB* unit : tables.unitsB) {
        if (unit != nullptr) collectAll(buckets, unit->defectsF);
    }
    for (DefectUnitC* unit : tables.unitsC) {
        if (unit != nullptr) collectAll(buckets, unit->defectsG);
    }
    for (PanelDefectResult& result : results) collectAll(buckets, result.panelDefects);
    return buckets;
}

}  // namespace corvane
