// Learn stage records: what every camera reports in each of the three
// learning stages of a new board, and the decoding of those records.
#ifndef CORVANE_LEARN_LEARN_RECORDS_H
#define CORVANE_LEARN_LEARN_RECORDS_H

#include "foundation/byte_codec.h"
#include "foundation/record_fields.h"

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

// State codes of LearnStageBase::state that the collection acts on.
// The state a stage-one reference without a positive state is given.
constexpr std::int32_t kStateNoReference = -8;
// The state of a stage-two result whose findings the other cameras take.
constexpr std::int32_t kStateReference = 2;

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

// Encoded sizes of the blocks copied in one piece.
constexpr std::size_t kHistStatsBytes = 56;
constexpr std::size_t kRegistrationKeyBytes = 20;

// One whole learn record: the stage value, the camera, and the body of the
// stage the value names (the other two stay default).
struct LearnRecord {
    std::uint32_t stage = 0;
    CameraInfo camera;
    StageOneResult stageOne;
    StageTwoResult stageTwo;
    StageThreeResult stageThree;
};

// Record descriptions, in encoded order.
template <class A>
void fields(A& a, CameraInfo& c)
{
    a.i32(c.cameraId, "cameraId");
    a.text(c.folderName, "folderName");
    a.text(c.subFolderName, "subFolderName");
    a.text(c.extraName, "extraName");
}

template <class A>
void fields(A& a, CameraGroup& g)
{
    a.i32(g.groupParam, "groupParam");
    a.i32(g.firstCameraId, "firstCameraId");
    a.numbers(g.cameraIds, "cameraIds");
}

template <class A>
void fields(A& a, LearnStageBase& b)
{
    a.flag(b.flag, "flag");
    a.text(b.name, "name");
    a.text(b.subName, "subName");
    a.record(b.firstGroup, "firstGroup");
    a.record(b.secondGroup, "secondGroup");
    a.i32(b.state, "state");
}

template <class A>
void fields(A& a, StageOneResult& r)
{
    fields(a, static_cast<LearnStageBase&>(r));
    a.i32(r.imageWidth, "imageWidth");
    a.i32(r.cameraCenter, "cameraCenter");
    a.f64(r.offsetScale, "offsetScale");
    a.f64(r.cameraOffset, "cameraOffset");
    a.block(r.matchRef, "matchRef");
    a.block(r.matchOnline, "matchOnline");
}

// Blocks that hold a flag are objects read field by field: a flag byte other
// than 0 or 1 must become true, which a memory copy into a bool would not do.
template <class A>
void fields(A& a, EtchSize& e)
{
    a.flag(e.valid, "valid");
    a.padding(3);
    a.f32(e.global, "global");
    a.f32(e.local, "local");
    a.f32(e.etchUnit, "etchUnit");
}

template <class A>
void fields(A& a, ColorWeight& c)
{
    a.f32(c.red, "red");
    a.f32(c.green, "green");
    a.f32(c.blue, "blue");
    a.f32(c.bias, "bias");
    a.f32(c.scale, "scale");
}

template <class A>
void fields(A& a, GrayWeight& g)
{
    a.f32(g.gray, "gray");
    a.f32(g.bias, "bias");
}

template <class A>
void fields(A& a, BinarizationParams& b)
{
    a.f64(b.extraValue0, "extraValue0");
    a.f64(b.extraValue1, "extraValue1");
    a.f64(b.absoluteLowThresh, "absoluteLowThresh");
    a.f64(b.absoluteHighThresh, "absoluteHighThresh");
    a.f64(b.laminateLowGrayLevel, "laminateLowGrayLevel");
    a.f64(b.laminateHighGrayLevel, "laminateHighGrayLevel");
    a.f64(b.conductorGrayLevel, "conductorGrayLevel");
    a.f64(b.extraValue2, "extraValue2");
    a.i32(b.extraInt0, "extraInt0");
    a.i32(b.extraInt1, "extraInt1");
    a.i32(b.extraInt2, "extraInt2");
    a.i32(b.extraInt3, "extraInt3");
}

template <class A>
void fields(A& a, OnlinePanelParams& o)
{
    a.f64(o.laminateThresh, "laminateThresh");
    a.f64(o.conductorThresh, "conductorThresh");
}

