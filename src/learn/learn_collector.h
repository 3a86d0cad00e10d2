// The learn collector: sorts the records of one learn run by stage and, when
// all belong to one stage, reconciles that stage's results against its
// reference camera. Writing the collected stage is learnio's.
#ifndef CORVANE_LEARN_LEARN_COLLECTOR_H
#define CORVANE_LEARN_LEARN_COLLECTOR_H

#include "learn/learn_records.h"

#include <vector>

class PCBLearnCollectorImpl {
public:
    // Decodes every non-empty matrix and collects the stage that all of them
    // carry; throws DecodeError (a std::length_error) on a malformed record.
    explicit PCBLearnCollectorImpl(const std::vector<cv::Mat>& inputs);
    // Logs which stage was collected.
    ~PCBLearnCollectorImpl();

    // One collection, one summary line: the object is not copied.
    PCBLearnCollectorImpl(const PCBLearnCollectorImpl&) = delete;
    PCBLearnCollectorImpl& operator=(const PCBLearnCollectorImpl&) = delete;

    // Stage one and two: reconcile against the reference camera.
    void collectResult(const std::vector<corvane::StageOneResult>& results,
                       const std::vector<corvane::CameraInfo>& cameras);
    void collectResult(const std::vector<corvane::StageTwoResult>& results,
                       const std::vector<corvane::CameraInfo>& cameras);
    // Stage three: order by camera, check the group, compute the rotated offset.
    void collectResult(const std::vector<corvane::StageThreeResult>& results,
                       const std::vector<corvane::CameraInfo>& cameras);

    // The stage that writeLearnStage writes, 1 to 3, or 0 when none was
    // collected.
    int collectedStage() const;
    // The cameras of that stage; empty when none.
    const std::vector<corvane::CameraInfo>& collectedCameras() const;
    // Changes nothing and returns false.
    bool update(const char* path) const;

    bool stageOneCollected = false;
    std::vector<corvane::CameraInfo> stageOneCameras;
    std::vector<corvane::StageOneResult> stageOneResults;
    bool stageTwoCollected = false;
    std::vector<corvane::CameraInfo> stageTwoCameras;
    std::vector<corvane::StageTwoResult> stageTwoResults;
    bool stageThreeCollected = false;
    std::vector<corvane::CameraInfo> stageThreeCameras;
    std::vector<corvane::StageThreeResult> stageThreeResults;
};

namespace corvane {

// A point of the board table mapped through a 2x3 matrix (m00 m01 m02 /
// m10 m11 m12), in double precision from the float coordinates.
cv::Point2f applyAffine(const std::array<double, 6>& m, const cv::Point2f& p);

// The nearest 32-bit integer, halves to even; NaN gives 0 and values beyond
// the 32-bit range give its nearest end.
std::int32_t roundHalfEven(float value);

// The stage-two etch split: the global etch size g and the base that every
// local value is measured from, from the average local value and unit of the
// valid reference results.
struct EtchSplit {
    float global = 0.0f;
    float base = 0.0f;
};
EtchSplit splitEtch(float avgLocal, float avgUnit);

}  // namespace corvane

#endif  // CORVANE_LEARN_LEARN_COLLECTOR_H
