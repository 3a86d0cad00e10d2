#include "query/querier.h"

#include "query/defect_merge.h"

#include <algorithm>
#include <string>

using namespace corvane;

namespace {

// The lines of the collection, read off the account: the outcome that
// stopped it, or the units skipped on the way and its success.
void logCollection(const PanelAccount& account)
{
    switch (account.outcome) {
    case PanelOutcome::NoInput:
        Jotrail::put(kQuerierTag, "input result empty");
        return;
    case PanelOutcome::NoSourcedResult:
        Jotrail::put(kQuerierTag, "valid result empty");
        return;
    case PanelOutcome::LayoutDiffers:
        Jotrail::put(kQuerierTag, "result error");
        return;
    case PanelOutcome::Collected:
        break;
    }
    for (const UnitWithoutSlot& unit : account.unitsWithoutSlot) {
        Jotrail::put(kQuerierTag, std::string("unit index out of range, unit skipped: ") + unit.kind + " index " +
                                      std::to_string(unit.index) + ", unit count " + std::to_string(unit.unitCount));
    }
    Jotrail::put(kQuerierTag, "get all defects success");
}

void logMerge(const PanelAccount& account)
{
    if (account.priorityListError) Jotrail::put(kQuerierTag, "priorityList error!!");
    Jotrail::put(kQuerierTag, "merge type: " + std::to_string(account.mergeType) + " success " +
                                  std::to_string(account.finals));
}

}  // namespace

PCBPanelResultQuerierImpl::PCBPanelResultQuerierImpl(const std::vector<cv::Mat>& inputs, AccountDetail detail)
    : PCBPanelResultQuerierImpl(PanelIntake(inputs), detail)
{
}

PCBPanelResultQuerierImpl::PCBPanelResultQuerierImpl(PanelIntake&& intake, AccountDetail detail)
{
    intake.decodeRest();
    results = std::move(intake.results);
    account = std::move(intake.account);
    account.detail = detail;
    DefectBuckets buckets;
    DefectLocator locator;
    collectPanel(results, buckets, account, locator);
    logCollection(account);
    if (account.outcome != PanelOutcome::Collected) return;
    // Read in place: a priority list may be as large as its record, and
    // nothing changes the results from here on.
    const DefectMergeSettings& settings = results.front().mergeSettings;
    account.mergeType = settings.mergeType;
    std::vector<MergeEvent> events;
    const MergeOutcome merged =
        mergeBuckets(buckets, settings, detail == AccountDetail::Defects ? &events : nullptr);
    defects = numberDefects(buckets);
    orderByArea(defects);
    accountMerge(account, merged, events, defects, locator);
    logMerge(account);
}

const PCBDefectBase* PCBPanelResultQuerierImpl::getDefectBasicInfoById(int id) const
{
    if (defects.empty()) return nullptr;
    // Position id counted from 1; below 1 the first, beyond the list the last.
    const std::size_t position = std::min(static_cast<std::size_t>(std::max(id, 1)), defects.size());
    return defects[position - 1];
}
