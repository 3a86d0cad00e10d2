// What the querier takes from the defect results of a panel, rule by rule:
// the predicates its collection decides by, the filling of the unit slots,
// the walk over a unit's defect lists in collection order, and the words that
// name what a rule leaves out. The querier's collection (defect_collect.cpp)
// and the records library's check of a result (what encoding refuses or
// warns about) both decide by these; nothing here logs or allocates beyond
// its result.
#ifndef CORVANE_QUERY_COLLECTION_RULES_H
#define CORVANE_QUERY_COLLECTION_RULES_H

#include "foundation/limits.h"
#include "query/defect_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvane {

// A result with sourceId 0 carries no result: dropped before anything else.
inline bool hasSource(const PanelDefectResult& result) { return result.sourceId != 0; }

// The unit tables have at most kMaxUnitSlots slots of a kind; a kept result
// that claims more makes the querier refuse the panel (std::length_error).
inline bool unitCountAllowed(std::uint64_t count) { return count <= kMaxUnitSlots; }

// A present unit has a slot when its index lies below its kind's unit count;
// a present unit without one is skipped.
inline bool hasSlot(std::int32_t index, std::uint64_t unitCount)
{
    return index >= 0 && static_cast<std::uint64_t>(index) < unitCount;
}

// A defect is collected into the bucket of its type code, 0 to 42; other
// codes have no bucket.
inline bool hasBucket(std::int32_t type) { return type >= 0 && type < kDefectTypeCount; }

// The present units of one kind that have a slot, with their slot, in result
// order.
template <class Unit>
using SlotList = std::vector<std::pair<std::size_t, Unit*>>;

// Adds the units of one result that take part in filling the slots: those
// marked present whose index has a slot. skipped(unit) is called for each
// present unit without a slot, absent(unit) for each unit not marked
// present.
template <class Unit, class Skipped, class Absent>
void addPresentUnits(SlotList<Unit>& slots, std::vector<Unit>& units, std::uint64_t unitCount, Skipped skipped,
                     Absent absent)
{
    for (Unit& unit : units) {
        if (!unit.header.isPresent()) {
            absent(unit);
            continue;
        }
        if (!hasSlot(unit.header.index, unitCount)) {
            skipped(unit);
            continue;
        }
        slots.emplace_back(static_cast<std::size_t>(unit.header.index), &unit);
    }
}

template <class Unit, class Skipped>
void addPresentUnits(SlotList<Unit>& slots, std::vector<Unit>& units, std::uint64_t unitCount, Skipped skipped)
{
    addPresentUnits(slots, units, unitCount, skipped, [](Unit&) {});
}

// The filled slots in ascending order, each holding the last unit given for
// it: a later unit of the same index, in this result or a later one, takes
// the slot from an earlier one, which is handed to replaced(unit).
template <class Unit, class Replaced>
std::vector<Unit*> filledSlots(SlotList<Unit>& slots, Replaced replaced)
{
    std::stable_sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Unit*> table;
    table.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i + 1 < slots.size() && slots[i + 1].first == slots[i].first) {
            replaced(*slots[i].second);
            continue;
        }
        table.push_back(slots[i].second);
    }
    return table;
}

template <class Unit>
std::vector<Unit*> filledSlots(SlotList<Unit>& slots)
{
    return filledSlots(slots, [](Unit&) {});
}

// No group: the list lies in the unit itself.
constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);

// Calls visit(defects, label, group, collected) for every defect list of a
// unit in the order the querier collects a unit's defects; group is the
// index of the group in unit.groups that holds the list, or kNoGroup.
// collected is false for the one list the querier never collects.
template <class Visit>
void forEachDefectList(DefectUnitA& unit, Visit&& visit)
{
    visit(unit.defectsE, "defectsE", kNoGroup, true);
    for (std::size_t g = 0; g < unit.groups.size(); ++g) {
        DefectGroup& group = unit.groups[g];
        visit(group.defectsC, "defectsC", g, true);
        visit(group.defectsB, "defectsB", g, true);
        visit(group.moreDefectsB, "moreDefectsB", g, false);
        visit(group.defectsA, "defectsA", g, true);
    }
    visit(unit.defectsD, "defectsD", kNoGroup, true);
}

template <class Visit>
void forEachDefectList(DefectUnitB& unit, Visit&& visit)
{
    visit(unit.defectsF, "defectsF", kNoGroup, true);
}

template <class Visit>
void forEachDefectList(DefectUnitC& unit, Visit&& visit)
{
    visit(unit.defectsG, "defectsG", kNoGroup, true);
}

// Every defect record of a unit, collected or not.
template <class Unit>
std::size_t defectsIn(Unit& unit)
{
    std::size_t n = 0;
    forEachDefectList(unit, [&n](auto& defects, const char*, std::size_t, bool) { n += defects.size(); });
    return n;
}

// Where a defect list lies in its result: the unit kind ('A', 'B', 'C', or
// 0 for the panel-level list), the unit's position in its list of units,
// and its header (null for the panel-level list).
struct ListOwner {
    char kind;
    std::size_t unit;
    const UnitHeader* header;
};

// Calls visit(defects, owner, label, group, collected) for every defect list
// of a result in the record's own order: each unit of unitsA, then unitsB,
// then unitsC, in list order, with its lists in collection order
// (forEachDefectList), then panelDefects. This walk numbers the defects of a
// result: a defect's index is the number of defect records before it in the
// walk, whether they are collected or not.
template <class Visit>
void forEachListOfResult(PanelDefectResult& result, Visit&& visit)
{
    const auto units = [&visit](auto& list, char kind) {
        for (std::size_t u = 0; u < list.size(); ++u) {
            const ListOwner owner{kind, u, &list[u].header};
            forEachDefectList(list[u], [&](auto& defects, const char* label, std::size_t group, bool collected) {
                visit(defects, owner, label, group, collected);
            });
        }
    };
    units(result.unitsA, 'A');
    units(result.unitsB, 'B');
    units(result.unitsC, 'C');
    visit(result.panelDefects, ListOwner{0, 0, nullptr}, "panelDefects", kNoGroup, true);
}

// Every defect record of a result, collected or not.
inline std::size_t defectsIn(PanelDefectResult& result)
{
    std::size_t n = 0;
    forEachListOfResult(result, [&n](auto& defects, const ListOwner&, const char*, std::size_t, bool) {
        n += defects.size();
    });
    return n;
}

// What each rule leaves out or refuses, in the words the tool shows.
namespace rule {
constexpr const char* kWithoutSource = "result without a source";
constexpr const char* kUnitSlotsOverLimit = "unit slots exceed the limit";
constexpr const char* kUnitNotPresent = "unit not marked present";
constexpr const char* kUnitOutsideSlots = "unit index outside the unit slots";
constexpr const char* kSlotGivenAgain = "unit slot given again by a later unit";
constexpr const char* kSecondBList = "second B list of a group (never collected)";
constexpr const char* kTypeOutside = "type code outside 0 to 42";
constexpr const char* kUnitCountsDiffer = "unit counts differ between the results";
constexpr const char* kMergedOverlapping = "merged into an overlapping box of its type";
constexpr const char* kMergedNear = "merged into a nearby defect of its type";
constexpr const char* kSuppressed = "suppressed near a defect of a higher-priority type";
}  // namespace rule

}  // namespace corvane

#endif  // CORVANE_QUERY_COLLECTION_RULES_H
