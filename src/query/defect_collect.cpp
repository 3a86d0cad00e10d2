#include "query/defect_collect.h"

#include "query/collection_rules.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane {

namespace {

// The filled unit slots of the panel in ascending slot order, each holding
// the unit reported for it. Empty slots take no room: a unit count is a claim
// that no record bytes back, so a table with an entry per slot would let a
// record of a few bytes allocate megabytes.
struct UnitTables {
    std::vector<DefectUnitA*> unitsA;
    std::vector<DefectUnitB*> unitsB;
    std::vector<DefectUnitC*> unitsC;
};

void checkUnitCount(std::uint64_t count, const char* what)
{
    if (!unitCountAllowed(count)) {
        throw std::length_error(std::string(what) + ": " + std::to_string(count) + " " + rule::kUnitSlotsOverLimit +
                                " of " + std::to_string(kMaxUnitSlots));
    }
}

std::uintptr_t addressOf(const PCBDefectBase& defect) { return reinterpret_cast<std::uintptr_t>(&defect); }

// Enters what collection leaves out: the count of every reason, and with
// AccountDetail::Defects the defects themselves.
struct Tally {
    PanelAccount& account;
    const DefectLocator* locator;  // null: counts only

    template <class Defect>
    void list(Drop reason, const std::vector<Defect>& defects)
    {
        if (defects.empty()) return;
        account.dropped[static_cast<std::size_t>(reason)] += defects.size();
        if (locator) span(reason, locator->find(defects.front()).ref, defects.size());
    }

    // A unit's lists lie one after another in its result's walk, and come
    // out as one span.
    template <class Unit>
    void unit(Drop reason, Unit& unit)
    {
        if (!locator) {
            account.dropped[static_cast<std::size_t>(reason)] += defectsIn(unit);
            return;
        }
        forEachDefectList(unit, [&](auto& defects, const char*, std::size_t, bool) { list(reason, defects); });
    }

    void defect(Drop reason, const PCBDefectBase& defect)
    {
        ++account.dropped[static_cast<std::size_t>(reason)];
        if (locator) span(reason, locator->find(defect).ref, 1);
    }

