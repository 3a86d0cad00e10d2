// The defects of a panel drawn in the common frame: x to the right, y down,
// as the panel's images are.
#include "pictures.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane::cli {

namespace {

using namespace picture;

// Largest drawing area for the panel; the scale makes the panel's longer
// side fill it. A side never shrinks below kMinPlotSide, so a panel whose
// defects lie on one line still gets a readable strip.
constexpr double kMaxPlotWidth = 1100;
constexpr double kMaxPlotHeight = 760;
constexpr double kMinPlotSide = 260;
constexpr int kMarginLeft = 84;
constexpr int kMarginTop = 58;
constexpr int kMarginBottom = 54;
constexpr int kGap = 28;
constexpr int kLegendWidth = 340;
// Boxes smaller than this many pixels are drawn at this size around their
// centre, so that a 2 x 2 defect on a large panel stays visible.
constexpr int kMinBoxPixels = 5;

// How much of its category colour an input box keeps (the rest is white).
constexpr double kInputShade = 0.55;

const cv::Scalar kInk{40, 40, 40};
const cv::Scalar kMuted{110, 110, 110};
const cv::Scalar kGrid{232, 232, 232};

const char* const kCategoryNames[] = {"DefectUncategorized", "DefectCategory1", "DefectCategory2",
                                      "DefectCategory3",     "DefectCategory4", "DefectCategory5",
                                      "DefectCategory6",     "DefectCategory7", "DefectCategory8",
                                      "DefectCategory9",     "DefectCategory10"};
const char* const kCategoryTypes[] = {"types 0, 42 and up, negative", "types 1-5, 34, 35", "types 10-14",
                                      "types 6-9",                    "types 38-41",       "types 32, 33",
                                      "types 16-18",                  "type 19",           "type 15",
                                      "types 20-31",                  "types 36, 37"};

struct Box {
    cv::Rect2d rect;  // width and height not negative
    int category;
    std::string label;
};

bool finite(const cv::Rect2f& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// A box whose width or height is negative spans from x + width to x.
cv::Rect2d normalized(const cv::Rect2f& r)
{
    const double x0 = std::min<double>(r.x, static_cast<double>(r.x) + r.width);
    const double y0 = std::min<double>(r.y, static_cast<double>(r.y) + r.height);
    return {x0, y0, std::fabs(static_cast<double>(r.width)), std::fabs(static_cast<double>(r.height))};
}

int categoryOf(const PCBDefectBase& d) { return static_cast<int>(PCBPanelResultQuerier::getDefectTypeName(&d)); }

cv::Scalar faint(const cv::Scalar& c, double amount)
{
    return {c[0] * amount + 255 * (1 - amount), c[1] * amount + 255 * (1 - amount), c[2] * amount + 255 * (1 - amount)};
}

// Panel coordinates to canvas pixels.
struct Frame {
    double minX = 0;
    double minY = 0;
    double maxX = 1;
    double maxY = 1;
    double scale = 1;
    cv::Point2d origin;  // canvas pixel of (minX, minY)

    cv::Point2d map(double x, double y) const { return {origin.x + (x - minX) * scale, origin.y + (y - minY) * scale}; }
};

// The region the boxes cover, padded, with both sides above zero.
Frame frameFor(const std::vector<Box>& boxes)
{
    Frame f;
    if (boxes.empty()) return f;
    f.minX = f.minY = HUGE_VAL;
    f.maxX = f.maxY = -HUGE_VAL;
    for (const Box& b : boxes) {
        f.minX = std::min(f.minX, b.rect.x);
        f.minY = std::min(f.minY, b.rect.y);
        f.maxX = std::max(f.maxX, b.rect.x + b.rect.width);
        f.maxY = std::max(f.maxY, b.rect.y + b.rect.height);
    }
    double w = f.maxX - f.minX;
    double h = f.maxY - f.minY;
    const double longer = std::max(w, h) > 0 ? std::max(w, h) : 1.0;
    // A side of zero length (all boxes on one line) gets a tenth of the other.
    w = std::max(w, longer / 10);
    h = std::max(h, longer / 10);
    const double cx = (f.minX + f.maxX) / 2;
    const double cy = (f.minY + f.maxY) / 2;
    const double pad = longer * 0.04;
    f.minX = cx - w / 2 - pad;
    f.maxX = cx + w / 2 + pad;
    f.minY = cy - h / 2 - pad;
    f.maxY = cy + h / 2 + pad;
    return f;
}

cv::Rect pixelBox(const Frame& f, const cv::Rect2d& r)
{
    const cv::Point2d a = f.map(r.x, r.y);
    const cv::Point2d b = f.map(r.x + r.width, r.y + r.height);
    double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
    if (x1 - x0 < kMinBoxPixels) {
        const double c = (x0 + x1) / 2;
        x0 = c - kMinBoxPixels / 2.0;
        x1 = c + kMinBoxPixels / 2.0;
    }
    if (y1 - y0 < kMinBoxPixels) {
        const double c = (y0 + y1) / 2;
        y0 = c - kMinBoxPixels / 2.0;
        y1 = c + kMinBoxPixels / 2.0;
    }
    const cv::Point p0(static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0)));
    const cv::Point p1(static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1)));
    return {p0, p1};
}

