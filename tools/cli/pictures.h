// Pictures the tool draws for people: the defects of a panel in the common
// frame, and the conductor and laminate histograms of a stage-two camera.
#ifndef CORVANE_CLI_PICTURES_H
#define CORVANE_CLI_PICTURES_H

#include "corvane/collect.h"
#include "corvane/defect_categories.h"
#include "learn/learn_records.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace corvane::cli {

struct PanelPicture {
    cv::Mat image;  // BGR
    cv::Rect plot;  // where the panel is drawn inside image
    std::size_t drawn = 0;    // final defects drawn
    std::size_t outside = 0;  // final defects outside the region shown
    // 1-based positions of the final defects drawn without a label, for
    // want of room.
    std::vector<std::size_t> unlabelled;
    std::vector<cv::Rect> labels;     // where the labels went
    std::vector<cv::Rect> axisTexts;  // where the title, tick labels and axis names went
};

// The querier's final defects as boxes at their rect, coloured by
// DefectTypeName with a legend, each labelled with its 1-based position and
// id; inputs (the collected defects before merging) are drawn faintly
// underneath when given. The drawing is scaled to a readable size whatever
// the coordinate range; boxes with a non-finite coordinate are left out.
// Labels never overlap each other, the axes or the legend; a label that
// finds no room is left out and counted in the picture. With a region, only
// the defects that reach into it are drawn, at the region's scale.
PanelPicture renderPanel(const std::vector<const PCBDefectBase*>& finals, const std::vector<PCBDefectBase>& inputs,
                         const std::optional<cv::Rect2d>& region = std::nullopt);

struct HistogramPicture {
    cv::Mat image;  // BGR
    cv::Rect conductor;  // the chart areas inside image
    cv::Rect laminate;
    std::vector<cv::Rect> texts;  // where every text went
};

// Curve colours of the two charts.
extern const cv::Scalar kConductorColour;
extern const cv::Scalar kLaminateColour;

// One chart per histogram of a stage-two result, conductor above laminate,
// with the grey levels of its histogram statistics marked.
HistogramPicture plotHistograms(const CameraInfo& camera, const StageTwoResult& result);

// Writes a picture whole (PNG at full compression, or any image format
// OpenCV knows by the ending); throws FileError naming the path.
void writePicture(const std::string& path, const cv::Mat& image);

// The colour of a DefectTypeName value (kDefectCategories) as OpenCV's BGR.
cv::Scalar categoryColour(int category);

// Helpers shared by the pictures.
namespace picture {

// A step of 1, 2 or 5 times a power of ten that cuts extent into about
// `ticks` parts; 1 for an extent that is zero or not finite.
double niceStep(double extent, int ticks);

// The multiples of niceStep(high - low, ticks) from low to high, each
// computed from its index so that no rounding error adds up (a tick at 0
// shows 0).
std::vector<double> tickValues(double low, double high, int ticks);

// A tick label: integers without decimals, others with up to four
// significant digits.
std::string tickLabel(double value);

// Text in the tool's one font, with its baseline at origin.
void text(cv::Mat& canvas, const std::string& words, cv::Point origin, double scale, const cv::Scalar& colour,
          int thickness = 1);
cv::Size textSize(const std::string& words, double scale, int thickness = 1);

// Text as text() writes it that adds where it went (its box, baseline
// included) to texts, so that no two texts can be found on top of each
// other.
void placeText(cv::Mat& canvas, std::vector<cv::Rect>& texts, const std::string& words, cv::Point origin, double scale,
               const cv::Scalar& colour);

// The ink of titles and labels, of tick labels and notes, of the grid, of
// a chart's frame and of warnings (BGR).
inline const cv::Scalar kInk{40, 40, 40};
inline const cv::Scalar kMuted{110, 110, 110};
inline const cv::Scalar kGrid{232, 232, 232};
inline const cv::Scalar kFrame{170, 170, 170};
inline const cv::Scalar kWarning{40, 40, 200};

}  // namespace picture

}  // namespace corvane::cli

#endif  // CORVANE_CLI_PICTURES_H
