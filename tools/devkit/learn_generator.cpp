/*
 * Generates repeatable learn runs for the three stages and encodes them as one matrix per camera.
 * Each run starts one Mersenne twister from the seed, which first shuffles the cameras in
 * makeLayout and then supplies the drawn fields of each camera in that order. Adding, removing or
 * moving a draw therefore changes the values drawn after it. The histograms of stage two use
 * engines of their own. Cameras and results are appended in pairs, and matricesOf relies on their
 * equal index.
 */
#include "devkit/learn_generator.h"

#include "devkit/learn_encoder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace corvane::devkit {
namespace {

// Camera ids 0..n-1; the first group holds the first half, the second group
// the rest. Each group's first camera is its lowest id.
struct Layout {
    std::vector<std::int32_t> order;  // ids in input order
    CameraGroup firstGroup;
    CameraGroup secondGroup;
};

Layout makeLayout(int cameraCount, std::mt19937& random)
{
    // At least two cameras, so that both groups get a member: n = 2 gives half = 1.
    const int n = std::max(cameraCount, 2);
    // Rounds up, so an odd camera goes to the first group: five cameras give ids 0 to 2 and 3 to
    // 4.
    const int half = (n + 1) / 2;
    Layout layout;
    layout.firstGroup.groupParam = 1;
    layout.secondGroup.groupParam = 2;
    for (int id = 0; id < n; ++id) (id < half ? layout.firstGroup : layout.secondGroup).cameraIds.push_back(id);
    layout.firstGroup.firstCameraId = 0;
    layout.secondGroup.firstCameraId = layout.secondGroup.cameraIds.empty() ? -1 : half;

    layout.order.resize(static_cast<std::size_t>(n));
    std::iota(layout.order.begin(), layout.order.end(), 0);
    // The standard leaves the exact permutation to the library, so a seed may give another order
    // with another standard library. The same holds for the distribution in uniform.
    std::shuffle(layout.order.begin(), layout.order.end(), random);
    // Put a camera that is no group's first camera at the front, so that the
    // reference search has to look past it.
    const auto isFirst = [&](std::int32_t id) {
        return id == layout.firstGroup.firstCameraId || id == layout.secondGroup.firstCameraId;
    };
    const auto other = std::find_if(layout.order.begin(), layout.order.end(), [&](std::int32_t id) { return !isFirst(id); });
    // With four cameras the first ones are 0 and 2, so a shuffled 2, 0, 3, 1 becomes 3, 0, 2, 1.
    // With two cameras both are first ones, nothing is found and the order stays.
    if (other != layout.order.end()) std::iter_swap(layout.order.begin(), other);
    return layout;
}

CameraInfo cameraOf(std::int32_t id, const LearnRunOptions& options)
{
    // Folder and subfolder are the same for the whole run; the file name follows the id, so camera
    // 3 gets ccd3.cfg.
    return {id, options.folderName, options.subFolderName, "ccd" + std::to_string(id) + ".cfg"};
}

// Each record of a run carries a copy of the same two groups, whichever of them its camera is in.
LearnStageBase baseOf(const Layout& layout, std::int32_t state, const char* name)
{
    LearnStageBase base;
    base.flag = true;
    base.name = name;
    base.subName = "auto";
    base.firstGroup = layout.firstGroup;
    base.secondGroup = layout.secondGroup;
    base.state = state;
    return base;
}

float uniform(std::mt19937& random, float low, float high)
{
    return std::uniform_real_distribution<float>(low, high)(random);
}

template <class Run>
std::vector<cv::Mat> matricesOf(const Run& run)
{
    std::vector<cv::Mat> inputs;
    // The result type selects the learnRecordMatrix overload and with it the stage. The loop runs
    // over cameras, so results must be at least as long.
    for (std::size_t i = 0; i < run.cameras.size(); ++i) inputs.push_back(learnRecordMatrix(run.cameras[i], run.results[i]));
    return inputs;
}

}  // namespace

cv::Mat sampleHistogram(std::uint32_t seed, float firstPeak, float secondPeak)
{
    // A local engine makes the histogram depend on the arguments alone and leaves the caller's
    // sequence of draws untouched.
    std::mt19937 random(seed);
    cv::Mat histogram(256, 1, CV_32FC1);
    for (int bin = 0; bin < 256; ++bin) {
        const float a = (bin - firstPeak) / 12.0f;
        const float b = (bin - secondPeak) / 18.0f;
        // Two bell curves of height 180 and 120. One width from the first peak, at 72 for a peak
        // at 60, that curve still adds about 109.
        const float value = 180.0f * std::exp(-0.5f * a * a) + 120.0f * std::exp(-0.5f * b * b);
        // The noise is not negative, so no bin falls below zero, and rounding makes the values
        // whole like pixel counts.
        histogram.at<float>(bin, 0) = std::round(value + uniform(random, 0.0f, 4.0f));
    }
    return histogram;
}

