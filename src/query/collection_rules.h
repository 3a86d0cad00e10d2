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
// present unit without a slot.
template <class Unit, class Skipped>
void addPresentUnits(SlotList<Unit>& slots, std::vector<Unit>& units, std::uint64_t unitCount, Skipped skipped)
{
    for (Unit& unit : units) {
        if (!unit.header.isPresent()) continue;
        if (!hasSlot(unit.header.index, unitCount)) {
            skipped(unit);
            continue;
        }
        slots.emplace_back(static_cast<std::size_t>(unit.header.index), &unit);
    }
}

// The filled slots in ascending order, each holding the last unit given for
// it: a later unit of the same index, in this result or a later one, takes
// the slot from an earlier one.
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

// What each rule leaves out or refuses, in the words the tool shows.
namespace rule {
constexpr const char* kWithoutSource = "result without a source";
constexpr const char* kUnitSlotsOverLimit = "unit slots exceed the limit";
constexpr const char* kUnitNotPresent = "unit not marked present";
constexpr const char* kUnitOutsideSlots = "unit index outside the unit slots";
constexpr const char* kSlotGivenAgain = "unit slot given again by a later unit";
constexpr const char* kSecondBList = "second B list of a group (never collected)";
constexpr const char* kTypeOutside = "type code outside 0 to 42";
}  // namespace rule

}  // namespace corvane

#endif  // CORVANE_QUERY_COLLECTION_RULES_H
