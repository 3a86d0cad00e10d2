// Learn stage records: what every camera reports in each of the three
// learning stages of a new board, and the decoding of those records.
#ifndef CORVANE_LEARN_LEARN_RECORDS_H
#define CORVANE_LEARN_LEARN_RECORDS_H

#include "foundation/byte_codec.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// Stage values of a learn record; any other value names no stage.
constexpr std::uint32_t kStageOne = 1;
constexpr std::uint32_t kStageTwo = 2;
constexpr std::uint32_t kStageThree = 3;

// The camera that produced a record and the board folders it learns for.
struct CameraInfo {
    std::int32_t cameraId = 0;
    std::string folderName;
    std::string subFolderName;
    std::string extraName;  // carried, never read
};

// One group of cameras: its first camera and its members.
struct CameraGroup {
    std::int32_t groupParam = 0;
    std::int32_t firstCameraId = 0;
    std::vector<std::int32_t> cameraIds;
    std::int32_t groupDefault = 1;  // not encoded
};

// The part every stage result begins with.
struct LearnStageBase {
    bool flag = false;
    std::string name;
    std::string subName;
    CameraGroup firstGroup;
    CameraGroup secondGroup;
    std::int32_t state = 0;
};

struct StageOneResult : LearnStageBase {
    std::int32_t imageWidth = 0;
    std::int32_t cameraCenter = 0;
    double offsetScale = 0.0;
    double cameraOffset = 0.0;
    cv::Point2f matchRef{0.0f, 0.0f};
    cv::Point2f matchOnline{0.0f, 0.0f};
};

struct EtchSize {
    bool valid = false;
    float global = 0.0f;
    float local = 0.0f;
    float etchUnit = 0.0f;
};

// Colour modes of stage two.
constexpr std::int32_t kColorModeRedGreen = 0;
constexpr std::int32_t kColorModeC3GrayBias = 1;
constexpr std::int32_t kColorModeC1GrayBias = 2;

struct ColorWeight {
    float red = 1.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float bias = 0.0f;
    float scale = 1.0f;
};

struct GrayWeight {
    float gray = 1.0f;
    float bias = 0.0f;
};

struct BinarizationParams {
    double extraValue0 = 20.0;
    double extraValue1 = 15.0;
    double absoluteLowThresh = 80.0;
    double absoluteHighThresh = 120.0;
    double laminateLowGrayLevel = 25.0;
    double laminateHighGrayLevel = 90.0;
    double conductorGrayLevel = 150.0;
    double extraValue2 = 50.0;
    std::int32_t extraInt0 = 256;
    std::int32_t extraInt1 = 16;
    std::int32_t extraInt2 = 5;
    std::int32_t extraInt3 = 5;
};

struct OnlinePanelParams {
    double laminateThresh = 65.0;
    double conductorThresh = 180.0;
};

// Grey-level statistics of the histograms; the encoded block is the memory
// image of this structure, padding after the lone int32 fields included.
struct HistStats {
    std::int32_t conductorGL = 0;
    double conductorAreaPCT = 0.0;
    std::int32_t lowLaminateGL = 0;
    double lowLaminateAreaPCT = 0.0;
    std::int32_t lowLaminateLowerGL = 0;
    std::int32_t highLaminateGL = 0;
    double highLaminateAreaPCT = 0.0;
    std::int32_t highLaminateUpperGL = 0;
};

struct RegistrationKey {
    std::int32_t id = 0;
    cv::Point2f onlinePoint{0.0f, 0.0f};
    cv::Point2f refPoint{0.0f, 0.0f};
};

struct RegistrationResult {
    bool valid = false;
    std::vector<RegistrationKey> keys;
};

struct StageTwoResult : LearnStageBase {
    EtchSize etchSize;
    std::int32_t colorMode = 0;
    ColorWeight colorWeight;
    GrayWeight grayWeight;
    float binarizateThresh = 0.0f;
    BinarizationParams Binarization;
    OnlinePanelParams OnlinePanelInfo;
    cv::Mat conductorHist1D;
    cv::Mat laminateHist1D;
    HistStats histStats;
    std::array<double, 3> condutorRGB{};
    std::array<double, 3> laminateRGB{};
    RegistrationResult regisistorResult;
};

struct ImageSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct BoardCorner {
    bool valid = false;
    cv::Point2f tablePoint{0.0f, 0.0f};
    std::array<double, 6> tableToImage{};  // 2x3, row by row
};

struct RefCorner {
    bool valid = false;
    cv::Point point{0, 0};
};

struct StageThreeResult : LearnStageBase {
    cv::Point refOffset{0, 0};
    cv::Point refOffsetRotated{0, 0};
    float thinLength = 0.0f;
    float drillThickness = 0.0f;
    ImageSize imageSize;
    BoardCorner boardCorner;
    RefCorner refCorner;
};

// Encoded sizes of the fixed blocks, and the smallest encoded element of
// each list (bounds the counts).
constexpr std::size_t kEtchSizeBytes = 16;
constexpr std::size_t kHistStatsBytes = 56;
constexpr std::size_t kRegistrationKeyBytes = 20;
constexpr std::size_t kBoardCornerBytes = 64;
constexpr std::size_t kRefCornerBytes = 12;

void decodeCameraInfo(ByteReader& reader, CameraInfo& camera);
void decodeCameraGroup(ByteReader& reader, CameraGroup& group);
void decodeLearnStageBase(ByteReader& reader, LearnStageBase& base);
void decodeStageOneResult(ByteReader& reader, StageOneResult& result);
void decodeStageTwoResult(ByteReader& reader, StageTwoResult& result);
void decodeStageThreeResult(ByteReader& reader, StageThreeResult& result);

// One whole learn record: the stage value, the camera, and the body of the
// stage the value names (the other two stay default).
struct LearnRecord {
    std::uint32_t stage = 0;
    CameraInfo camera;
    StageOneResult stageOne;
    StageTwoResult stageTwo;
    StageThreeResult stageThree;
};

// Reads a learn record; a stage value other than 1, 2 or 3 ends it after the
// camera. Throws std::length_error (or OpenCV's exception) on a malformed
// record.
void decodeLearnRecord(ByteReader& reader, LearnRecord& record);

}  // namespace corvane

#endif  // CORVANE_LEARN_LEARN_RECORDS_H
