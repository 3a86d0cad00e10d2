// Tests on the OpenCV value types that the records carry as fields.
#ifndef CORVANE_FOUNDATION_GEOMETRY_H
#define CORVANE_FOUNDATION_GEOMETRY_H

#include <opencv2/core/types.hpp>

#include <cmath>

namespace corvane {

// True when x, y, width and height are all finite: a box that can be drawn,
// measured and compared.
inline bool finite(const cv::Rect2f& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

inline bool finite(const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace corvane

#endif  // CORVANE_FOUNDATION_GEOMETRY_H
