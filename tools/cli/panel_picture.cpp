// The defects of a panel drawn in the common frame: x to the right, y down,
// as the panel's images are.
#include "pictures.h"

#include "foundation/geometry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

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
// Boxes smaller than this many pixels are drawn at this size around their
// centre, so that a 2 x 2 defect on a large panel stays visible.
constexpr int kMinBoxPixels = 5;

// How much of its category colour an input box keeps (the rest is white).
constexpr double kInputShade = 0.55;

struct Box {
    cv::Rect2d rect;  // width and height not negative
    int category;
    std::string label;
    std::size_t position = 0;  // 1-based, of a final defect
};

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

// The ticks of one axis: as many as wanted or fewer, so that neighbouring
// labels keep a gap on a short side.
std::vector<double> axisTicks(double low, double high, int wanted, double pixelsPerUnit, bool across)
{
    for (int ticks = wanted;; --ticks) {
        const std::vector<double> values = tickValues(low, high, ticks);
        if (ticks <= 1 || values.size() < 2) return values;
        int room = 0;
        for (const double v : values) {
            const cv::Size size = textSize(tickLabel(v), kTickScale);
            room = std::max(room, across ? size.width : size.height);
        }
        if ((values[1] - values[0]) * pixelsPerUnit >= room + 12) return values;
    }
}

std::vector<double> xTicks(const Frame& f) { return axisTicks(f.minX, f.maxX, 8, f.scale, true); }
std::vector<double> yTicks(const Frame& f) { return axisTicks(f.minY, f.maxY, 6, f.scale, false); }

// Width of the widest y tick label of a frame, which sets the left margin.
int yLabelWidth(const Frame& f)
{
    int widest = 0;
    for (const double y : yTicks(f)) widest = std::max(widest, textSize(tickLabel(y), kTickScale).width);
    return widest;
}

void drawAxes(cv::Mat& canvas, const Frame& f, const cv::Rect& plot, std::vector<cv::Rect>& texts)
{
    for (const double x : xTicks(f)) {
        const int px = static_cast<int>(std::lround(f.map(x, 0).x));
        cv::line(canvas, {px, plot.y}, {px, plot.br().y - 1}, kGrid, 1);
        const std::string label = tickLabel(x);
        const cv::Size size = textSize(label, kTickScale);
        placeText(canvas, texts, label, {px - size.width / 2, plot.br().y + 18}, kTickScale, kMuted);
    }
    for (const double y : yTicks(f)) {
        const int py = static_cast<int>(std::lround(f.map(0, y).y));
        cv::line(canvas, {plot.x, py}, {plot.br().x - 1, py}, kGrid, 1);
        const std::string label = tickLabel(y);
        const cv::Size size = textSize(label, kTickScale);
        placeText(canvas, texts, label, {plot.x - size.width - 8, py + size.height / 2}, kTickScale, kMuted);
    }
    cv::rectangle(canvas, plot, kFrame, 1);
    placeText(canvas, texts, "x", {plot.x + plot.width / 2 - 4, plot.br().y + 42}, 0.5, kInk);
    placeText(canvas, texts, "y", {plot.x - yLabelWidth(f) - 28, plot.y + plot.height / 2 + 5}, 0.5, kInk);
}

// The labels placed so far, found by the cells of a coarse grid that they
// cover, so that a panel of many defects is labelled in linear time.
class LabelSpace {
public:
    explicit LabelSpace(const cv::Rect& area) : area_(area), columns_(area.width / kCell + 1), cells_(columns_ * (area.height / kCell + 1)) {}

    bool free(const cv::Rect& r) const
    {
        if ((r & area_) != r) return false;
        bool clear = true;
        visit(r, [&](const std::vector<cv::Rect>& cell) {
            for (const cv::Rect& t : cell) {
                if ((t & r).area() > 0) clear = false;
            }
        });
        return clear;
    }

    void take(const cv::Rect& r)
    {
        visit(r, [&](std::vector<cv::Rect>& cell) { cell.push_back(r); });
    }

private:
    static constexpr int kCell = 48;

    template <class Visit>
    void visit(const cv::Rect& r, Visit visitCell) const
    {
        for (int y = (r.y - area_.y) / kCell; y <= (r.br().y - 1 - area_.y) / kCell; ++y) {
            for (int x = (r.x - area_.x) / kCell; x <= (r.br().x - 1 - area_.x) / kCell; ++x) {
                visitCell(const_cast<std::vector<cv::Rect>&>(cells_[static_cast<std::size_t>(y * columns_ + x)]));
            }
        }
    }

    cv::Rect area_;
    int columns_;
    std::vector<std::vector<cv::Rect>> cells_;
};