constexpr double kTickScale = 0.42;

// Width of the widest y tick label of a frame, which sets the left margin.
int yLabelWidth(const Frame& f)
{
    int widest = 0;
    for (const double y : tickValues(f.minY, f.maxY, 6)) widest = std::max(widest, textSize(tickLabel(y), kTickScale).width);
    return widest;
}

void drawAxes(cv::Mat& canvas, const Frame& f, const cv::Rect& plot)
{
    for (const double x : tickValues(f.minX, f.maxX, 8)) {
        const int px = static_cast<int>(std::lround(f.map(x, 0).x));
        cv::line(canvas, {px, plot.y}, {px, plot.br().y - 1}, kGrid, 1);
        const std::string label = tickLabel(x);
        const cv::Size size = textSize(label, kTickScale);
        text(canvas, label, {px - size.width / 2, plot.br().y + 18}, kTickScale, kMuted);
    }
    for (const double y : tickValues(f.minY, f.maxY, 6)) {
        const int py = static_cast<int>(std::lround(f.map(0, y).y));
        cv::line(canvas, {plot.x, py}, {plot.br().x - 1, py}, kGrid, 1);
        const std::string label = tickLabel(y);
        const cv::Size size = textSize(label, kTickScale);
        text(canvas, label, {plot.x - size.width - 8, py + size.height / 2}, kTickScale, kMuted);
    }
    cv::rectangle(canvas, plot, {170, 170, 170}, 1);
    text(canvas, "x", {plot.x + plot.width / 2 - 4, plot.br().y + 42}, 0.5, kInk);
    text(canvas, "y", {plot.x - yLabelWidth(f) - 28, plot.y + plot.height / 2 + 5}, 0.5, kInk);
}

// Puts a label next to its box where it overlaps no label placed before,
// trying above, below, right and left; inside the canvas.
cv::Rect placeLabel(const cv::Rect& box, cv::Size size, const std::vector<cv::Rect>& taken, const cv::Rect& area)
{
    const int w = size.width + 6;
    const int h = size.height + 6;
    const std::array<cv::Rect, 5> candidates = {
        cv::Rect(box.x, box.y - h - 2, w, h),
        cv::Rect(box.x, box.br().y + 2, w, h),
        cv::Rect(box.br().x + 3, box.y, w, h),
        cv::Rect(box.x - w - 3, box.y, w, h),
        cv::Rect(box.br().x + 3, box.br().y + 2, w, h),
    };
    for (const cv::Rect& c : candidates) {
        if ((c & area) != c) continue;
        const bool free = std::none_of(taken.begin(), taken.end(), [&](const cv::Rect& t) { return (t & c).area() > 0; });
        if (free) return c;
    }
    cv::Rect fallback = candidates[0];
    fallback.x = std::clamp(fallback.x, area.x, std::max(area.x, area.br().x - w));
    fallback.y = std::clamp(fallback.y, area.y, std::max(area.y, area.br().y - h));
    return fallback;
}

int drawLegend(cv::Mat& canvas, cv::Point at, const std::array<int, 11>& finals, const std::array<int, 11>& inputs,
               bool showInputs, std::size_t finalCount, std::size_t inputCount, std::size_t skipped)
{
    int y = at.y;
    text(canvas, "DefectTypeName", {at.x, y}, 0.55, kInk, 1);
    y += 26;
    for (int c = 0; c <= 10; ++c) {
        if (finals[c] == 0 && inputs[c] == 0) continue;
        const cv::Scalar colour = categoryColour(c);
        cv::rectangle(canvas, cv::Rect(at.x, y - 12, 16, 16), colour, cv::FILLED);
        text(canvas, std::to_string(c) + "  " + kCategoryNames[c], {at.x + 26, y}, 0.47, kInk);
        std::string detail = kCategoryTypes[c];
        detail += ": " + std::to_string(finals[c]) + " final";
        if (showInputs) detail += ", " + std::to_string(inputs[c]) + " input";
        text(canvas, detail, {at.x + 26, y + 17}, 0.38, kMuted);
        y += 42;
    }
    y += 6;
    cv::rectangle(canvas, cv::Rect(at.x, y - 12, 22, 14), kInk, 2);
    text(canvas, std::to_string(finalCount) + " final defects, labelled #position id", {at.x + 30, y}, 0.4, kInk);
    y += 24;
    if (showInputs) {
        cv::rectangle(canvas, cv::Rect(at.x, y - 12, 22, 14), faint(kInk, kInputShade), 1);
        text(canvas, std::to_string(inputCount) + " collected input defects (pale, thin)", {at.x + 30, y}, 0.4, kInk);
        y += 24;
    }
    if (skipped > 0) {
        text(canvas, std::to_string(skipped) + (skipped == 1 ? " box" : " boxes") + " with non-finite coordinates left out",
             {at.x, y}, 0.4,
             {40, 40, 200});
        y += 24;
    }
    return y;
}

}  // namespace

