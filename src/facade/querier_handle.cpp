/*
 * Passes defect queries on to a PCBPanelResultQuerierImpl built once from the input matrices;
 * naming a defect's type bypasses it.
 */
#include "corvane/collect.h"
#include "query/querier.h"

PCBPanelResultQuerier::PCBPanelResultQuerier(const std::vector<cv::Mat>& inputs)
    : impl(std::make_shared<PCBPanelResultQuerierImpl>(inputs))
{
}

// Copying shares the implementation instead of decoding the inputs again; after a move the source
// has none to query.
PCBPanelResultQuerier::PCBPanelResultQuerier(const PCBPanelResultQuerier& other) = default;
PCBPanelResultQuerier::PCBPanelResultQuerier(PCBPanelResultQuerier&& other) = default;
PCBPanelResultQuerier& PCBPanelResultQuerier::operator=(const PCBPanelResultQuerier& other) = default;
PCBPanelResultQuerier& PCBPanelResultQuerier::operator=(PCBPanelResultQuerier&& other) = default;
PCBPanelResultQuerier::~PCBPanelResultQuerier() = default;

std::vector<const PCBDefectBase*> PCBPanelResultQuerier::getAllDefectBasicInfos()
{
    return impl->getAllDefectBasicInfos();
}

const PCBDefectBase* PCBPanelResultQuerier::getDefectBasicInfoById(int id)
{
    return impl->getDefectBasicInfoById(id);
}

std::size_t PCBPanelResultQuerier::getDefectCount() { return impl->getDefectCount(); }

// Uses only the defect's own type, never impl. The null test must come before the type is read,
// and gives DefectUncategorized.
DefectTypeName PCBPanelResultQuerier::getDefectTypeName(const PCBDefectBase* defect)
{
    return defect == nullptr ? DefectUncategorized : corvane::defectTypeName(defect->type);
}
