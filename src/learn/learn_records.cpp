/*
 * Compile-time checks that the types which the record descriptions pass on as whole blocks have
 * the size and, where padding matters, the field offsets of their encoded form. Nothing here runs;
 * a struct change that shifts a field stops the build instead of misreading records.
 */
#include "learn/learn_records.h"

#include <cstddef>
#include <type_traits>

namespace corvane {

// Blocks copied in one piece must have exactly the encoded layout.
static_assert(sizeof(cv::Point2f) == 8 && sizeof(cv::Point) == 8, "points are two 32-bit numbers");
static_assert(std::is_trivially_copyable<cv::Point2f>::value && std::is_trivially_copyable<cv::Point>::value,
              "points are plain blocks");
static_assert(sizeof(ColorWeight) == 20 && sizeof(GrayWeight) == 8, "colour weights are plain floats");
// The doubles fill bytes 0 to 63, so extraInt0 must start at 64; 64 + 4 * 4 = 80 leaves no tail
// padding.
static_assert(sizeof(BinarizationParams) == 80 && offsetof(BinarizationParams, extraInt0) == 64,
              "eight doubles, then four int32");
static_assert(sizeof(OnlinePanelParams) == 16, "two doubles");
// The gaps match the padding(4) steps of the description: conductorGL ends at 4 but its double
// starts at 8, and highLaminateUpperGL ends at 52 of 56.
static_assert(sizeof(HistStats) == kHistStatsBytes && offsetof(HistStats, conductorAreaPCT) == 8 &&
                  offsetof(HistStats, lowLaminateGL) == 16 && offsetof(HistStats, lowLaminateAreaPCT) == 24 &&
                  offsetof(HistStats, lowLaminateLowerGL) == 32 && offsetof(HistStats, highLaminateGL) == 36 &&
                  offsetof(HistStats, highLaminateAreaPCT) == 40 && offsetof(HistStats, highLaminateUpperGL) == 48,
              "histogram statistics block layout");
static_assert(sizeof(RegistrationKey) == kRegistrationKeyBytes && offsetof(RegistrationKey, onlinePoint) == 4 &&
                  offsetof(RegistrationKey, refPoint) == 12,
              "registration key layout");
static_assert(sizeof(std::array<double, 3>) == 24 && sizeof(std::array<double, 6>) == 48, "double triples");
static_assert(sizeof(ImageSize) == 8, "width and height");

}  // namespace corvane
