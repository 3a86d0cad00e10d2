/*
 * Turns axis ranges, category colours and words into what the pictures draw, and hands finished
 * images to the file writer. An axis goes through tickValues, which takes its spacing from
 * niceStep, and each value can then become a label through tickLabel. placeText draws through text
 * and records the box it covered, so texts to be compared for overlap must share one list.
 */
#include "pictures.h"
#include "file_output.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace corvane::cli {

void writePicture(const std::string& path, const cv::Mat& image)
{
    writeImageWhole(path, image, {cv::IMWRITE_PNG_COMPRESSION, 9});
}

cv::Scalar categoryColour(int category)
{
    const std::uint32_t rgb = defectCategory(category).colour;
    // Red sits in the high byte and blue in the low one, so taking the low byte first gives BGR:
    // 0xff8000 becomes (0, 128, 255).
    return {static_cast<double>(rgb & 0xff), static_cast<double>((rgb >> 8) & 0xff), static_cast<double>(rgb >> 16)};
}

namespace picture {

double niceStep(double extent, int ticks)
{
    if (!std::isfinite(extent) || extent <= 0 || ticks <= 0) return 1.0;
    const double raw = extent / ticks;
    // Splits raw into a power of ten and a norm from 1 to below 10, which snaps to 1, 2, 5 or 10.
    // An extent of 100 in 6 ticks gives raw 16.7, norm 1.67 and a step of 20.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    const double factor = norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10;
    return factor * magnitude;
}

std::vector<double> tickValues(double low, double high, int ticks)
{
    std::vector<double> values;
    const double step = niceStep(high - low, ticks);
    if (!std::isfinite(low) || !std::isfinite(high)) return values;
    const double first = std::ceil(low / step);
    // A few more than asked stay possible through the rounding of the step.
    for (int k = 0; k <= 4 * ticks + 4; ++k) {
        const double v = (first + k) * step;
        // The slack keeps a last tick that rounding pushed just above high.
        if (v > high + step * 1e-9) break;
        values.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return values;
}

std::string tickLabel(double value)
{
    if (value == 0) return "0";  // also -0
    char text[32];
    if (std::fabs(value) < 1e7 && std::fabs(value - std::round(value)) < 1e-9 * std::fmax(1.0, std::fabs(value))) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    // Four significant digits where they say the value; more where a tick
    // would read as its neighbour (1000.5 is not "1000").
    for (int digits = 4; digits <= 17; ++digits) {
        // 0.1 + 0.2 stops at four digits as 0.3, since that text reads back within a relative
        // 1e-12.
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::fabs(std::strtod(text, nullptr) - value) <= 1e-12 * std::fabs(value)) break;
    }
    return text;
}

void text(cv::Mat& canvas, const std::string& words, cv::Point origin, double scale, const cv::Scalar& colour,
          int thickness)
{
    cv::putText(canvas, words, origin, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

cv::Size textSize(const std::string& words, double scale, int thickness)
{
    int baseline = 0;
    return cv::getTextSize(words, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
}

void placeText(cv::Mat& canvas, std::vector<cv::Rect>& texts, const std::string& words, cv::Point origin, double scale,
               const cv::Scalar& colour)
{
    int baseline = 0;
    const cv::Size size = cv::getTextSize(words, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline);
    texts.emplace_back(origin.x, origin.y - size.height, size.width, size.height + baseline);
    text(canvas, words, origin, scale, colour);
}

}  // namespace picture

}  // namespace corvane::cli
