// Charts of the stage-two histograms: one value per bin (a 1 x 256 matrix is
// 256 grey levels), drawn as a filled curve over labelled axes.
#include "pictures.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace corvane::cli {

namespace {

using namespace picture;

constexpr int kWidth = 980;
constexpr int kChartLeft = 90;
constexpr int kChartWidth = 850;
constexpr int kChartHeight = 250;
constexpr int kTitleHeight = 64;
// The gap has to hold the texts of both charts. Measured down from the upper chart's bottom edge,
// the axis name is at 40, the non-finite note at 62, the next chart's title at 124 - 34 = 90 and
// its marker key at 112.
constexpr int kChartGap = 124;

// The position on the bin axis and the words for the key line above the chart. The value written
// at the dashed line comes from bin, not from label.
struct Marker {
    double bin;
    std::string label;
};

// The matrix's elements as doubles in row order; non-finite values become 0
// and are counted.
std::vector<double> binsOf(const cv::Mat& histogram, std::size_t& nonFinite)
{
    nonFinite = 0;
    std::vector<double> bins;
    if (histogram.empty()) return bins;
    cv::Mat values;
    // Flattens to one channel and one row, so several channels would become interleaved bins. The
    // conversion fills a matrix of its own and leaves the caller's histogram unchanged. A matrix
    // of several rows must be continuous for this reshape.
    histogram.reshape(1, 1).convertTo(values, CV_64F);
    bins.assign(values.ptr<double>(), values.ptr<double>() + values.total());
    for (double& v : bins) {
        // A single NaN or infinity would otherwise spoil the sum, the peak and the range of the
        // value axis.
        if (!std::isfinite(v)) {
            v = 0;
            ++nonFinite;
        }
    }
    return bins;
}

// Dashes of 5 pixels start every 9, and the last is cut at the end point: a length of 20 gives 0
// to 5, 9 to 14 and 18 to 20. With equal end points the loop does not run, so nothing is divided
// by a zero length.
void dashedLine(cv::Mat& canvas, cv::Point from, cv::Point to, const cv::Scalar& colour)
{
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    for (double s = 0; s < length; s += 9) {
        const double e = std::min(s + 5, length);
        const cv::Point a(from.x + static_cast<int>((to.x - from.x) * s / length),
                          from.y + static_cast<int>((to.y - from.y) * s / length));
        const cv::Point b(from.x + static_cast<int>((to.x - from.x) * e / length),
                          from.y + static_cast<int>((to.y - from.y) * e / length));
        cv::line(canvas, a, b, colour, 1, cv::LINE_AA);
    }
}

std::string typeName(const cv::Mat& m)
{
    // Indexed by OpenCV's depth code, so the order must stay that of CV_8U = 0 to CV_16F = 7.
    static const char* const kDepths[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "16F"};
    return std::string("CV_") + kDepths[m.depth()] + "C" + std::to_string(m.channels());
}

// placeText on one canvas into one list.
struct Writer {
    // Both members are references: the canvas and the list must outlive the Writer, and copies of
    // it write to the same two.
    cv::Mat& canvas;
    std::vector<cv::Rect>& texts;

    void operator()(const std::string& words, cv::Point origin, double scale, const cv::Scalar& colour)
    {
        placeText(canvas, texts, words, origin, scale, colour);
    }
};

std::string chartTitle(const std::string& name, const cv::Mat& histogram, const std::vector<double>& bins)
{
    std::string title = name;
    if (histogram.empty()) {
        title += "  (empty matrix)";
    } else {
        title += "  (" + std::to_string(histogram.cols) + " x " + std::to_string(histogram.rows) + " " +
                 typeName(histogram) + ")";
    }
    // For no bins max_element returns end, and the title then carries no sum or peak. Among equal
    // peaks the first bin is named. Non-finite bins have already become 0 and add nothing to the
    // sum.
    const auto peak = std::max_element(bins.begin(), bins.end());
    if (peak != bins.end()) {
        double sum = 0;
        for (const double v : bins) sum += v;
        title += "   sum " + tickLabel(sum) + ", peak " + tickLabel(*peak) + " at bin " +
                 std::to_string(peak - bins.begin());
    }
    return title;
}

// Bins and values to the chart's pixels. The value axis runs from the
// lowest value (0 unless a bin is negative) to a round number with headroom
// above the peak for the marker values.
struct ChartAxes {
    cv::Rect chart;
    double bins = 0;
    double bottom = 0;
    double top = 1;