PanelPicture renderPanel(const std::vector<const PCBDefectBase*>& finals, const std::vector<PCBDefectBase>& inputs)
{
    const bool showInputs = !inputs.empty();
    std::vector<Box> finalBoxes;
    std::vector<Box> inputBoxes;
    std::array<int, 11> finalCounts{};
    std::array<int, 11> inputCounts{};
    std::size_t skipped = 0;
    for (std::size_t k = 0; k < finals.size(); ++k) {
        const PCBDefectBase& d = *finals[k];
        const int category = categoryOf(d);
        ++finalCounts[category];
        if (!finite(d.rect)) {
            ++skipped;
            continue;
        }
        finalBoxes.push_back({normalized(d.rect), category, "#" + std::to_string(k + 1) + " id " + std::to_string(d.id)});
    }
    for (const PCBDefectBase& d : inputs) {
        const int category = categoryOf(d);
        ++inputCounts[category];
        if (!finite(d.rect)) {
            ++skipped;
            continue;
        }
        inputBoxes.push_back({normalized(d.rect), category, ""});
    }

    std::vector<Box> all = finalBoxes;
    all.insert(all.end(), inputBoxes.begin(), inputBoxes.end());
    const Frame box = frameFor(all);
    const double w = box.maxX - box.minX;
    const double h = box.maxY - box.minY;
    const double scale = std::min(kMaxPlotWidth / w, kMaxPlotHeight / h);
    const int plotW = static_cast<int>(std::ceil(std::max(w * scale, kMinPlotSide)));
    const int plotH = static_cast<int>(std::ceil(std::max(h * scale, kMinPlotSide)));
    // The region shown: the boxes' region, centred in a plot side that
    // kMinPlotSide widened.
    Frame frame;
    frame.scale = scale;
    frame.minX = box.minX - (plotW - w * scale) / 2 / scale;
    frame.minY = box.minY - (plotH - h * scale) / 2 / scale;
    frame.maxX = frame.minX + plotW / scale;
    frame.maxY = frame.minY + plotH / scale;
    const int marginLeft = std::max(kMarginLeft, yLabelWidth(frame) + 44);
    const cv::Rect plot(marginLeft, kMarginTop, plotW, plotH);
    frame.origin = plot.tl();

    const int legendX = plot.br().x + kGap;
    int legendRows = 0;
    for (int c = 0; c <= 10; ++c) legendRows += (finalCounts[c] + inputCounts[c]) > 0;
    const int legendHeight = 26 + 42 * legendRows + 6 + 24 * 3;
    const int height = std::max(kMarginTop + plotH + kMarginBottom, kMarginTop + legendHeight + 20);
    cv::Mat canvas(height, legendX + kLegendWidth, CV_8UC3, cv::Scalar(255, 255, 255));

    std::string title = "Panel defects: " + std::to_string(finals.size()) + " after merging";
    if (showInputs) title += ", " + std::to_string(inputs.size()) + " collected before";
    text(canvas, title, {plot.x, 34}, 0.65, kInk, 1);

    drawAxes(canvas, frame, plot);

    // Final boxes get a light fill, then the input boxes are drawn thin and
    // pale (inside the fill of what they merged into), then the final
    // outlines on top.
    cv::Mat plotArea = canvas(plot);
    cv::Mat fill = plotArea.clone();
    for (const Box& b : finalBoxes) {
        cv::rectangle(fill, pixelBox(frame, b.rect) - plot.tl(), categoryColour(b.category), cv::FILLED);
    }
    cv::addWeighted(fill, 0.14, plotArea, 0.86, 0, plotArea);
    for (const Box& b : inputBoxes) {
        cv::rectangle(plotArea, pixelBox(frame, b.rect) - plot.tl(), faint(categoryColour(b.category), kInputShade), 1,
                      cv::LINE_AA);
    }
    for (const Box& b : finalBoxes) {
        cv::rectangle(plotArea, pixelBox(frame, b.rect) - plot.tl(), categoryColour(b.category), 2, cv::LINE_AA);
    }
    std::vector<cv::Rect> labels;
    for (const Box& b : finalBoxes) {
        const cv::Rect box = pixelBox(frame, b.rect);
        const double scale = 0.4;
        const cv::Size size = textSize(b.label, scale);
        const cv::Rect at = placeLabel(box, size, labels, cv::Rect(0, 0, canvas.cols - kLegendWidth, canvas.rows));
        labels.push_back(at);
        cv::rectangle(canvas, at, {255, 255, 255}, cv::FILLED);
        cv::rectangle(canvas, at, categoryColour(b.category), 1);
        text(canvas, b.label, {at.x + 3, at.y + size.height + 2}, scale, kInk);
    }
    if (finalBoxes.empty() && inputBoxes.empty()) {
        text(canvas, "no defects", {plot.x + plot.width / 2 - 50, plot.y + plot.height / 2}, 0.7, kMuted);
    }
    drawLegend(canvas, {legendX, kMarginTop + 8}, finalCounts, inputCounts, showInputs, finals.size(), inputs.size(),
               skipped);
    return {canvas, plot};
}

}  // namespace corvane::cli
