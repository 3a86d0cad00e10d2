#include "json_out.h"

namespace corvane::cli {

namespace {

Json point(const cv::Point2f& p) { return {{"x", floatToJson(p.x)}, {"y", floatToJson(p.y)}}; }

Json box(const cv::Rect2f& r)
{
    return {{"x", floatToJson(r.x)},
            {"y", floatToJson(r.y)},
            {"width", floatToJson(r.width)},
            {"height", floatToJson(r.height)}};
}

}  // namespace

Json toJson(const PCBDefectBase* defect, std::size_t position)
{
    if (defect == nullptr) return nullptr;
    return {{"position", position},
            {"id", defect->id},
            {"type", defect->type},
            {"category", static_cast<int>(PCBPanelResultQuerier::getDefectTypeName(defect))},
            {"center", point(defect->center)},
            {"rect", box(defect->rect)},
            {"frameId", defect->frameId},
            {"frameCenter", point(defect->frameCenter)},
            {"frameRect", box(defect->frameRect)},
            {"attributes",
             {{"attr1", defect->attr1}, {"attr2", defect->attr2}, {"attr3", defect->attr3}, {"attr4", defect->attr4}}}};
}

Json toJson(PCBPanelResultQuerier& querier)
{
    Json defects = Json::array();
    const std::vector<const PCBDefectBase*> all = querier.getAllDefectBasicInfos();
    for (std::size_t k = 0; k < all.size(); ++k) defects.push_back(toJson(all[k], k + 1));
    return {{"count", querier.getDefectCount()}, {"defects", defects}};
}

}  // namespace corvane::cli