    // Needs at least one value, because the results of min_element and max_element are
    // dereferenced; drawChart returns early when there are no bins.
    ChartAxes(const cv::Rect& area, const std::vector<double>& values)
        : chart(area), bins(static_cast<double>(values.size()))
    {
        const double low = std::min(0.0, *std::min_element(values.begin(), values.end()));
        const double high = std::max(*std::max_element(values.begin(), values.end()), 0.0);
        // Since low is at most 0 and high at least 0, this holds only when all bins are 0. A top
        // of 1 then keeps py from dividing by zero.
        if (high <= low) {
            top = low + 1.0;
        } else {
            // A peak of 850 with no negative bins gives a span of 1000. The top is rounded up from
            // there, so the peak stands at 85% of the height or lower.
            const double span = (high - low) / 0.85;
            const double step = niceStep(span, 5);
            top = low + std::ceil(span / step) * step;
        }
        // Negative minima are rounded down to a whole step: with a step of 20, a low of -30 gives
        // floor(-1.5) * 20 = -40.
        bottom = low < 0 ? std::floor(low / niceStep(top - low, 5)) * niceStep(top - low, 5) : 0.0;
    }

    // Whole numbers are the left edges of bins and bin + 0.5 is a centre. With 256 bins on a chart
    // 850 wide at x = 90, 128 maps to 90 + 425 = 515 and the centre 128.5 to 517.
    int px(double bin) const { return chart.x + static_cast<int>(std::lround(bin / bins * chart.width)); }
    int py(double value) const
    {
        // Values outside the axis are held at its ends. Image rows count downwards, so bottom maps
        // to the chart's last row and top to chart.y.
        const double clipped = std::clamp(value, bottom, top);
        const double fraction = (clipped - bottom) / (top - bottom);
        return chart.br().y - 1 - static_cast<int>(std::lround(fraction * (chart.height - 1)));
    }
};

// Grid and ticks (grey levels in steps of 32 for 256 bins) and the axis
// names.
void drawGrid(cv::Mat& canvas, Writer& write, const ChartAxes& axes)
{
    const cv::Rect& chart = axes.chart;
    const bool greyLevels = axes.bins == 256;
    std::vector<double> binTicks;
    if (greyLevels) {
        // The last tick, 256, marks the right edge of the axis; the last bin is 255.
        for (int b = 0; b <= 256; b += 32) binTicks.push_back(b);
    } else {
        binTicks = tickValues(0, axes.bins, 8);
    }
    for (const double b : binTicks) {
        const int x = axes.px(b);
        cv::line(canvas, {x, chart.y + 1}, {x, chart.br().y - 2}, kGrid, 1);
        const std::string label = tickLabel(b);
        write(label, {x - textSize(label, 0.4).width / 2, chart.br().y + 18}, 0.4, kMuted);
    }
    for (const double v : tickValues(axes.bottom, axes.top, 5)) {
        const int y = axes.py(v);
        // Once the axis reaches below zero, the zero line lies inside the chart and takes a colour
        // of its own to stand out from the grid.
        cv::line(canvas, {chart.x + 1, y}, {chart.br().x - 2, y}, v == 0 && axes.bottom < 0 ? kMuted : kGrid, 1);
        const std::string label = tickLabel(v);
        write(label, {chart.x - textSize(label, 0.4).width - 8, y + 5}, 0.4, kMuted);
    }
    write(greyLevels ? "grey level" : "bin", {chart.x + chart.width / 2 - 30, chart.br().y + 40}, 0.45, kInk);
    // The value axis name above its tick labels, clear of them whatever
    // their width.
    write("count", {chart.x - textSize("count", 0.42).width - 8, chart.y - 12}, 0.42, kInk);
}

// The curve through the bin centres, filled down to zero.
void drawCurve(cv::Mat& canvas, const ChartAxes& axes, const std::vector<double>& bins, const cv::Scalar& colour)
{
    std::vector<cv::Point> curve;
    curve.reserve(bins.size() + 2);
    // Points sit at bin centres, half a bin in from either edge, which lines them up with the
    // markers.
    for (std::size_t i = 0; i < bins.size(); ++i) curve.emplace_back(axes.px(i + 0.5), axes.py(bins[i]));
    std::vector<cv::Point> area = curve;
    // Closes the outline along the zero line instead of the chart's bottom, so negative bins are
    // filled upwards to zero. Both calls need at least one point in the curve.
    area.emplace_back(curve.back().x, axes.py(0));
    area.emplace_back(curve.front().x, axes.py(0));
    // Mixes 30% of the colour with 70% white: a channel of 210 becomes 63 + 178.5 = 241.5. The
    // full colour is then drawn over the fill as the outline.
    const cv::Scalar light(colour[0] * 0.3 + 255 * 0.7, colour[1] * 0.3 + 255 * 0.7, colour[2] * 0.3 + 255 * 0.7);
    cv::fillPoly(canvas, std::vector<std::vector<cv::Point>>{area}, light, cv::LINE_AA);
    cv::polylines(canvas, curve, false, colour, 2, cv::LINE_AA);
}

// Marked grey levels, each with its value at the top of its line (once for
// markers of one level); a value that would touch one placed before goes to
// the first row below where it is clear.
void drawMarkers(cv::Mat& canvas, Writer& write, const ChartAxes& axes, const std::vector<Marker>& markers)
{
    const cv::Rect& chart = axes.chart;
    std::vector<double> levels;
    for (const Marker& m : markers) {
        // Levels outside the bins get no line or value, though drawChart still lists them in the
        // key.
        if (m.bin >= 0 && m.bin < axes.bins) levels.push_back(m.bin);
    }
    // std::unique removes only neighbours, so equal levels must be brought together first. The row
    // search below also relies on going from left to right.
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    // All lines are drawn before any value, so a later line cannot cross a value already placed.
    for (const double level : levels) {
        const int x = axes.px(level + 0.5);
        dashedLine(canvas, {x, chart.y + 2}, {x, chart.br().y - 2}, kInk);
    }
    // Takes the first row whose last value ends more than 4 pixels to the left. With values 30
    // wide at x = 100, 110 and 140, the first spans 85 to 115, the second starts at 95 and drops
    // one row (17 pixels), and the third starts at 125 and fits in the top row again.
    std::vector<int> rowRight;  // right end of the last value in each row
    for (const double level : levels) {
        const int x = axes.px(level + 0.5);
        const std::string value = tickLabel(level);
        const cv::Size size = textSize(value, 0.38);
        const int left = x - size.width / 2;
        std::size_t row = 0;
        while (row < rowRight.size() && left <= rowRight[row] + 4) ++row;
        if (row == rowRight.size()) rowRight.push_back(0);
        rowRight[row] = left + size.width;
        const int baseline = chart.y + 16 + static_cast<int>(row) * 17;
        // The white box hides the dashed line, grid and curve behind the digits.
        cv::rectangle(canvas, cv::Rect(left - 2, baseline - size.height - 3, size.width + 4, size.height + 6),
                      {255, 255, 255}, cv::FILLED);
        write(value, {left, baseline}, 0.38, kInk);
    }
}

void drawChart(cv::Mat& canvas, std::vector<cv::Rect>& texts, const cv::Rect& chart, const cv::Mat& histogram,
               const std::string& name, const cv::Scalar& colour, const std::vector<Marker>& markers)
{
    Writer write{canvas, texts};
    std::size_t nonFinite = 0;
    const std::vector<double> bins = binsOf(histogram, nonFinite);
    write(chartTitle(name, histogram, bins), {chart.x, chart.y - 34}, 0.5, kInk);
    cv::rectangle(canvas, chart, kFrame, 1);
    // The title and frame are already drawn, so an empty histogram still shows its place.
    // Returning here also keeps ChartAxes and drawCurve from getting an empty list.
    if (bins.empty()) {
        write("no histogram", {chart.x + chart.width / 2 - 60, chart.y + chart.height / 2}, 0.6, kMuted);
        return;
    }
    if (!markers.empty()) {
        std::string key = "dashed:";
        for (std::size_t k = 0; k < markers.size(); ++k) key += (k ? ", " : " ") + markers[k].label;
        write(key, {chart.x, chart.y - 12}, 0.4, kMuted);
    }
    const ChartAxes axes(chart, bins);
    // Later layers cover earlier ones: the curve's fill goes over the grid, and the markers go
    // over both.
    drawGrid(canvas, write, axes);
    drawCurve(canvas, axes, bins, colour);
    drawMarkers(canvas, write, axes, markers);
    // On a line of its own below the axis name, clear of the title.
    if (nonFinite > 0) {
        write(std::to_string(nonFinite) + " non-finite bins drawn as 0", {chart.x, chart.br().y + 62}, 0.4,
              kWarning);
    }
}

}  // namespace

