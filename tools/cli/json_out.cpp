#include "json_out.h"

#include <charconv>
#include <cmath>
#include <string>

namespace corvane::cli {

nlohmann::ordered_json toJson(const PCBImageInfo& info)
{
    return {{"valid", info.valid},
            {"productName", info.productName},
            {"productSubName", info.productSubName},
            {"confidence", info.confidence},
            {"rotate", info.rotate},
            {"reservedText", info.reservedText},
            {"reservedValue1", info.reservedValue1},
            {"reservedValue2", info.reservedValue2}};
}

}  // namespace corvane::cli

namespace corvane::cli {

double shortestDecimal(float value)
{
    if (!std::isfinite(value)) return value;
    char text[32];
    const auto written = std::to_chars(text, text + sizeof(text), value);
    double shortest = value;
    if (written.ec == std::errc()) std::from_chars(text, written.ptr, shortest);
    return shortest;
}

namespace {

nlohmann::ordered_json point(const cv::Point2f& p)
{
    return {{"x", shortestDecimal(p.x)}, {"y", shortestDecimal(p.y)}};
}

nlohmann::ordered_json box(const cv::Rect2f& r)
{
    return {{"x", shortestDecimal(r.x)},
            {"y", shortestDecimal(r.y)},
            {"width", shortestDecimal(r.width)},
            {"height", shortestDecimal(r.height)}};
}

}  // namespace

nlohmann::ordered_json toJson(const PCBDefectBase* defect, std::size_t position)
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

nlohmann::ordered_json toJson(const PCBPanelResultQuerier& querier)
{
    nlohmann::ordered_json defects = nlohmann::ordered_json::array();
    const std::vector<const PCBDefectBase*> all = querier.getAllDefectBasicInfos();
    for (std::size_t k = 0; k < all.size(); ++k) defects.push_back(toJson(all[k], k + 1));
    return {{"count", querier.getDefectCount()}, {"defects", defects}};
}

}  // namespace corvane::cli