template <class A>
void fields(A& a, HistStats& s)
{
    a.i32(s.conductorGL, "conductorGL");
    a.padding(4);
    a.f64(s.conductorAreaPCT, "conductorAreaPCT");
    a.i32(s.lowLaminateGL, "lowLaminateGL");
    a.padding(4);
    a.f64(s.lowLaminateAreaPCT, "lowLaminateAreaPCT");
    a.i32(s.lowLaminateLowerGL, "lowLaminateLowerGL");
    a.i32(s.highLaminateGL, "highLaminateGL");
    a.f64(s.highLaminateAreaPCT, "highLaminateAreaPCT");
    a.i32(s.highLaminateUpperGL, "highLaminateUpperGL");
    a.padding(4);
}

template <class A>
void fields(A& a, RegistrationKey& k)
{
    a.i32(k.id, "id");
    a.block(k.onlinePoint, "onlinePoint");
    a.block(k.refPoint, "refPoint");
}

template <class A>
void fields(A& a, RegistrationResult& r)
{
    a.flag(r.valid, "valid");
    a.blocks(r.keys, "keys");
}

template <class A>
void fields(A& a, StageTwoResult& r)
{
    fields(a, static_cast<LearnStageBase&>(r));
    a.object(r.etchSize, "etchSize");
    a.i32(r.colorMode, "colorMode");
    a.block(r.colorWeight, "colorWeight");
    a.block(r.grayWeight, "grayWeight");
    a.f32(r.binarizateThresh, "binarizateThresh");
    a.block(r.Binarization, "Binarization");
    a.block(r.OnlinePanelInfo, "OnlinePanelInfo");
    a.matrix(r.conductorHist1D, "conductorHist1D");
    a.matrix(r.laminateHist1D, "laminateHist1D");
    a.block(r.histStats, "histStats");
    a.fixed(r.condutorRGB, "condutorRGB");
    a.fixed(r.laminateRGB, "laminateRGB");
    a.object(r.regisistorResult, "regisistorResult");
}

template <class A>
void fields(A& a, ImageSize& s)
{
    a.i32(s.width, "width");
    a.i32(s.height, "height");
}

template <class A>
void fields(A& a, BoardCorner& c)
{
    a.flag(c.valid, "valid");
    a.padding(3);
    a.block(c.tablePoint, "tablePoint");
    a.padding(4);
    a.template smallMatrix<2, 3>(c.tableToImage.data(), "tableToImage");
}

template <class A>
void fields(A& a, RefCorner& c)
{
    a.flag(c.valid, "valid");
    a.padding(3);
    a.block(c.point, "point");
}

template <class A>
void fields(A& a, StageThreeResult& r)
{
    fields(a, static_cast<LearnStageBase&>(r));
    a.block(r.refOffset, "refOffset");
    a.block(r.refOffsetRotated, "refOffsetRotated");
    a.f32(r.thinLength, "thinLength");
    a.f32(r.drillThickness, "drillThickness");
    a.block(r.imageSize, "imageSize");
    a.object(r.boardCorner, "boardCorner");
    a.object(r.refCorner, "refCorner");
}

// The stage value, the camera, and the body of the stage the value names; a
// record of any other stage value ends after the camera.
template <class A>
void fields(A& a, LearnRecord& r)
{
    a.u32(r.stage, "stage");
    a.record(r.camera, "camera");
    switch (r.stage) {
    case kStageOne: a.record(r.stageOne, "body"); break;
    case kStageTwo: a.record(r.stageTwo, "body"); break;
    case kStageThree: a.record(r.stageThree, "body"); break;
    default:
        a.none("body", [&r] {
            return "a record of stage " + std::to_string(r.stage) + " has no body (stages 1, 2 and 3 have one)";
        });
        break;
    }
}

// Reads a learn record; a stage value other than 1, 2 or 3 ends it after the
// camera. Throws DecodeError on a malformed record.
inline void decodeLearnRecord(ByteReader& reader, LearnRecord& record) { decodeRecord(reader, record); }

}  // namespace corvane

#endif  // CORVANE_LEARN_LEARN_RECORDS_H