// Channels are in OpenCV's blue, green, red order, so this is an orange and the next a green.
const cv::Scalar kConductorColour{30, 105, 210};
const cv::Scalar kLaminateColour{60, 150, 40};

HistogramPicture plotHistograms(const CameraInfo& camera, const StageTwoResult& result)
{
    const cv::Rect conductor(kChartLeft, kTitleHeight + 56, kChartWidth, kChartHeight);
    const cv::Rect laminate(kChartLeft, conductor.br().y + kChartGap, kChartWidth, kChartHeight);
    // The height follows from the layout: the charts cover rows 120 to 370 and 494 to 744, and 76
    // more make 820, enough for the lower chart's note at 62 below its edge.
    cv::Mat canvas(laminate.br().y + 76, kWidth, CV_8UC3, cv::Scalar(255, 255, 255));
    std::string title = "camera " + std::to_string(camera.cameraId) + ": stage two histograms";
    if (!camera.folderName.empty() || !camera.subFolderName.empty()) {
        title += "   (" + camera.folderName + " / " + camera.subFolderName + ")";
    }
    // One list serves the heading and both charts, so the result returns their text boxes together
    // with the chart areas.
    std::vector<cv::Rect> texts;
    Writer{canvas, texts}(title, {kChartLeft, 34}, 0.65, kInk);

    const HistStats& s = result.histStats;
    drawChart(canvas, texts, conductor, result.conductorHist1D, "conductorHist1D", kConductorColour,
              {{static_cast<double>(s.conductorGL), "conductorGL " + std::to_string(s.conductorGL)}});
    drawChart(canvas, texts, laminate, result.laminateHist1D, "laminateHist1D", kLaminateColour,
              {{static_cast<double>(s.lowLaminateLowerGL), "lowLaminateLowerGL " + std::to_string(s.lowLaminateLowerGL)},
               {static_cast<double>(s.lowLaminateGL), "lowLaminateGL " + std::to_string(s.lowLaminateGL)},
               {static_cast<double>(s.highLaminateGL), "highLaminateGL " + std::to_string(s.highLaminateGL)},
               {static_cast<double>(s.highLaminateUpperGL),
                "highLaminateUpperGL " + std::to_string(s.highLaminateUpperGL)}});
    return {canvas, conductor, laminate, texts};
}

}  // namespace corvane::cli