    // Extends the last span when the defects follow it for the same reason.
    void span(Drop reason, DefectRef first, std::size_t count)
    {
        std::vector<DroppedDefects>& spans = account.notCollected;
        if (!spans.empty()) {
            DroppedDefects& last = spans.back();
            if (last.reason == reason && last.first.result == first.result &&
                last.first.index + last.count == first.index) {
                last.count += count;
                return;
            }
        }
        spans.push_back({first, count, reason});
    }
};

// Adds the units of one kind of result r to slots.
template <class Unit>
void addUnits(SlotList<Unit>& slots, std::vector<Unit>& units, std::uint64_t unitCount, char kind, std::size_t input,
              Tally& tally)
{
    addPresentUnits(
        slots, units, unitCount,
        [&](Unit& unit) {
            tally.account.unitsWithoutSlot.push_back({input, kind, unit.header.index, unitCount});
            tally.unit(Drop::UnitOutsideSlots, unit);
        },
        [&](Unit& unit) { tally.unit(Drop::UnitNotPresent, unit); });
}

template <class Unit>
std::vector<Unit*> tableOf(SlotList<Unit>& slots, Tally& tally)
{
    return filledSlots(slots, [&](Unit& unit) { tally.unit(Drop::SlotGivenAgain, unit); });
}

// Fills each slot below the first result's unit counts with the last present
// unit of that index, in result order. Throws std::length_error for a unit
// count above kMaxUnitSlots.
UnitTables buildUnitTables(PanelResults& results, Tally& tally)
{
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
    for (std::size_t r = 0; r < results.size(); ++r) {
        const std::size_t input = tally.account.order[r];
        addUnits(slotsA, results[r].unitsA, first.unitCountA, 'A', input, tally);
        addUnits(slotsB, results[r].unitsB, first.unitCountB, 'B', input, tally);
        addUnits(slotsC, results[r].unitsC, first.unitCountC, 'C', input, tally);
    }
    UnitTables tables;
    tables.unitsA = tableOf(slotsA, tally);
    tables.unitsB = tableOf(slotsB, tally);
    tables.unitsC = tableOf(slotsC, tally);
    return tables;
}

// Calls each(list, collected) for every list of the units in the tables and
// every result's panel-level list, in collection order.
template <class Each>
void forEachTableList(const UnitTables& tables, PanelResults& results, Each each)
{
    const auto visit = [&each](auto& defects, const char*, std::size_t, bool collected) { each(defects, collected); };
    for (DefectUnitA* unit : tables.unitsA) forEachDefectList(*unit, visit);
    for (DefectUnitB* unit : tables.unitsB) forEachDefectList(*unit, visit);
    for (DefectUnitC* unit : tables.unitsC) forEachDefectList(*unit, visit);
    for (PanelDefectResult& result : results) each(result.panelDefects, true);
}

// Walks the unit tables (A, then B, then C, slots ascending), then every
// result's panel-level defects, and sorts the defects into their buckets.
DefectBuckets collectDefects(const UnitTables& tables, PanelResults& results, Tally& tally)
{
    // Counted first, so that every bucket is allocated once at its size;
    // what is left out is entered on this walk.
    std::array<std::size_t, kDefectTypeCount> counts{};
    forEachTableList(tables, results, [&](const auto& defects, bool collected) {
        if (!collected) {
            tally.list(Drop::SecondBList, defects);
            return;
        }
        for (const PCBDefectBase& defect : defects) {
            if (hasBucket(defect.type)) {
                ++counts[static_cast<std::size_t>(defect.type)];
            } else {
                tally.defect(Drop::TypeOutside, defect);
            }
        }
    });
    DefectBuckets buckets;
    for (std::size_t t = 0; t < buckets.size(); ++t) buckets[t].reserve(counts[t]);
    forEachTableList(tables, results, [&](auto& defects, bool collected) {
        if (!collected) return;
        for (PCBDefectBase& defect : defects) {
            if (hasBucket(defect.type)) buckets[static_cast<std::size_t>(defect.type)].push_back(&defect);
        }
    });
    return buckets;
}

bool sameUnitLayout(const PanelResults& results)
{
    const PanelDefectResult& first = results.front();
    return std::all_of(results.begin(), results.end(), [&](const PanelDefectResult& r) {
        return r.unitCountA == first.unitCountA && r.unitCountB == first.unitCountB && r.unitCountC == first.unitCountC;
    });
}

// Orders the results by ascending sourceId, equal sourceIds in input order,
// and their input positions with them: sorts positions in the kept list, then
// moves each result to its place, so that nothing else is allocated.
void orderBySource(PanelResults& results, std::vector<std::size_t>& inputs)
{
    const auto bySource = [](const PanelDefectResult& a, const PanelDefectResult& b) { return a.sourceId < b.sourceId; };
    if (std::is_sorted(results.begin(), results.end(), bySource)) return;
    std::vector<std::size_t> from(results.size());
    std::iota(from.begin(), from.end(), std::size_t{0});
    std::sort(from.begin(), from.end(), [&](std::size_t a, std::size_t b) {
        return results[a].sourceId != results[b].sourceId ? results[a].sourceId < results[b].sourceId : a < b;
    });
    // Position k takes the result at from[k]: follow each cycle of the
    // permutation once.
    for (std::size_t start = 0; start < from.size(); ++start) {
        if (from[start] == start) continue;
        std::size_t at = start;
        PanelDefectResult held = std::move(results[start]);
        const std::size_t heldInput = inputs[start];
        while (from[at] != start) {
            const std::size_t next = from[at];
            results[at] = std::move(results[next]);
            inputs[at] = inputs[next];
            from[at] = at;
            at = next;
        }
        results[at] = std::move(held);
        inputs[at] = heldInput;
        from[at] = at;
    }
}

// Enters every defect of the results of fate as left out for reason.
void dropWholeResults(PanelAccount& account, ResultFate fate, Drop reason)
{
    for (const AccountResult& result : account.results) {
        if (result.fate != fate) continue;
        if (account.detail == AccountDetail::Defects && result.defects > 0) {
            account.notCollected.push_back({{static_cast<std::uint32_t>(result.input), 0}, result.defects, reason});
        }
    }
}

}  // namespace

PanelIntake::PanelIntake(const std::vector<cv::Mat>& inputs) : inputs_(inputs)
{
    Jotrail::put(kQuerierTag, "start collect defects, input result num: " + std::to_string(inputs.size()));
    account.inputs = inputs.size();
    account.emptyInputs = static_cast<std::size_t>(
        std::count_if(inputs.begin(), inputs.end(), [](const cv::Mat& m) { return m.empty(); }));
    account.results.reserve(inputs.size() - account.emptyInputs);
    account.order.reserve(inputs.size() - account.emptyInputs);
}

void PanelIntake::decodeNext(ByteReader& reader)
{
    while (next_ < inputs_.size() && inputs_[next_].empty()) ++next_;
    if (next_ == inputs_.size()) throw std::logic_error("PanelIntake::decodeNext: no input left to decode");
    const std::size_t input = next_++;
    decodeResultToCollect(reader, record_);
    AccountResult entry;
    entry.input = input;
    entry.sourceId = record_.sourceId;
    entry.defects = defectsIn(record_);
    account.reported += entry.defects;
    if (hasSource(record_)) {
        results.push_back(std::move(record_));
        account.order.push_back(input);
    } else {
        entry.fate = ResultFate::WithoutSource;
        account.dropped[static_cast<std::size_t>(Drop::WithoutSource)] += entry.defects;
    }
    account.results.push_back(entry);
}

