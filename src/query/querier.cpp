#include "query/querier.h"

#include "query/defect_merge.h"

#include <algorithm>
#include <string>

PCBPanelResultQuerierImpl::PCBPanelResultQuerierImpl(const std::vector<cv::Mat>& inputs)
{
    using namespace corvane;
    Jotrail::put(kQuerierTag, "start collect defects, input result num: " + std::to_string(inputs.size()));
    if (inputs.empty()) {
        Jotrail::put(kQuerierTag, "input result empty");
        return;
    }
    results = decodeSourcedResults(inputs);
    if (results.empty()) {
        Jotrail::put(kQuerierTag, "valid result empty");
        return;
    }
    if (!sameUnitLayout(results)) {
        Jotrail::put(kQuerierTag, "result error");
        return;
    }
    orderBySource(results);
    // Read in place: a priority list may be as large as its record, and
    // nothing changes the results from here on.
    const DefectMergeSettings& settings = results.front().mergeSettings;

    const UnitTables tables = buildUnitTables(results);
    Jotrail::put(kQuerierTag, "get all defects success");
    DefectBuckets buckets = collectDefects(tables, results);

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
