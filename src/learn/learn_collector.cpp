/*
 * Merges the learn results of several cameras into one consistent set for a single stage. The
 * constructor decodes the input matrices, sorts the results by stage and, if they all belong to
 * one stage, hands them with their cameras to the matching collectResult overload. That overload
 * stores both lists in the members of its stage, adjusts the results so that the cameras agree,
 * and sets the stage's collected flag. Entry i of a result list belongs to entry i of its camera
 * list throughout. The accessors and the destructor read the flags to decide which stage to
 * report.
 */
#include "learn/learn_collector.h"

#include "corvane/collect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

namespace corvane {
namespace {

const char* const kTag = "PCBLearnCollectorImpl";
const char* const kCollectTag = "collectResult";

bool contains(const std::vector<std::int32_t>& ids, std::int32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// 32-bit two's-complement arithmetic: a sum that leaves the range wraps, as
// the offsets of the learn files always have, instead of being undefined.
std::int32_t wrapAdd(std::int32_t a, std::int32_t b)
{
    // The sum is formed in unsigned arithmetic, where wrapping is defined: 2147483647 + 1 gives
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrapSub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

cv::Point roundPoint(const cv::Point2f& p) { return {roundHalfEven(p.x), roundHalfEven(p.y)}; }

}  // namespace

// Applies a 2 x 3 affine matrix stored row by row, with the translations in m[2] and m[5]. The
// sums are formed in double and narrowed to float once at the end. An all-zero matrix maps finite
// points to (0, 0).
cv::Point2f applyAffine(const std::array<double, 6>& m, const cv::Point2f& p)
{
    const double x = static_cast<double>(p.x);
    const double y = static_cast<double>(p.y);
    return {static_cast<float>((m[0] * x + m[1] * y) + m[2]), static_cast<float>((m[3] * x + m[4] * y) + m[5])};
}

// Rounds to the nearest integer, ties going to the even neighbour: 2.5 gives 2, 3.5 gives 4 and
// -2.5 gives -2. NaN gives 0, and values beyond the 32-bit range give its nearest end, because
// casting them would be undefined.
std::int32_t roundHalfEven(float value)
{
    const double v = static_cast<double>(value);
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    const double below = std::floor(v);
    const double rest = v - below;
    double rounded = below;
    // For a negative odd number fmod gives -1, so oddness is tested as "not 0" rather than as
    // "equal to 1".
    if (rest > 0.5 || (rest == 0.5 && std::fmod(below, 2.0) != 0.0)) rounded = below + 1.0;
    return static_cast<std::int32_t>(rounded);
}

// Cuts the average local size down to whole quarter units, truncating toward zero. With avgLocal
// 11 and avgUnit 8 the step is 2, the quotient 5.5 becomes 5, base is 10 and the other value is
// 11, half a step further from zero. When the quotient does not fit, both values are 0.
EtchSplit splitEtch(float avgLocal, float avgUnit)
{
    float step = avgUnit * 0.25f;
    const float quotient = avgLocal / step;
    // A quotient that is not a finite number within the 32-bit range cannot
    // be truncated to an int32 (a step of almost 0, or non-finite averages);
    // it is treated as a step of 0.
    const double q = static_cast<double>(quotient);
    // Truncation drops the fraction, so values just above -2147483649 still fit. The test is made
    // in double because a float cannot hold that bound exactly.
    const bool fits = std::isfinite(q) && q > -2147483649.0 && q < 2147483648.0;
    if (!fits) step = 0.0f;
    const float base = fits ? static_cast<float>(static_cast<std::int32_t>(quotient)) * step : 0.0f;
    const float half = step * 0.5f;
    return {base >= 0.0f ? base + half : base - half, base};
}

}  // namespace corvane

using namespace corvane;

PCBLearnCollectorImpl::PCBLearnCollectorImpl(const std::vector<cv::Mat>& inputs)
{
    Jotrail::put(kTag, "collect " + std::to_string(inputs.size()) + " results");
    std::vector<CameraInfo> cameras;
    std::vector<StageOneResult> stageOne;
    std::vector<StageTwoResult> stageTwo;
    std::vector<StageThreeResult> stageThree;
    for (const cv::Mat& input : inputs) {
        // An empty image adds neither a camera nor a result, so it does not stop the remaining
        // inputs from being collected.
        if (input.empty()) {
            Jotrail::put(kTag, "image empty!");
            continue;
        }
        const RecordMatrixBytes bytes(input);
        ByteReader reader = bytes.reader();
        LearnRecord record;
        decodeLearnRecord(reader, record);
        const std::string id = std::to_string(record.camera.cameraId);
        switch (record.stage) {
        case kStageOne:
            Jotrail::put(kTag, "get stage one, camera id " + id);
            stageOne.push_back(std::move(record.stageOne));
            break;
        case kStageTwo:
            Jotrail::put(kTag, "get stage two, camera id " + id);
            stageTwo.push_back(std::move(record.stageTwo));
            break;
        case kStageThree:
            Jotrail::put(kTag, "get stage three, camera id " + id);
            stageThree.push_back(std::move(record.stageThree));
            break;
        default:
            // The camera is still added below, without a result. The counts then differ for all
            // three stages and nothing is collected.
            Jotrail::put(kTag, "get stage unknown, camera id " + id);
            break;
        }
        cameras.push_back(std::move(record.camera));
    }

    // Every record adds one camera and at most one result, so a stage is
    // collected only when every record carried it.
    if (cameras.empty()) return;
    // At most one branch can match, since the three lists together hold no more entries than
    // cameras. Records of stages one, one and two give 3 cameras against 2, 1 and 0 results, so no
    // branch runs. A match also means that both lists were filled in step, which the overloads
    // need for their shared index.
    if (cameras.size() == stageOne.size()) {
        collectResult(stageOne, cameras);
    } else if (cameras.size() == stageTwo.size()) {
        collectResult(stageTwo, cameras);
    } else if (cameras.size() == stageThree.size()) {
        collectResult(stageThree, cameras);
    }
}

PCBLearnCollectorImpl::~PCBLearnCollectorImpl()
{
    const char* const tag = "~PCBLearnCollectorImpl";
    if (stageOneCollected) {
        Jotrail::put(tag, "stage one");
    } else if (stageTwoCollected) {
        Jotrail::put(tag, "stage two have " + std::to_string(stageTwoResults.size()) + " results");
    } else if (stageThreeCollected) {
        Jotrail::put(tag, "stage three have " + std::to_string(stageThreeResults.size()) + " results");
    } else {
        Jotrail::put(tag, "unknow");
    }
}

bool PCBLearnCollectorImpl::update(const char*) const { return false; }

// Returns 0 when no stage was collected, which includes a stage one without a reference camera and
// a stage three with confused input.
int PCBLearnCollectorImpl::collectedStage() const
{
    if (stageOneCollected) return 1;
    if (stageTwoCollected) return 2;
    if (stageThreeCollected) return 3;
    return 0;
}

const std::vector<CameraInfo>& PCBLearnCollectorImpl::collectedCameras() const
{
    // Gives the default case a list that outlives the call, so that a reference can be returned
    // even when nothing was collected.
    static const std::vector<CameraInfo> kNone;
    switch (collectedStage()) {
    case 1:
        return stageOneCameras;
    case 2:
        return stageTwoCameras;
    case 3:
        return stageThreeCameras;
    default:
        return kNone;
    }
}

void PCBLearnCollectorImpl::collectResult(const std::vector<StageOneResult>& results,
                                          const std::vector<CameraInfo>& cameras)
{
    // Stored before the reference is looked for: if none is found, the unadjusted copies stay in
    // the members but the flag is not set here.
    stageOneResults = results;
    stageOneCameras = cameras;
    std::vector<StageOneResult>& list = stageOneResults;

    // The reference camera is the first that names itself the first camera
    // of one of its groups.
    std::size_t k = 0;
    while (k < list.size() && stageOneCameras[k].cameraId != list[k].firstGroup.firstCameraId &&
           stageOneCameras[k].cameraId != list[k].secondGroup.firstCameraId) {
        ++k;
    }
    if (k == list.size()) {
        Jotrail::put(kCollectTag, "error: learn stage one can't find first camera info");
        return;
    }

    StageOneResult& ref = list[k];
    // Done before the loop below, which copies this state to the other cameras.
    if (ref.state <= 0) ref.state = kStateNoReference;
    // The scale is a divisor below, so 0 is replaced by 1 and the offsets are then used unscaled.
    if (ref.offsetScale == 0.0) ref.offsetScale = 1.0;

    // Every other camera takes the reference match, shifted in x by its own
    // offset in reference scale.
    for (std::size_t j = 0; j < list.size(); ++j) {
        if (j == k) continue;
        StageOneResult& r = list[j];
        r.matchRef = ref.matchRef;
        r.matchOnline = ref.matchOnline;
        r.state = ref.state;
        // A cameraOffset of 300 with an offsetScale of 2 shifts matchRef.x by 150, so a reference
        // x of 20 becomes 170. The reference itself and matchOnline are not shifted.
        const float shift = static_cast<float>(r.cameraOffset / ref.offsetScale);
        r.matchRef.x = static_cast<float>(shift + r.matchRef.x);
    }

    std::int32_t maxWidth = 0;
    for (const StageOneResult& r : list) maxWidth = std::max(maxWidth, r.imageWidth);
    const std::int64_t halfWidth = maxWidth / 2;
    const std::vector<std::int32_t>& firstIds = ref.firstGroup.cameraIds;
    const std::vector<std::int32_t>& secondIds = ref.secondGroup.cameraIds;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::int32_t id = stageOneCameras[i].cameraId;
        // An edge camera is the one listed first in either group of the reference camera; the
        // groups of the other results are not consulted.
        const bool edge = (!firstIds.empty() && firstIds.front() == id) || (!secondIds.empty() && secondIds.front() == id);
        // In 64 bits: w - maxWidth / 2 and w - 1 cannot overflow, and the
        // result lies in [0, w - 1] whenever it is not 0.
        const std::int64_t w = list[i].imageWidth;
        // The centre lies half the widest image from the left, or from the right for an edge
        // camera. With a widest image of 1000, an edge camera of width 800 gets 300 and another
        // camera gets 500. At width 400 they get 0 and 399 after the limits below.
        const std::int64_t candidate = edge ? w - halfWidth : halfWidth;
        const std::int64_t center = std::min(candidate, w - 1);
        list[i].cameraCenter = center > 0 ? static_cast<std::int32_t>(center) : 0;
    }
    stageOneCollected = true;
}

void PCBLearnCollectorImpl::collectResult(const std::vector<StageTwoResult>& results,
                                          const std::vector<CameraInfo>& cameras)
{
    stageTwoResults = results;
    stageTwoCameras = cameras;
    std::vector<StageTwoResult>& list = stageTwoResults;

    // The reference is the first result of state 2; the others take its
    // colour, binarization and histogram findings (the matrices share its
    // pixels).
    const auto ref = std::find_if(list.begin(), list.end(), [](const StageTwoResult& r) { return r.state == kStateReference; });
    // Having no reference is not an error here: the stage counts as collected and its results,
    // etch sizes included, stay as they came.
    if (ref == list.end()) {
        stageTwoCollected = true;
        return;
    }
    for (StageTwoResult& r : list) {
        // Further state 2 results keep their own findings. The state is not copied to the others
        // either, because the etch averages below still have to tell them apart.
        if (r.state == kStateReference) continue;
        r.colorMode = ref->colorMode;
        r.colorWeight = ref->colorWeight;
        r.grayWeight = ref->grayWeight;
        r.binarizateThresh = ref->binarizateThresh;
        r.Binarization = ref->Binarization;
        r.OnlinePanelInfo = ref->OnlinePanelInfo;
        r.conductorHist1D = ref->conductorHist1D;
        r.laminateHist1D = ref->laminateHist1D;
        r.histStats = ref->histStats;
        r.condutorRGB = ref->condutorRGB;
        r.laminateRGB = ref->laminateRGB;
    }

    // One global etch size for all cameras, from the valid state-2 results;
    // each camera keeps its local remainder.
    std::size_t count = 0;
    float localSum = 0.0f;
    float unitSum = 0.0f;
    for (const StageTwoResult& r : list) {
        if (r.state != kStateReference || !r.etchSize.valid) continue;
        ++count;
        localSum += r.etchSize.local;
        unitSum += r.etchSize.etchUnit;
    }
    // Without a valid state 2 etch size there is no average to divide by, and the etch sizes stay
    // unchanged.
    if (count != 0) {
        const float avgLocal = localSum / static_cast<float>(count);
        const float avgUnit = unitSum / static_cast<float>(count);
        const EtchSplit split = splitEtch(avgLocal, avgUnit);
        for (StageTwoResult& r : list) {
            // Valid sizes are reduced by the base even in results that did not count toward the
            // average. Locals 10 and 12 with unit 8 average 11, so base is 10: they keep 0 and 2,
            // an invalid one becomes valid with 1, and all get the same global.
            if (r.etchSize.valid) {
                r.etchSize.local = r.etchSize.local - split.base;
            } else {
                r.etchSize.valid = true;
                r.etchSize.local = avgLocal - split.base;
            }
            r.etchSize.global = split.global;
        }
    }
    stageTwoCollected = true;
}

void PCBLearnCollectorImpl::collectResult(const std::vector<StageThreeResult>& results,
                                          const std::vector<CameraInfo>& cameras)
{
    // Both lists in ascending camera id order, entry i of one still belonging
    // to entry i of the other; equal ids keep their input order.
    std::vector<std::size_t> order(results.size());
    // Indices are sorted instead of the lists, so one order serves both: camera ids 7, 3, 5 give
    // the order 1, 2, 0.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cameras[a].cameraId < cameras[b].cameraId; });
    stageThreeResults.clear();
    stageThreeCameras.clear();
    stageThreeResults.reserve(order.size());
    stageThreeCameras.reserve(order.size());
    for (const std::size_t i : order) {
        stageThreeResults.push_back(results[i]);
        stageThreeCameras.push_back(cameras[i]);
    }
    std::vector<StageThreeResult>& list = stageThreeResults;

    // The cameras with a positive state must all lie in their first group or
    // all outside it.
    bool inGroup = false;
    bool outOfGroup = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Such a camera has no say in the group test, but its corners are still read and it still
        // receives the final offset.
        if (list[i].state <= 0) continue;
        if (contains(list[i].firstGroup.cameraIds, stageThreeCameras[i].cameraId)) {
            inGroup = true;
        } else {
            outOfGroup = true;
        }
    }
    // Equal flags mean either a mixture or no camera with a positive state; an empty list also
    // ends here, so list.front() below has an element.
    stageThreeCollected = inGroup != outOfGroup;
    if (inGroup == outOfGroup) {
        Jotrail::put(kCollectTag, "error: learn stage three have confused input");
        return;
    }

