/*
 * Builds the JSON answers for image info, a single defect and a querier's whole result. The
 * querier form calls the defect form for each entry, and nested records go through recordToJson.
 */
#include "json_out.h"

#include "record_json.h"

#include "classify/classify_records.h"

namespace corvane::cli {

Json toJson(const PCBImageInfo& info) { return recordToJson(info); }

Json toJson(const PCBDefectBase* defect, std::size_t position)
{
    // Must come first, since the fields below are read through the pointer.
    if (defect == nullptr) return nullptr;
    return {{"position", position},
            {"id", defect->id},
            {"type", defect->type},
            {"category", static_cast<int>(PCBPanelResultQuerier::getDefectTypeName(defect))},
            {"center", recordToJson(defect->center)},
            {"rect", recordToJson(defect->rect)},
            {"frameId", defect->frameId},
            {"frameCenter", recordToJson(defect->frameCenter)},
            {"frameRect", recordToJson(defect->frameRect)},
            {"attributes",
             {{"attr1", defect->attr1}, {"attr2", defect->attr2}, {"attr3", defect->attr3}, {"attr4", defect->attr4}}}};
}

Json toJson(PCBPanelResultQuerier& querier)
{
    Json defects = Json::array();
    const std::vector<const PCBDefectBase*> all = querier.getAllDefectBasicInfos();
    // A null entry becomes JSON null but still uses up its position, so later defects keep their
    // numbers.
    for (std::size_t k = 0; k < all.size(); ++k) defects.push_back(toJson(all[k], k + 1));
    return {{"count", querier.getDefectCount()}, {"defects", defects}};
}

}  // namespace corvane::cli