StageOneRun generateStageOneRun(const LearnRunOptions& options)
{
    std::mt19937 random(options.seed);
    const Layout layout = makeLayout(options.cameraCount, random);
    StageOneRun run;
    for (const std::int32_t id : layout.order) {
        StageOneResult result;
        // Assigning through the base reference fills the shared part and leaves the stage's own
        // fields as they are.
        static_cast<LearnStageBase&>(result) = baseOf(layout, 1, "stage one");
        // The edge cameras see only part of the board.
        const bool edge = id == layout.firstGroup.cameraIds.front() ||
                          (!layout.secondGroup.cameraIds.empty() && id == layout.secondGroup.cameraIds.front());
        result.imageWidth = edge ? 3072 : 4096;
        result.offsetScale = 1.0 + uniform(random, -0.01f, 0.01f);
        // Follows the id and not the place in the input, so offsets grow with the id even in a
        // shuffled run: camera 2 lies near 7800, give or take 20.
        result.cameraOffset = 3900.0 * id + uniform(random, -20.0f, 20.0f);
        result.matchRef = {uniform(random, 100.0f, 900.0f), uniform(random, 100.0f, 900.0f)};
        // The online point stays within 5 of the reference point on each axis.
        result.matchOnline = {result.matchRef.x + uniform(random, -5.0f, 5.0f),
                              result.matchRef.y + uniform(random, -5.0f, 5.0f)};
        run.cameras.push_back(cameraOf(id, options));
        run.results.push_back(result);
    }
    return run;
}

StageTwoRun generateStageTwoRun(const LearnRunOptions& options)
{
    std::mt19937 random(options.seed);
    const Layout layout = makeLayout(options.cameraCount, random);
    StageTwoRun run;
    for (std::size_t i = 0; i < layout.order.size(); ++i) {
        const std::int32_t id = layout.order[i];
        // The first camera in input order did not learn the board (state 1)
        // and takes the reference's findings; the others learnt it (state 2),
        // the first of them being the reference.
        const bool learnt = i != 0;
        StageTwoResult result;
        static_cast<LearnStageBase&>(result) = baseOf(layout, learnt ? 2 : 1, "stage two");
        result.etchSize.valid = learnt;
        result.etchSize.etchUnit = 8.0f;
        // A camera that did not learn makes no draw here and none for the keys below, so the
        // number of draws differs between cameras.
        result.etchSize.local = learnt ? uniform(random, 9.0f, 15.0f) : 0.0f;
        result.colorMode = kColorModeC3GrayBias;
        result.colorWeight = {0.45f, 0.35f, 0.2f, uniform(random, -4.0f, 4.0f), 1.0f};
        result.grayWeight = {1.0f, uniform(random, -2.0f, 2.0f)};
        result.binarizateThresh = uniform(random, 100.0f, 140.0f);
        // The cast drops the fraction before the sum, which keeps the threshold whole: a draw of
        // 13.7 gives 83.
        result.Binarization.absoluteLowThresh = 70.0 + static_cast<int>(uniform(random, 0.0f, 20.0f));
        result.OnlinePanelInfo.conductorThresh = 170.0 + static_cast<int>(uniform(random, 0.0f, 20.0f));
        const float laminatePeak = uniform(random, 50.0f, 80.0f);
        const float conductorPeak = uniform(random, 160.0f, 200.0f);
        // The seed is derived from the run's seed and the input position, so cameras get different
        // noise: seed 1 and position 2 give 33 here and 39 for the laminate. Unsigned arithmetic
        // lets large seeds wrap.
        result.conductorHist1D = sampleHistogram(options.seed * 31u + static_cast<std::uint32_t>(i), conductorPeak,
                                                 conductorPeak - 30.0f);
        result.laminateHist1D = sampleHistogram(options.seed * 37u + static_cast<std::uint32_t>(i), laminatePeak,
                                                laminatePeak + 25.0f);
        // The grey levels come from the peaks used for the histograms, cut to whole numbers, so
        // both describe the same camera: a laminate peak of 63.8 gives 63, with 43, 88 and 108
        // around it. The three area shares add up to 1.
        result.histStats.conductorGL = static_cast<std::int32_t>(conductorPeak);
        result.histStats.conductorAreaPCT = 0.42;
        result.histStats.lowLaminateGL = static_cast<std::int32_t>(laminatePeak);
        result.histStats.lowLaminateAreaPCT = 0.31;
        result.histStats.lowLaminateLowerGL = static_cast<std::int32_t>(laminatePeak) - 20;
        result.histStats.highLaminateGL = static_cast<std::int32_t>(laminatePeak) + 25;
        result.histStats.highLaminateAreaPCT = 0.27;
        result.histStats.highLaminateUpperGL = static_cast<std::int32_t>(laminatePeak) + 45;
        result.condutorRGB = {182.0, 141.5, 96.25};
        result.laminateRGB = {61.0, 88.5, 40.75};
        result.regisistorResult.valid = learnt;
        if (learnt) {
            // Keys 0 to 2 repeat in each learnt camera with new points; the first point of a key
            // lies within 2 of its reference on each axis.
            for (std::int32_t key = 0; key < 3; ++key) {
                const cv::Point2f ref(uniform(random, 0.0f, 4000.0f), uniform(random, 0.0f, 3000.0f));
                result.regisistorResult.keys.push_back(
                    {key, {ref.x + uniform(random, -2.0f, 2.0f), ref.y + uniform(random, -2.0f, 2.0f)}, ref});
            }
        }
        run.cameras.push_back(cameraOf(id, options));
        run.results.push_back(result);
    }
    return run;
}