    // After the sort this is the camera with the lowest id.
    const StageThreeResult& first = list.front();
    const cv::Point origin = roundPoint(applyAffine(first.boardCorner.tableToImage, first.boardCorner.tablePoint));
    std::array<double, 6> matrix{};
    cv::Point refPoint(0, 0);
    cv::Point boardPoint(0, 0);
    for (const StageThreeResult& r : list) {
        // The last valid entry in id order wins. The matrix is updated before the board corner is
        // mapped, so a camera with both corners valid uses its own matrix, while one with only a
        // board corner uses the matrix of an earlier camera, or zeros if there was none.
        if (r.refCorner.valid) {
            refPoint = r.refCorner.point;
            matrix = r.boardCorner.tableToImage;
        }
        if (r.boardCorner.valid) boardPoint = roundPoint(applyAffine(matrix, r.boardCorner.tablePoint));
    }
    // An origin of 500, a reference point of 120 and a board point of 40 give 420.
    std::int32_t x = wrapAdd(wrapSub(origin.x, refPoint.x), boardPoint.x);
    const std::int32_t y = wrapAdd(wrapSub(origin.y, refPoint.y), boardPoint.y);
    // Outside the group x is mirrored in the first camera's image width: 420 in a width of 2000
    // becomes 1580. y is left as it is.
    if (outOfGroup) x = wrapSub(first.imageSize.width, x);
    for (StageThreeResult& r : list) r.refOffsetRotated = cv::Point(x, y);
}
