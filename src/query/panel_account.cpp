/*
 * Turns drop reasons into display words and keys, and traces a defect reference back to its
 * position in the input records. The lookups only read the account: place finds the list through
 * listOf, adds the source from results, and placePath formats such a place as text. Both searches
 * are binary, so lists must ascend by result and first, and results by input.
 */
#include "query/panel_account.h"

#include <algorithm>
#include <stdexcept>

namespace corvane {

namespace {

struct DropName {
    const char* words;
    const char* key;
};

// Indexed by the numeric value of Drop, so the rows must stay in the enumerator order.
constexpr DropName kDropNames[kDropKinds] = {
    {rule::kWithoutSource, "withoutSource"},
    {rule::kUnitCountsDiffer, "unitCountsDiffer"},
    {rule::kUnitNotPresent, "unitNotPresent"},
    {rule::kUnitOutsideSlots, "unitOutsideSlots"},
    {rule::kSlotGivenAgain, "slotGivenAgain"},
    {rule::kSecondBList, "secondBList"},
    {rule::kTypeOutside, "typeOutside"},
    {rule::kMergedOverlapping, "mergedOverlapping"},
    {rule::kMergedNear, "mergedNear"},
    {rule::kSuppressed, "suppressed"},
};

}  // namespace

const char* dropWords(Drop reason) { return kDropNames[static_cast<std::size_t>(reason)].words; }

const char* dropKey(Drop reason) { return kDropNames[static_cast<std::size_t>(reason)].key; }

std::string placePath(const DefectPlace& place)
{
    std::string path;
    // Kind 0 adds no unit prefix, which leaves a path such as panelDefects[2].
    if (place.unitKind != 0) {
        path = std::string("units") + place.unitKind + "[" + std::to_string(place.unit) + "].";
        if (place.group != kNoGroup) path += "groups[" + std::to_string(place.group) + "].";
    }
    return path + place.list + "[" + std::to_string(place.position) + "]";
}

std::size_t PanelAccount::resultsWith(ResultFate fate) const
{
    return static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [fate](const AccountResult& r) { return r.fate == fate; }));
}

const ListPlace& PanelAccount::listOf(const DefectRef& ref) const
{
    // The last list that starts at or before the ref.
    auto list = std::upper_bound(lists.begin(), lists.end(), ref, [](const DefectRef& r, const ListPlace& l) {
        return r.result != l.result ? r.result < l.result : r.index < l.first;
    });
    // The begin test must precede the step back, and the result test keeps the unsigned
    // subtraction from wrapping. With lists at first 0, count 4 and first 4, count 3, index 5
    // gives offset 1 in the second; index 7 gives offset 3 and throws.
    if (list == lists.begin() || (--list)->result != ref.result || ref.index - list->first >= list->count) {
        throw std::out_of_range("no defect of the kept results at result " + std::to_string(ref.result) + " index " +
                                std::to_string(ref.index));
    }
    return *list;
}

DefectPlace PanelAccount::place(const DefectRef& ref) const
{
    const ListPlace* const list = &listOf(ref);
    // lower_bound may stop at a later input, so the match is checked before its sourceId is used;
    // otherwise 0 stands.
    const auto result = std::lower_bound(results.begin(), results.end(), ref.result,
                                         [](const AccountResult& r, std::uint32_t input) { return r.input < input; });
    DefectPlace place;
    place.sourceId = result != results.end() && result->input == ref.result ? result->sourceId : 0;
    place.unitKind = list->unitKind;
    place.unit = list->unit;
    place.unitIndex = list->unitIndex;
    place.group = list->group;
    place.list = list->list;
    place.position = ref.index - list->first;
    return place;
}

}  // namespace corvane