// A place for a label of size next to its box that overlaps no label placed
// before and stays inside the plot: beside the box first, then a little
// farther out (joined to the box by a leader line). Empty when none is free.
std::optional<cv::Rect> placeLabel(const cv::Rect& box, cv::Size size, const LabelSpace& space)
{
    const int w = size.width + 6;
    const int h = size.height + 6;
    for (const int d : {2, 2 + h, 2 + 2 * h}) {
        const cv::Rect candidates[] = {
            {box.x, box.y - h - d, w, h},
            {box.x, box.br().y + d, w, h},
            {box.br().x + d, box.y, w, h},
            {box.x - w - d, box.y, w, h},
            {box.br().x + d, box.y - h - d, w, h},
            {box.x - w - d, box.y - h - d, w, h},
            {box.br().x + d, box.br().y + d, w, h},
            {box.x - w - d, box.br().y + d, w, h},
        };
        for (const cv::Rect& c : candidates) {
            if (space.free(c)) return c;
        }
    }
    // Inside the box, stacked from its top-left corner, for a box that
    // leaves no room around it.
    for (int y = box.y + 2; y + h <= box.br().y - 2 && y < box.y + 8 * h; y += h) {
        for (int x = box.x + 2; x + w <= box.br().x - 2 && x < box.x + 4 * w; x += w) {
            if (space.free({x, y, w, h})) return cv::Rect(x, y, w, h);
        }
    }
    return std::nullopt;
}

// The legend as lines of text, measured before anything is drawn so that
// the canvas makes room for all of it.
struct LegendLine {
    enum Swatch { kNone, kFilled, kFinalBox, kInputBox } swatch = kNone;
    cv::Scalar colour;
    std::string text;
    double scale = 0.4;
    cv::Scalar ink = kInk;
    int advance = 24;  // to the next line's baseline
};

constexpr int kLegendIndent = 30;

std::vector<LegendLine> legendLines(const std::array<int, kDefectCategoryCount>& finals,
                                    const std::array<int, kDefectCategoryCount>& inputs,
                                    bool showInputs, std::size_t finalCount, std::size_t inputCount,
                                    std::size_t skipped, std::size_t unlabelled, std::size_t outside)
{
    std::vector<LegendLine> lines;
    lines.push_back({LegendLine::kNone, {}, "DefectTypeName", 0.55, kInk, 26});
    for (int c = 0; c < kDefectCategoryCount; ++c) {
        if (finals[c] == 0 && inputs[c] == 0) continue;
        const DefectCategoryInfo& category = defectCategory(c);
        lines.push_back({LegendLine::kFilled, categoryColour(c), std::to_string(c) + "  " + category.name, 0.47, kInk, 17});
        std::string detail = std::string(category.types) + ": " + std::to_string(finals[c]) + " final";
        if (showInputs) detail += ", " + std::to_string(inputs[c]) + " input";
        lines.push_back({LegendLine::kNone, {}, detail, 0.38, kMuted, 25});
    }
    lines.back().advance += 6;
    lines.push_back({LegendLine::kFinalBox, kInk, std::to_string(finalCount) + " final defects, labelled #position id"});
    if (showInputs) {
        lines.push_back({LegendLine::kInputBox, faint(kInk, kInputShade),
                         std::to_string(inputCount) + " collected input defects (pale, thin)"});
    }
    if (outside > 0) {
        lines.push_back(
            {LegendLine::kNone, {}, std::to_string(outside) + " final defects outside the region", 0.4, kWarning});
    }
    if (skipped > 0) {
        lines.push_back({LegendLine::kNone, {},
                         std::to_string(skipped) + (skipped == 1 ? " box" : " boxes") + " with non-finite coordinates left out",
                         0.4, kWarning});
    }
    if (unlabelled > 0) {
        lines.push_back({LegendLine::kNone, {}, std::to_string(unlabelled) + " labels left out for want of room;", 0.4,
                         kWarning, 18});
        lines.push_back({LegendLine::kNone, {}, "the JSON lists them (picture.unlabelled);", 0.4, kWarning, 18});
        lines.push_back({LegendLine::kNone, {}, "--region X,Y,W,H draws a part larger", 0.4, kWarning});
    }
    return lines;
}

cv::Size legendSize(const std::vector<LegendLine>& lines)
{
    int width = 0;
    int height = 0;
    for (const LegendLine& line : lines) {
        const int indent = line.swatch == LegendLine::kNone && line.scale > 0.5 ? 0 : kLegendIndent;
        width = std::max(width, indent + textSize(line.text, line.scale).width);
        height += line.advance;
    }
    return {width + 12, height};
}

