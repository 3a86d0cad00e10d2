// PCBPanelResultQuerier on arbitrary defect results of one panel, followed by
// every query. Besides the sanitizers, the answers are checked against what
// holds for every panel: the count and the list agree, positions clamp, the
// ids number the defects 1..n, the list is ordered by area and every pointer
// stays readable while a copy of the handle lives. The querier's detailed
// account of the same panel gives the same defects and accounts for every
// input defect once.
#include "fuzz_input.h"

#include "corvane/collect.h"
#include "query/querier.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition) __builtin_trap();
}

float area(const PCBDefectBase* defect) { return defect->rect.width * defect->rect.height; }

void queryAll(PCBPanelResultQuerier& querier)
{
    const std::vector<const PCBDefectBase*> all = querier.getAllDefectBasicInfos();
    const std::size_t n = querier.getDefectCount();
    check(all.size() == n);
    check(querier.getAllDefectBasicInfos() == all);
    if (n == 0) {
        check(querier.getDefectBasicInfoById(1) == nullptr);
        return;
    }
    for (const int id : {INT_MIN, -1, 0}) check(querier.getDefectBasicInfoById(id) == all.front());
    check(querier.getDefectBasicInfoById(INT_MAX) == all.back());
    std::vector<bool> seen(n, false);
    for (std::size_t k = 0; k < n; ++k) {
        const PCBDefectBase* defect = all[k];
        check(querier.getDefectBasicInfoById(static_cast<int>(k + 1)) == defect);
        check(defect->type >= 0 && defect->type <= 42);
        const int category = PCBPanelResultQuerier::getDefectTypeName(defect);
        check(category >= 0 && category <= 10);
        check(defect->id >= 1 && static_cast<std::size_t>(defect->id) <= n && !seen[defect->id - 1]);
        seen[defect->id - 1] = true;
        // Largest area first; NaN areas last.
        if (k > 0) {
            const float before = area(all[k - 1]);
            const float here = area(defect);
            check(std::isnan(here) || (!std::isnan(before) && before >= here));
        }
    }
    check(PCBPanelResultQuerier::getDefectTypeName(nullptr) == 0);
}

// Every input defect is final or left out for one reason; the lineages
// name distinct defects of the kept results, each final defect first.
void checkAccount(const PCBPanelResultQuerierImpl& querier, const std::vector<PCBDefectBase>& answer)
{
    using namespace corvane;
    const PanelAccount& a = querier.account;
    check(querier.defects.size() == answer.size() && a.finals == answer.size());
    for (std::size_t k = 0; k < answer.size(); ++k) {
        check(std::memcmp(querier.defects[k], &answer[k], sizeof(PCBDefectBase)) == 0);
    }
    check(a.reported == std::accumulate(a.dropped.begin(), a.dropped.end(), std::size_t{0}) + a.finals);
    std::size_t left = 0;
    for (const DroppedDefects& d : a.notCollected) left += d.count;
    check(left + a.collected == a.reported);
    check(a.collectedDefects.size() == a.collected && a.removals.size() + a.finals == a.collected);
    if (a.outcome != PanelOutcome::Collected) {
        check(a.collected == 0 && a.lineage.empty());
        return;
    }
    check(a.lineageStarts.size() == a.finals + 1 && a.lineageStarts.back() == a.lineage.size());
    std::set<DefectRef> named;
    for (std::size_t k = 0; k < a.finals; ++k) {
        check(a.lineageEnd(k) > a.lineageBegin(k));
        for (const DefectRef* r = a.lineageBegin(k); r != a.lineageEnd(k); ++r) {
            check(named.insert(*r).second);
            a.place(*r);  // throws for a ref of no kept defect
        }
    }
    std::size_t merged = 0;
    for (const Removal& r : a.removals) merged += r.into.valid() ? 1 : 0;
    check(a.lineage.size() <= a.finals + merged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    corvane::fuzz::FuzzRecords records = corvane::fuzz::splitFrames(data, size);
    try {
        PCBPanelResultQuerier* copy = nullptr;
        std::vector<const PCBDefectBase*> defects;
        {
            PCBPanelResultQuerier querier(records.matrices);
            queryAll(querier);
            copy = new PCBPanelResultQuerier(querier);
            defects = querier.getAllDefectBasicInfos();
        }
        // The first handle is gone; the copy keeps the records alive.
        volatile float sum = 0.0f;
        for (const PCBDefectBase* defect : defects) sum = sum + defect->center.x + defect->frameRect.height;
        queryAll(*copy);
        std::vector<PCBDefectBase> answer;
        for (const PCBDefectBase* defect : copy->getAllDefectBasicInfos()) answer.push_back(*defect);
        delete copy;
        // The account on inputs up to 1 MiB: the large seeds are there for
        // the merge's speed, which the run above covers.
        if (size <= (std::size_t{1} << 20)) {
            const PCBPanelResultQuerierImpl detailed(records.matrices, corvane::AccountDetail::Defects);
            checkAccount(detailed, answer);
        }
    } catch (const std::length_error&) {  // a decode error, or a unit count above the limit
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
