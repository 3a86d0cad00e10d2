#include "pictures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace corvane::cli {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Where the pixels of exactly that colour lie inside area: their count and
// their centroid in image coordinates.
struct Ink {
    int count = 0;
    cv::Point2d centroid;
    int top = -1;  // image row of the highest pixel
    int topColumn = -1;
};

Ink inkOf(const cv::Mat& image, const cv::Rect& area, const cv::Scalar& colour)
{
    cv::Mat mask;
    cv::inRange(image(area), colour, colour, mask);
    Ink ink;
    double sx = 0, sy = 0;
    for (int y = 0; y < mask.rows; ++y) {
        for (int x = 0; x < mask.cols; ++x) {
            if (!mask.at<std::uint8_t>(y, x)) continue;
            if (ink.count == 0) {
                ink.top = area.y + y;
                ink.topColumn = area.x + x;
            }
            ++ink.count;
            sx += area.x + x;
            sy += area.y + y;
        }
    }
    if (ink.count) ink.centroid = {sx / ink.count, sy / ink.count};
    return ink;
}

PCBDefectBase defect(std::int32_t type, cv::Rect2f rect)
{
    PCBDefectBase d;
    d.type = type;
    d.rect = rect;
    return d;
}

// Whatever the coordinate range, the picture keeps a readable size and
// every finite box is drawn inside the plot where it lies relative to the
// others. Types 3, 15, 19, 38 have four different categories.
TEST(Pictures, PanelScalesAnyCoordinateRange)
{
    struct Case {
        const char* name;
        std::vector<PCBDefectBase> defects;
    };
    const Case cases[] = {
        {"sample scale", {defect(3, {10, 10, 20, 20}), defect(15, {200, 20, 2, 2}), defect(38, {40, 200, 30, 3})}},
        {"far from the origin", {defect(3, {1e6f, 2e6f, 500, 300}), defect(38, {1.2e6f, 2.1e6f, 20, 1})}},
        {"tiny", {defect(3, {0.001f, 0.002f, 0.0005f, 0.0005f}), defect(15, {0.004f, 0.0001f, 0.0001f, 0.0002f})}},
        {"negative and reversed", {defect(3, {-50, -40, -10, 30}), defect(19, {-200, 100, 5, -5})}},
        {"one point", {defect(3, {7, 7, 0, 0})}},
        {"all on one line", {defect(3, {0, 5, 100, 0}), defect(15, {500, 5, 10, 0})}},
        {"huge extent", {defect(3, {-3e38f, -3e38f, 1, 1}), defect(15, {3e38f, 3e38f, 1, 1})}},
        {"non-finite left out", {defect(3, {kNaN, 0, 1, 1}), defect(15, {0, 0, 10, 10}), defect(19, {0, INFINITY, 1, 1})}},
        {"no defects", {}},
    };
    for (const Case& c : cases) {
        std::vector<const PCBDefectBase*> finals;
        for (const PCBDefectBase& d : c.defects) finals.push_back(&d);
        const PanelPicture picture = renderPanel(finals, {});
        SCOPED_TRACE(c.name);
        EXPECT_GE(picture.image.cols, 500);
        EXPECT_LE(picture.image.cols, 1600);
        EXPECT_GE(picture.image.rows, 300);
        EXPECT_LE(picture.image.rows, 1000);
        ASSERT_EQ(picture.plot & cv::Rect(0, 0, picture.image.cols, picture.image.rows), picture.plot);

        std::vector<std::pair<const PCBDefectBase*, Ink>> drawn;
        for (const PCBDefectBase& d : c.defects) {
            const Ink ink = inkOf(picture.image, picture.plot,
                                  categoryColour(PCBPanelResultQuerier::getDefectTypeName(&d)));
            const bool finite = std::isfinite(d.rect.x) && std::isfinite(d.rect.y);
            EXPECT_EQ(ink.count > 0, finite) << "type " << d.type;
            if (finite) drawn.emplace_back(&d, ink);
        }
        for (const auto& [a, inkA] : drawn) {
            for (const auto& [b, inkB] : drawn) {
                const double ax = static_cast<double>(a->rect.x) + a->rect.width / 2.0;
                const double bx = static_cast<double>(b->rect.x) + b->rect.width / 2.0;
                const double ay = static_cast<double>(a->rect.y) + a->rect.height / 2.0;
                const double by = static_cast<double>(b->rect.y) + b->rect.height / 2.0;
                if (ax < bx) {
                    EXPECT_LT(inkA.centroid.x, inkB.centroid.x) << a->type << " left of " << b->type;
                }
                if (ay < by) {
                    EXPECT_LT(inkA.centroid.y, inkB.centroid.y) << a->type << " above " << b->type;
                }
            }
        }
    }
}