void drawLegend(cv::Mat& canvas, cv::Point at, const std::vector<LegendLine>& lines)
{
    int y = at.y;
    for (const LegendLine& line : lines) {
        switch (line.swatch) {
        case LegendLine::kFilled:
            cv::rectangle(canvas, cv::Rect(at.x, y - 12, 16, 16), line.colour, cv::FILLED);
            break;
        case LegendLine::kFinalBox:
            cv::rectangle(canvas, cv::Rect(at.x, y - 12, 22, 14), line.colour, 2);
            break;
        case LegendLine::kInputBox:
            cv::rectangle(canvas, cv::Rect(at.x, y - 12, 22, 14), line.colour, 1);
            break;
        case LegendLine::kNone:
            break;
        }
        const int indent = line.swatch == LegendLine::kNone && line.scale > 0.5 ? 0 : kLegendIndent;
        text(canvas, line.text, {at.x + indent, y}, line.scale, line.ink);
        y += line.advance;
    }
}

bool reaches(const cv::Rect2d& box, const cv::Rect2d& region)
{
    return box.x <= region.x + region.width && region.x <= box.x + box.width && box.y <= region.y + region.height &&
           region.y <= box.y + box.height;
}

// The boxes to draw and what each category counts, with the defects left
// out (a non-finite coordinate) or outside the region.
struct PanelBoxes {
    std::vector<Box> finals;
    std::vector<Box> inputs;
    std::array<int, kDefectCategoryCount> finalCounts{};
    std::array<int, kDefectCategoryCount> inputCounts{};
    std::size_t skipped = 0;
    std::size_t outside = 0;
};

PanelBoxes panelBoxes(const std::vector<const PCBDefectBase*>& finals, const std::vector<PCBDefectBase>& inputs,
                      const std::optional<cv::Rect2d>& region)
{
    PanelBoxes boxes;
    for (std::size_t k = 0; k < finals.size(); ++k) {
        const PCBDefectBase& d = *finals[k];
        const int category = categoryOf(d);
        if (!finite(d.rect)) {
            ++boxes.finalCounts[category];
            ++boxes.skipped;
            continue;
        }
        const cv::Rect2d rect = normalized(d.rect);
        if (region && !reaches(rect, *region)) {
            ++boxes.outside;
            continue;
        }
        ++boxes.finalCounts[category];
        boxes.finals.push_back({rect, category, "#" + std::to_string(k + 1) + " id " + std::to_string(d.id), k + 1});
    }
    for (const PCBDefectBase& d : inputs) {
        const int category = categoryOf(d);
        if (!finite(d.rect)) {
            ++boxes.inputCounts[category];
            ++boxes.skipped;
            continue;
        }
        const cv::Rect2d rect = normalized(d.rect);
        if (region && !reaches(rect, *region)) continue;
        ++boxes.inputCounts[category];
        boxes.inputs.push_back({rect, category, ""});
    }
    return boxes;
}

// Where the panel goes on the canvas: the plot's rectangle and the frame
// that maps panel coordinates into it.
struct PlotPlace {
    Frame frame;
    cv::Rect plot;
};

PlotPlace plotPlace(const PanelBoxes& boxes, const std::optional<cv::Rect2d>& region)
{
    Frame box;
    if (region) {
        box.minX = region->x;
        box.minY = region->y;
        box.maxX = region->x + region->width;
        box.maxY = region->y + region->height;
    } else {
        std::vector<Box> all = boxes.finals;
        all.insert(all.end(), boxes.inputs.begin(), boxes.inputs.end());
        box = frameFor(all);
    }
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
    return {frame, plot};
}

constexpr double kLabelScale = 0.4;

struct Label {
    cv::Rect at;
    cv::Rect box;
    const Box* of;
};

// The labels of the final boxes, placed before anything is drawn so that
// the legend can say how many found no room (their positions go to
// unlabelled). They stay inside the plot: clear of the axes' ticks and of
// the legend. Larger defects (lower positions) choose first.
std::vector<Label> placeLabels(const std::vector<Box>& finals, const PlotPlace& place,
                               std::vector<std::size_t>& unlabelled)
{
    std::vector<Label> labels;
    LabelSpace space(place.plot);
    // Labels may cover at most a third of the plot, so that on a crowded
    // panel the boxes still show.
    const double labelBudget = place.plot.area() / 3.0;
    double labelArea = 0;
    for (const Box& b : finals) {
        const cv::Rect pixels = pixelBox(place.frame, b.rect);
        const std::optional<cv::Rect> at =
            labelArea < labelBudget ? placeLabel(pixels, textSize(b.label, kLabelScale), space) : std::nullopt;
        if (!at) {
            unlabelled.push_back(b.position);
            continue;
        }
        space.take(*at);
        labelArea += at->area();
        labels.push_back({*at, pixels, &b});
    }
    return labels;
}

