// The account of one panel's collection and merge. The querier's steps fill
// it as they decide, and every reader takes its figures from here: the
// querier's log lines, the tool's query answer and review page, the Python
// module and the export. No reader works a rule out again.
//
// A defect of the inputs is named by a DefectRef: the position of its
// record matrix in the querier's input vector (empty matrices counted) and
// its index in its result, the number of defect records before it in the
// record's own order (forEachListOfResult: units A, B, C in list order, each
// with its lists in collection order, then the panel-level list), collected
// or not. The name depends on that one record and its place among the
// inputs only, whatever the other results hold.
#ifndef CORVANE_QUERY_PANEL_ACCOUNT_H
#define CORVANE_QUERY_PANEL_ACCOUNT_H

#include "query/collection_rules.h"
#include "query/defect_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// How far the collection of a panel's inputs got.
enum class PanelOutcome {
    Collected,        // the defects of the kept results are in their buckets
    NoInput,          // no input matrix at all
    NoSourcedResult,  // no result with a source
    LayoutDiffers,    // the kept results carry different unit counts
};

// Why a defect of the inputs is not among the final defects, in the order
// of the steps that decide it.
enum class Drop : std::uint8_t {
    WithoutSource,      // its result has sourceId 0
    UnitCountsDiffer,   // the results carry different unit counts: nothing is collected
    UnitNotPresent,     // its unit is not marked present
    UnitOutsideSlots,   // its unit's index has no slot
    SlotGivenAgain,     // a later unit of the same index took the slot
    SecondBList,        // it lies in a group's moreDefectsB, which is never collected
    TypeOutside,        // its type code has no bucket
    MergedOverlapping,  // the overlap merge took it into an earlier box of its type
    MergedNear,         // the distance merge took it into an earlier defect of its type
    Suppressed,         // the priority suppression dropped it near a defect of an earlier list
};
constexpr std::size_t kDropKinds = 10;

// The words of a reason, as the tool and the review page show them.
const char* dropWords(Drop reason);
// Its key in the JSON and Python forms: "withoutSource", "unitNotPresent", ...
const char* dropKey(Drop reason);

constexpr std::uint32_t kNoRef = 0xFFFFFFFFu;

struct DefectRef {
    std::uint32_t result = kNoRef;  // position of the record matrix among the inputs
    std::uint32_t index = 0;        // position of the defect in its result's walk

    bool valid() const { return result != kNoRef; }
    friend bool operator==(const DefectRef& a, const DefectRef& b) { return a.result == b.result && a.index == b.index; }
    friend bool operator!=(const DefectRef& a, const DefectRef& b) { return !(a == b); }
    friend bool operator<(const DefectRef& a, const DefectRef& b)
    {
        return a.result != b.result ? a.result < b.result : a.index < b.index;
    }
};

// What became of one input that holds a result.
enum class ResultFate : std::uint8_t {
    Kept,           // taken into collection
    WithoutSource,  // sourceId 0: dropped
    LayoutDiffers,  // its unit counts differ from the first kept result's, or another's do
};

struct AccountResult {
    std::size_t input = 0;  // position of its record matrix
    std::int32_t sourceId = 0;
    std::size_t defects = 0;  // its defect records, collected or not
    ResultFate fate = ResultFate::Kept;
};

// A present unit whose index has no slot: skipped, with a log line.
struct UnitWithoutSlot {
    std::size_t result = 0;  // input position
    char kind = 'A';
    std::int32_t index = 0;
    std::uint64_t unitCount = 0;
};

// How much the account holds beyond its counts. The host's querier keeps the
// counts only; a reader that shows single defects asks for them.
enum class AccountDetail { Counts, Defects };

// Defects of the inputs left out together for one reason: count defects
// from first on, in one result's walk.
struct DroppedDefects {
    DefectRef first;
    std::size_t count = 0;
    Drop reason = Drop::WithoutSource;
};

// A defect that a merge pass took out of its bucket: into the defect into
// (the overlap and distance merges), or dropped (the suppression, into not
// valid).
struct Removal {
    DefectRef defect;
    DefectRef into;
    Drop pass = Drop::MergedOverlapping;
};