StageThreeRun generateStageThreeRun(const LearnRunOptions& options)
{
    std::mt19937 random(options.seed);
    // Only the order is kept from this layout, as both groups are replaced below. With more than
    // two cameras it still does not begin with camera 0.
    Layout layout = makeLayout(options.cameraCount, random);
    // In stage three every camera of the board side is in the first group;
    // from the other side none is.
    CameraGroup group;
    group.groupParam = 1;
    const auto n = static_cast<std::int32_t>(layout.order.size());
    // With four cameras the group holds 0 to 3, or 100 to 103 when out of group, which matches
    // none of the camera ids.
    for (std::int32_t id = 0; id < n; ++id) group.cameraIds.push_back(id + (options.outOfGroup ? 100 : 0));
    group.firstCameraId = group.cameraIds.front();
    layout.firstGroup = group;
    layout.secondGroup = CameraGroup{};
    layout.secondGroup.firstCameraId = -1;

    // The board corner is found by the lowest camera and by the one in the
    // middle, which also finds the reference corner.
    const std::int32_t lowest = 0;
    // n is at least 2, so this differs from the lowest id: 2 gives 1, and 4 and 5 give 2.
    const std::int32_t middle = n / 2;
    StageThreeRun run;
    for (const std::int32_t id : layout.order) {
        StageThreeResult result;
        static_cast<LearnStageBase&>(result) = baseOf(layout, 1, "stage three");
        result.refOffset = {static_cast<int>(uniform(random, -40.0f, 40.0f)),
                            static_cast<int>(uniform(random, -40.0f, 40.0f))};
        result.thinLength = uniform(random, 0.05f, 0.2f);
        result.drillThickness = uniform(random, 0.1f, 0.4f);
        result.imageSize = {4096, 3000};
        // Table millimetres to image pixels: 20 px/mm, a slight rotation and
        // this camera's place along the table.
        const double angle = uniform(random, -0.002f, 0.002f);
        // Two rows of three. For camera 0 without rotation, the table point (10, 10) lands at
        // (300, 260); each further id moves x by 3900 pixels, or 195 mm.
        result.boardCorner.tableToImage = {20.0 * std::cos(angle), -20.0 * std::sin(angle), 100.0 - 3900.0 * id,
                                           20.0 * std::sin(angle), 20.0 * std::cos(angle), 60.0};
        // The points are filled in for cameras without a valid corner too, so readers have to go
        // by the valid flags.
        result.boardCorner.tablePoint = {uniform(random, 5.0f, 15.0f), uniform(random, 5.0f, 15.0f)};
        result.boardCorner.valid = id == lowest || id == middle;
        result.refCorner.valid = id == middle;
        result.refCorner.point = {static_cast<int>(uniform(random, 100.0f, 400.0f)),
                                  static_cast<int>(uniform(random, 100.0f, 400.0f))};
        run.cameras.push_back(cameraOf(id, options));
        run.results.push_back(result);
    }
    return run;
}

std::vector<cv::Mat> learnRunMatrices(const StageOneRun& run) { return matricesOf(run); }
std::vector<cv::Mat> learnRunMatrices(const StageTwoRun& run) { return matricesOf(run); }
std::vector<cv::Mat> learnRunMatrices(const StageThreeRun& run) { return matricesOf(run); }

}  // namespace corvane::devkit