TEST(Pictures, InputDefectsAreDrawnPaleUnderTheFinalOnes)
{
    const PCBDefectBase merged = defect(3, {0, 0, 100, 100});
    const std::vector<PCBDefectBase> inputs = {defect(3, {0, 0, 60, 60}), defect(3, {50, 50, 50, 50}),
                                               defect(19, {300, 300, 10, 10})};
    const PanelPicture picture = renderPanel({&merged}, inputs);
    // The suppressed type-19 input appears only pale: no full-colour ink.
    EXPECT_EQ(inkOf(picture.image, picture.plot, categoryColour(7)).count, 0);
    EXPECT_GT(inkOf(picture.image, picture.plot, categoryColour(1)).count, 0);
    const PanelPicture alone = renderPanel({&merged}, {});
    EXPECT_NE(cv::norm(picture.image(picture.plot), alone.image(alone.plot), cv::NORM_L1), 0.0);
}

// The curve peaks over its bin whatever the matrix's shape and depth;
// degenerate histograms give a chart without a curve or with a flat one.
TEST(Pictures, HistogramChartPeaksOverItsBin)
{
    struct Case {
        const char* name;
        cv::Mat histogram;
        int peak;  // -1: no curve at all, -2: a curve without a single peak
    };
    const auto spike = [](int rows, int cols, int type, int at) {
        cv::Mat m(rows, cols, type, cv::Scalar::all(1));
        m.reshape(1, 1).col(at).setTo(cv::Scalar(50));
        return m;
    };
    cv::Mat withNaN = spike(256, 1, CV_32FC1, 90);
    withNaN.at<float>(10, 0) = kNaN;
    withNaN.at<float>(20, 0) = INFINITY;
    const Case cases[] = {
        {"256 grey levels", spike(256, 1, CV_32FC1, 200), 200},
        {"one row", spike(1, 256, CV_32FC1, 3), 3},
        {"8-bit 16 x 16", spike(16, 16, CV_8UC1, 37), 37},
        {"doubles, three channels", spike(1, 10, CV_64FC3, 29), 29},
        {"non-finite bins", withNaN, 90},
        {"all zero", cv::Mat(256, 1, CV_32FC1, cv::Scalar(0)), -2},
        {"negative", cv::Mat(8, 1, CV_32SC1, cv::Scalar(-4)), -2},
        {"empty", cv::Mat(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageTwoResult result;
        result.conductorHist1D = c.histogram;
        const HistogramPicture picture = plotHistograms(CameraInfo{3, "P", "TOP", ""}, result);
        const Ink ink = inkOf(picture.image, picture.conductor, kConductorColour);
        EXPECT_EQ(ink.count > 0, c.peak != -1);
        EXPECT_EQ(inkOf(picture.image, picture.laminate, kLaminateColour).count, 0);  // empty laminate
        if (c.peak < 0) continue;
        const double bins = static_cast<double>(c.histogram.total() * c.histogram.channels());
        const double expected = picture.conductor.x + (c.peak + 0.5) / bins * picture.conductor.width;
        EXPECT_NEAR(ink.topColumn, expected, 3.0);
        EXPECT_LT(ink.top, picture.conductor.y + picture.conductor.height / 2);
    }
}


// Labels never overlap each other and stay inside the plot, clear of the
// axes' ticks and of the legend; every final defect drawn is labelled or
// listed as unlabelled, the largest (#1) first; the legend is never cut.
TEST(Pictures, PanelLabelsNeverOverlapAndEveryDefectIsAccountedFor)
{
    const auto grid = [](int n, float x0, float y0, float pitch, float side, std::int32_t type) {
        std::vector<PCBDefectBase> defects;
        for (int i = 0; i < n; ++i) {
            defects.push_back(defect(type + i % 5, {x0 + (i % 8) * pitch, y0 + (i / 8) * pitch, side, side}));
        }
        return defects;
    };
    struct Case {
        const char* name;
        std::vector<PCBDefectBase> defects;
    };
    std::vector<PCBDefectBase> cluster = grid(190, 0, 0, 600, 40, 1);
    const std::vector<PCBDefectBase> dense = grid(40, 2000, 1500, 12, 6, 6);
    cluster.insert(cluster.end(), dense.begin(), dense.end());
    std::vector<PCBDefectBase> spot;
    for (const std::int32_t type : {1, 6, 10, 15, 19}) spot.push_back(defect(type, {100, 100, 10, 10}));
    const Case cases[] = {
        {"five on one spot", spot},
        {"a 40-defect cluster in a panel of 230", cluster},
        {"extreme coordinates", {defect(1, {-3e38f, -3e38f, 1, 1}), defect(6, {3e38f, 3e38f, 1, 1}),
                                 defect(15, {0, 0, 1e37f, 1e37f})}},
        {"thousands of defects", grid(3000, 0, 0, 5, 3, 1)},
        {"a tall narrow panel", [] {
             std::vector<PCBDefectBase> tall;
             for (int i = 0; i < 11; ++i) tall.push_back(defect(i * 4, {i * 10.0f, i * 1000.0f, 1, 1}));
             return tall;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const PCBDefectBase*> finals;
        for (const PCBDefectBase& d : c.defects) finals.push_back(&d);
        const PanelPicture picture = renderPanel(finals, {});
        EXPECT_EQ(picture.drawn, finals.size());
        EXPECT_EQ(picture.labels.size() + picture.unlabelled.size(), picture.drawn);
        EXPECT_EQ(std::count(picture.unlabelled.begin(), picture.unlabelled.end(), 1u), 0) << "#1 is labelled";
        for (std::size_t i = 0; i < picture.labels.size(); ++i) {
            EXPECT_EQ(picture.labels[i] & picture.plot, picture.labels[i]) << "label " << i << " inside the plot";
            for (std::size_t j = i + 1; j < picture.labels.size(); ++j) {
                ASSERT_EQ((picture.labels[i] & picture.labels[j]).area(), 0) << "labels " << i << " and " << j;
            }
        }
        // The title, tick labels and axis names stay whole, apart, and off
        // the labels.
        const cv::Rect whole(0, 0, picture.image.cols, picture.image.rows);
        for (std::size_t i = 0; i < picture.axisTexts.size(); ++i) {
            EXPECT_EQ(picture.axisTexts[i] & whole, picture.axisTexts[i]) << "axis text " << i << " inside";
            for (std::size_t j = i + 1; j < picture.axisTexts.size(); ++j) {
                EXPECT_EQ((picture.axisTexts[i] & picture.axisTexts[j]).area(), 0) << "axis texts " << i << ", " << j;
            }
            for (const cv::Rect& label : picture.labels) EXPECT_EQ((picture.axisTexts[i] & label).area(), 0);
        }
        // Nothing touches the right or the bottom edge: the legend is whole.
        cv::Mat grey;
        cv::cvtColor(picture.image, grey, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(cv::countNonZero(grey.col(grey.cols - 1) < 250), 0);
        EXPECT_EQ(cv::countNonZero(grey.row(grey.rows - 1) < 250), 0);
        // Labels left out are said in the picture, in the warning colour.
        // (The legend's text, right of its colour swatches.)
        const int textX = picture.plot.br().x + 50;
        cv::Mat note;
        cv::inRange(picture.image(cv::Rect(textX, 0, picture.image.cols - textX, picture.image.rows)),
                    cv::Scalar(0, 0, 140), cv::Scalar(110, 110, 255), note);
        EXPECT_EQ(cv::countNonZero(note) > 0, !picture.unlabelled.empty());
    }
    std::vector<const PCBDefectBase*> finals;
    for (const PCBDefectBase& d : spot) finals.push_back(&d);
    EXPECT_TRUE(renderPanel(finals, {}).unlabelled.empty()) << "five labels fit around one spot";
}

// A region draws the defects that reach into it, at its own scale, and
// counts the others.
TEST(Pictures, RegionDrawsOnlyItsPartLarger)
{
    const std::vector<PCBDefectBase> defects = {defect(3, {0, 0, 10, 10}), defect(15, {1000, 1000, 10, 10}),
                                                defect(19, {1005, 990, 4, 20})};
    std::vector<const PCBDefectBase*> finals;
    for (const PCBDefectBase& d : defects) finals.push_back(&d);
    const PanelPicture whole = renderPanel(finals, {});
    const PanelPicture part = renderPanel(finals, {}, cv::Rect2d(950, 950, 100, 100));
    EXPECT_EQ(part.drawn, 2u);
    EXPECT_EQ(part.outside, 1u);
    EXPECT_EQ(inkOf(part.image, part.plot, categoryColour(1)).count, 0);
    EXPECT_GT(inkOf(part.image, part.plot, categoryColour(8)).count,
              5 * inkOf(whole.image, whole.plot, categoryColour(8)).count);
    // A tall narrow region still has room for its whole title.
    const PanelPicture tall = renderPanel(finals, {}, cv::Rect2d(1000, 0, 10, 2000));
    const cv::Rect canvas(0, 0, tall.image.cols, tall.image.rows);
    for (const cv::Rect& t : tall.axisTexts) EXPECT_EQ(t & canvas, t);
}

// Tick labels read back as their ticks, so that no two of an axis read
// alike, whatever the range and its place.
TEST(Pictures, TickLabelsSayTheirValue)
{
    const std::pair<double, double> ranges[] = {{1000, 1005},   {100.2, 101.8},     {1e6, 1e6 + 3},      {-0.003, 0.002},
                                                {123456789, 123456790}, {0, 1e9}, {-1e30, 2e30}, {5.5e-7, 5.9e-7}};
    for (const auto& [low, high] : ranges) {
        const std::vector<double> ticks = picture::tickValues(low, high, 8);
        ASSERT_GE(ticks.size(), 2u) << low << " to " << high;
        const double step = ticks[1] - ticks[0];
        for (const double t : ticks) {
            const std::string label = picture::tickLabel(t);
            EXPECT_NEAR(std::strtod(label.c_str(), nullptr), t, step / 1000) << label << " in " << low << " to " << high;
            EXPECT_LE(label.size(), 14u) << label;
        }
    }
}

// No text of a histogram chart overprints another, and all stay inside the
// picture: non-finite notes, huge and negative values, markers one grey
// level apart.
TEST(Pictures, HistogramTextsNeverOverlap)
{
    const auto curve = [](float scale, float shift) {
        cv::Mat m(256, 1, CV_32FC1);
        for (int i = 0; i < 256; ++i) m.at<float>(i) = scale * std::exp(-(i - 120) * (i - 120) / 800.0f) + shift;
        return m;
    };
    cv::Mat withNaN = curve(500, 0);
    withNaN.at<float>(10) = kNaN;
    withNaN.at<float>(11) = INFINITY;
    struct Case {
        const char* name;
        cv::Mat conductor;
        cv::Mat laminate;
    };
    const Case cases[] = {
        {"non-finite bins", withNaN, curve(3e37f, 0)},
        {"huge values", curve(3e38f, 0), curve(-3e38f, 0)},
        {"negative values", curve(200, -40), curve(-1e9f, -5e8f)},
        {"eight bins", cv::Mat(8, 1, CV_32FC1, cv::Scalar(-2e9)), cv::Mat()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageTwoResult result;
        result.conductorHist1D = c.conductor;
        result.laminateHist1D = c.laminate;
        result.histStats.conductorGL = 120;
        result.histStats.lowLaminateLowerGL = 73;
        result.histStats.lowLaminateGL = 74;
        result.histStats.highLaminateGL = 75;
        result.histStats.highLaminateUpperGL = 76;
        const HistogramPicture picture = plotHistograms(CameraInfo{3, "P", "TOP", ""}, result);
        const cv::Rect whole(0, 0, picture.image.cols, picture.image.rows);
        ASSERT_FALSE(picture.texts.empty());
        for (std::size_t i = 0; i < picture.texts.size(); ++i) {
            EXPECT_EQ(picture.texts[i] & whole, picture.texts[i]) << "text " << i << " inside";
            for (std::size_t j = i + 1; j < picture.texts.size(); ++j) {
                EXPECT_EQ((picture.texts[i] & picture.texts[j]).area(), 0) << "texts " << i << " and " << j;
            }
        }
    }
}

// Negative histogram values are drawn below the zero line: the fill between
// them and zero shows, where a chart from zero up would leave it blank.
TEST(Pictures, NegativeHistogramValuesGoBelowZero)
{
    cv::Mat histogram(256, 1, CV_32FC1, cv::Scalar(-100));
    histogram.rowRange(128, 256).setTo(cv::Scalar(100));
    StageTwoResult result;
    result.conductorHist1D = histogram;
    const HistogramPicture picture = plotHistograms(CameraInfo{3, "P", "TOP", ""}, result);
    const cv::Scalar& c = kConductorColour;
    const cv::Scalar light(c[0] * 0.3 + 255 * 0.7, c[1] * 0.3 + 255 * 0.7, c[2] * 0.3 + 255 * 0.7);
    cv::Rect left = picture.conductor;
    left.width /= 2;
    cv::Mat mask;
    cv::inRange(picture.image(left), light - cv::Scalar::all(1), light + cv::Scalar::all(1), mask);
    EXPECT_GT(cv::countNonZero(mask), left.area() / 10);
}

}  // namespace
}  // namespace corvane::cli
