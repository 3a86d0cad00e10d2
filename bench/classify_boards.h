// Classification boards for the benchmarks: cameras (16 unless told)
// scoring the same products, three scores each way.
#ifndef CORVANE_BENCH_CLASSIFY_BOARDS_H
#define CORVANE_BENCH_CLASSIFY_BOARDS_H

#include "devkit/classify_encoder.h"

#include <random>
#include <string>
#include <vector>

namespace corvane::bench {

constexpr int kClassifyCameras = 16;

// The fixed seed makes the same arguments yield the same scores on each call, so repeated runs
// measure equal input. Cameras are filled one after another from one random stream: 16 cameras
// with 1000 products draw 16 x 1000 x 6 = 96000 scores.
inline std::vector<ClassifyResult> classifyBoard(int products, int cameraCount = kClassifyCameras)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<float> score(0.0f, 1.0f);
    std::vector<ClassifyResult> cameras(static_cast<std::size_t>(cameraCount));
    for (int c = 0; c < cameraCount; ++c) {
        cameras[c].cameraId = c;
        cameras[c].resultState = 1;
        for (int p = 0; p < products; ++p) {
            // Product p has the same name on each camera and only its scores differ. Braced lists
            // evaluate left to right, which fixes the order of the six draws.
            cameras[c].productScores.push_back({"PRODUCT-" + std::to_string(p), "TOP",
                                                {score(random), score(random), score(random)},
                                                {score(random), score(random), score(random)}});
        }
    }
    return cameras;
}

inline std::vector<cv::Mat> classifyMatrices(const std::vector<ClassifyResult>& cameras)
{
    std::vector<cv::Mat> inputs;
    for (const ClassifyResult& camera : cameras) inputs.push_back(devkit::classifyRecordMatrix(camera));
    return inputs;
}

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_CLASSIFY_BOARDS_H