void PanelIntake::decodeRest()
{
    for (;;) {
        while (next_ < inputs_.size() && inputs_[next_].empty()) ++next_;
        if (next_ == inputs_.size()) return;
        const RecordMatrixBytes bytes(inputs_[next_]);
        ByteReader reader = bytes.reader();
        decodeNext(reader);
    }
}

DefectLocator::DefectLocator(PanelResults& results, PanelAccount& account)
{
    for (std::size_t r = 0; r < results.size(); ++r) {
        const std::size_t input = account.order[r];
        if (input >= kNoRef) throw std::length_error("more inputs than a defect reference can number");
        const auto result = static_cast<std::uint32_t>(input);
        std::size_t index = 0;
        forEachListOfResult(results[r], [&](auto& defects, const ListOwner& owner, const char* label,
                                            std::size_t group, bool) {
            if (defects.empty()) return;
            if (index + defects.size() >= kNoRef) {
                throw std::length_error("more defects in a result than a defect reference can number");
            }
            const PCBDefectBase& front = defects.front();
            const std::uintptr_t begin = addressOf(front);
            const std::size_t stride = sizeof(defects.front());
            ranges_.push_back({begin, begin + stride * defects.size(), stride, result,
                               static_cast<std::uint32_t>(index), total_ + index});
            ListPlace place;
            place.result = result;
            place.first = static_cast<std::uint32_t>(index);
            place.count = static_cast<std::uint32_t>(defects.size());
            place.unitKind = owner.kind;
            place.unit = static_cast<std::uint32_t>(owner.unit);
            place.unitIndex = owner.header ? owner.header->index : 0;
            place.group = group;
            place.list = label;
            account.lists.push_back(place);
            index += defects.size();
        });
        total_ += index;
    }
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::sort(account.lists.begin(), account.lists.end(), [](const ListPlace& a, const ListPlace& b) {
        return a.result != b.result ? a.result < b.result : a.first < b.first;
    });
}

DefectLocator::Found DefectLocator::find(const PCBDefectBase& defect) const
{
    const std::uintptr_t at = addressOf(defect);
    auto range = std::upper_bound(ranges_.begin(), ranges_.end(), at,
                                  [](std::uintptr_t a, const Range& r) { return a < r.begin; });
    if (range == ranges_.begin() || at >= (--range)->end) {
        throw std::logic_error("DefectLocator::find: a defect outside the kept results");
    }
    const std::size_t offset = (at - range->begin) / range->stride;
    return {{range->result, range->first + static_cast<std::uint32_t>(offset)}, range->dense + offset};
}

void collectPanel(PanelResults& results, DefectBuckets& buckets, PanelAccount& account, DefectLocator& locator)
{
    const bool detailed = account.detail == AccountDetail::Defects;
    dropWholeResults(account, ResultFate::WithoutSource, Drop::WithoutSource);
    if (account.inputs == 0) {
        account.outcome = PanelOutcome::NoInput;
        return;
    }
    if (results.empty()) {
        account.outcome = PanelOutcome::NoSourcedResult;
        return;
    }
    if (!sameUnitLayout(results)) {
        for (AccountResult& result : account.results) {
            if (result.fate != ResultFate::Kept) continue;
            result.fate = ResultFate::LayoutDiffers;
            account.dropped[static_cast<std::size_t>(Drop::UnitCountsDiffer)] += result.defects;
        }
        dropWholeResults(account, ResultFate::LayoutDiffers, Drop::UnitCountsDiffer);
        std::sort(account.notCollected.begin(), account.notCollected.end(),
                  [](const DroppedDefects& a, const DroppedDefects& b) { return a.first < b.first; });
        account.outcome = PanelOutcome::LayoutDiffers;
        return;
    }
    orderBySource(results, account.order);
    if (detailed) locator = DefectLocator(results, account);
    Tally tally{account, detailed ? &locator : nullptr};
    buckets = collectDefects(buildUnitTables(results, tally), results, tally);
    for (const DefectBucket& bucket : buckets) account.collected += bucket.size();
    if (detailed) {
        std::sort(account.notCollected.begin(), account.notCollected.end(),
                  [](const DroppedDefects& a, const DroppedDefects& b) { return a.first < b.first; });
        account.collectedDefects.reserve(account.collected);
        for (const DefectBucket& bucket : buckets) {
            for (const PCBDefectBase* defect : bucket) account.collectedDefects.push_back({locator.find(*defect).ref, *defect});
        }
    }
    account.outcome = PanelOutcome::Collected;
}

}  // namespace corvane
