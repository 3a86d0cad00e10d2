// Seeded generator of learn runs: one record per camera of a board for one
// stage, with camera groups, a reference camera that is not first in input
// order, and stage-two histograms of 256 bins.
#ifndef CORVANE_DEVKIT_LEARN_GENERATOR_H
#define CORVANE_DEVKIT_LEARN_GENERATOR_H

#include "learn/learn_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::devkit {

struct LearnRunOptions {
    std::uint32_t seed = 1;
    int cameraCount = 4;  // at least 2
    std::string folderName = "PX-2041";
    std::string subFolderName = "TOP";
    // Stage three: the cameras lie outside their first group (the board was
    // learnt from the other side of the table).
    bool outOfGroup = false;
};

// The cameras in input order and each camera's result.
template <class Result>
struct LearnRun {
    std::vector<CameraInfo> cameras;
    std::vector<Result> results;
};

using StageOneRun = LearnRun<StageOneResult>;
using StageTwoRun = LearnRun<StageTwoResult>;
using StageThreeRun = LearnRun<StageThreeResult>;

StageOneRun generateStageOneRun(const LearnRunOptions& options = {});
StageTwoRun generateStageTwoRun(const LearnRunOptions& options = {});
StageThreeRun generateStageThreeRun(const LearnRunOptions& options = {});

// One square record matrix per camera, in input order.
std::vector<cv::Mat> learnRunMatrices(const StageOneRun& run);
std::vector<cv::Mat> learnRunMatrices(const StageTwoRun& run);
std::vector<cv::Mat> learnRunMatrices(const StageThreeRun& run);

// A one-column, 256-row CV_32FC1 histogram with two peaks.
cv::Mat sampleHistogram(std::uint32_t seed, float firstPeak, float secondPeak);

}  // namespace corvane::devkit

#endif  // CORVANE_DEVKIT_LEARN_GENERATOR_H