// A collected defect as it was before merging changed any record.
struct CollectedDefect {
    DefectRef ref;
    PCBDefectBase before;
};

// Where a defect lies in its result.
struct DefectPlace {
    std::int32_t sourceId = 0;
    char unitKind = 0;               // 'A', 'B', 'C', or 0 for the panel-level list
    std::size_t unit = 0;            // the unit's position in unitsA, unitsB or unitsC
    std::int32_t unitIndex = 0;      // the unit's header index
    std::size_t group = kNoGroup;    // the group's position in the unit's groups, or kNoGroup
    const char* list = "";           // the list's field name
    std::size_t position = 0;        // the defect's position in its list
};

// The record path of a place, as the tool's JSON form names the defect:
// "unitsA[0].groups[1].defectsB[3]", "panelDefects[2]".
std::string placePath(const DefectPlace& place);

// One defect list of a kept result, for finding the place of a DefectRef.
struct ListPlace {
    std::uint32_t result = 0;  // input position
    std::uint32_t first = 0;   // index of its first defect in the result
    std::uint32_t count = 0;
    char unitKind = 0;
    std::uint32_t unit = 0;
    std::int32_t unitIndex = 0;
    std::size_t group = kNoGroup;
    const char* list = "";
};

struct PanelAccount {
    AccountDetail detail = AccountDetail::Counts;
    PanelOutcome outcome = PanelOutcome::NoInput;

    // Inputs.
    std::size_t inputs = 0;       // record matrices, empty ones included
    std::size_t emptyInputs = 0;  // empty matrices, skipped
    // Every input that holds a result, in input order.
    std::vector<AccountResult> results;
    // The input positions of the kept results in the querier's order
    // (ascending sourceId; equal sourceIds in input order).
    std::vector<std::size_t> order;
    std::vector<UnitWithoutSlot> unitsWithoutSlot;

    // Defects: those in the results, those dropped by each reason, those
    // sorted into the buckets and those in the final list. reported is the
    // sum of every dropped count and finals.
    std::size_t reported = 0;
    std::array<std::size_t, kDropKinds> dropped{};
    std::size_t collected = 0;
    std::size_t finals = 0;

    // Merging: the merge type as set, the passes it ran, and whether the
    // priority list held a type code without a bucket (no suppression).
    std::int32_t mergeType = 0;
    bool ranNear = false;
    bool ranSuppression = false;
    bool priorityListError = false;

    // With AccountDetail::Defects:
    // what collection left out, in ascending DefectRef order;
    std::vector<DroppedDefects> notCollected;
    // the collected defects in bucket order (type codes ascending), as they
    // were before merging;
    std::vector<CollectedDefect> collectedDefects;
    // what the merge passes took out, in the order they took it;
    std::vector<Removal> removals;
    // for the final defect at position k of the querier's list, the entries
    // lineage[lineageStarts[k]] up to lineage[lineageStarts[k + 1]]: the
    // final defect's own ref first, then every input defect merged into it,
    // directly or through a defect merged into it, in ascending order;
    std::vector<DefectRef> lineage;
    std::vector<std::size_t> lineageStarts;
    // the defect lists of the kept results that hold defects, in ascending
    // order of result and first.
    std::vector<ListPlace> lists;

    std::size_t droppedBy(Drop reason) const { return dropped[static_cast<std::size_t>(reason)]; }
    std::size_t resultsWith(ResultFate fate) const;
    // The lineage of the final defect at position (AccountDetail::Defects).
    const DefectRef* lineageBegin(std::size_t position) const { return lineage.data() + lineageStarts[position]; }
    const DefectRef* lineageEnd(std::size_t position) const { return lineage.data() + lineageStarts[position + 1]; }
    // The place of a defect of a kept result, and the list that holds it
    // (AccountDetail::Defects); throw std::out_of_range for a ref that names
    // none.
    DefectPlace place(const DefectRef& ref) const;
    const ListPlace& listOf(const DefectRef& ref) const;
};

}  // namespace corvane

#endif  // CORVANE_QUERY_PANEL_ACCOUNT_H