// Final boxes get a light fill, then the input boxes are drawn thin and
// pale (inside the fill of what they merged into), then the final outlines
// on top.
void drawBoxes(cv::Mat& canvas, const PlotPlace& place, const PanelBoxes& boxes)
{
    const cv::Rect& plot = place.plot;
    cv::Mat plotArea = canvas(plot);
    cv::Mat fill = plotArea.clone();
    for (const Box& b : boxes.finals) {
        cv::rectangle(fill, pixelBox(place.frame, b.rect) - plot.tl(), categoryColour(b.category), cv::FILLED);
    }
    cv::addWeighted(fill, 0.14, plotArea, 0.86, 0, plotArea);
    for (const Box& b : boxes.inputs) {
        const cv::Scalar pale = faint(categoryColour(b.category), kInputShade);
        cv::rectangle(plotArea, pixelBox(place.frame, b.rect) - plot.tl(), pale, 1, cv::LINE_AA);
    }
    for (const Box& b : boxes.finals) {
        cv::rectangle(plotArea, pixelBox(place.frame, b.rect) - plot.tl(), categoryColour(b.category), 2, cv::LINE_AA);
    }
}

// Leader lines of labels set off from their box, then the labels; where
// each label went is added to placed.
void drawLabels(cv::Mat& canvas, const cv::Rect& plot, const std::vector<Label>& labels, std::vector<cv::Rect>& placed)
{
    cv::Mat plotArea = canvas(plot);
    for (const Label& l : labels) {
        const cv::Point from(std::clamp(l.box.x + l.box.width / 2, l.at.x, l.at.br().x - 1),
                             std::clamp(l.box.y + l.box.height / 2, l.at.y, l.at.br().y - 1));
        const cv::Point to(std::clamp(from.x, l.box.x, l.box.br().x), std::clamp(from.y, l.box.y, l.box.br().y));
        if (std::abs(from.x - to.x) + std::abs(from.y - to.y) > 4) {
            cv::line(plotArea, from - plot.tl(), to - plot.tl(), categoryColour(l.of->category), 1, cv::LINE_AA);
        }
    }
    for (const Label& l : labels) {
        cv::rectangle(canvas, l.at, {255, 255, 255}, cv::FILLED);
        cv::rectangle(canvas, l.at, categoryColour(l.of->category), 1);
        const cv::Size size = textSize(l.of->label, kLabelScale);
        text(canvas, l.of->label, {l.at.x + 3, l.at.y + size.height + 2}, kLabelScale, kInk);
        placed.push_back(l.at);
    }
}

std::string panelTitle(std::size_t finals, std::size_t inputs, const std::optional<cv::Rect2d>& region)
{
    std::string title = "Panel defects: " + std::to_string(finals) + " after merging";
    if (inputs > 0) title += ", " + std::to_string(inputs) + " collected before";
    if (region) {
        title += "; region x " + tickLabel(region->x) + ", y " + tickLabel(region->y) + ", " +
                 tickLabel(region->width) + " x " + tickLabel(region->height);
    }
    return title;
}

}  // namespace

PanelPicture renderPanel(const std::vector<const PCBDefectBase*>& finals, const std::vector<PCBDefectBase>& inputs,
                         const std::optional<cv::Rect2d>& region)
{
    const bool showInputs = !inputs.empty();
    const PanelBoxes boxes = panelBoxes(finals, inputs, region);
    const PlotPlace place = plotPlace(boxes, region);
    const cv::Rect& plot = place.plot;

    PanelPicture picture;
    const std::vector<Label> labels = placeLabels(boxes.finals, place, picture.unlabelled);
    const std::vector<LegendLine> legend =
        legendLines(boxes.finalCounts, boxes.inputCounts, showInputs, boxes.finals.size(), boxes.inputs.size(),
                    boxes.skipped, picture.unlabelled.size(), boxes.outside);
    const cv::Size legendArea = legendSize(legend);
    const int legendX = plot.br().x + kGap;
    const int height = std::max(kMarginTop + plot.height + kMarginBottom, kMarginTop + 8 + legendArea.height + 12);
    const std::string title = panelTitle(finals.size(), inputs.size(), region);
    constexpr double kTitleScale = 0.65;
    const int width = std::max(legendX + std::max(legendArea.width, 200) + 12,
                               plot.x + textSize(title, kTitleScale).width + 12);
    cv::Mat canvas(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    placeText(canvas, picture.axisTexts, title, {plot.x, 34}, kTitleScale, kInk);

    drawAxes(canvas, place.frame, plot, picture.axisTexts);
    drawBoxes(canvas, place, boxes);
    drawLabels(canvas, plot, labels, picture.labels);
    if (boxes.finals.empty() && boxes.inputs.empty()) {
        text(canvas, "no defects", {plot.x + plot.width / 2 - 50, plot.y + plot.height / 2}, 0.7, kMuted);
    }
    drawLegend(canvas, {legendX, kMarginTop + 8}, legend);
    picture.image = canvas;
    picture.plot = plot;
    picture.drawn = boxes.finals.size();
    picture.outside = boxes.outside;
    return picture;
}

}  // namespace corvane::cli
