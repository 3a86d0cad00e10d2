#include "query/querier.h"

#include "query/defect_merge.h"

#include <algorithm>
#include <string>

PCBPanelResultQuerierImpl::PCBPanelResultQuerierImpl(const std::vector<cv::Mat>& inputs)
{
    using namespace corvane;
    Jotrail::put(kQuerierTag, "start collect defects, input result num: " + std::to_string(inputs.size()));
    DefectBuckets buckets;
    outcome = collectPanel(inputs, results, buckets, counts);
    switch (outcome) {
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
    Jotrail::put(kQuerierTag, "get all defects success");
    // Read in place: a priority list may be as large as its record, and
    // nothing changes the results from here on.
    const DefectMergeSettings& settings = results.front().mergeSettings;
    mergeBuckets(buckets, settings);
    defects = numberDefects(buckets);
    orderByArea(defects);
    Jotrail::put(kQuerierTag, "merge type: " + std::to_string(settings.mergeType) + " success " +
                                  std::to_string(defects.size()));
}

const PCBDefectBase* PCBPanelResultQuerierImpl::getDefectBasicInfoById(int id) const
{
    if (defects.empty()) return nullptr;
    // Position id counted from 1; below 1 the first, beyond the list the last.
    const std::size_t position = std::min(static_cast<std::size_t>(std::max(id, 1)), defects.size());
    return defects[position - 1];
}
