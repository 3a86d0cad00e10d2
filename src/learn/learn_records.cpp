#include "learn/learn_records.h"

#include <cstddef>
#include <type_traits>

namespace corvane {

// Blocks copied in one piece must have exactly the encoded layout.
static_assert(sizeof(cv::Point2f) == 8 && sizeof(cv::Point) == 8, "points are two 32-bit numbers");
static_assert(std::is_trivially_copyable<cv::Point2f>::value && std::is_trivially_copyable<cv::Point>::value,
              "points are plain blocks");
static_assert(sizeof(ColorWeight) == 20 && sizeof(GrayWeight) == 8, "colour weights are plain floats");
static_assert(sizeof(BinarizationParams) == 80 && offsetof(BinarizationParams, extraInt0) == 64,
              "eight doubles, then four int32");
static_assert(sizeof(OnlinePanelParams) == 16, "two doubles");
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

void decodeCameraInfo(ByteReader& reader, CameraInfo& camera)
{
    reader.readI32(camera.cameraId, "cameraId");
    reader.readString(camera.folderName, "folderName");
    reader.readString(camera.subFolderName, "subFolderName");
    reader.readString(camera.extraName, "extraName");
}

void decodeCameraGroup(ByteReader& reader, CameraGroup& group)
{
    reader.readI32(group.groupParam, "groupParam");
    reader.readI32(group.firstCameraId, "firstCameraId");
    decodeList(reader, group.cameraIds, "cameraIds");
}

void decodeLearnStageBase(ByteReader& reader, LearnStageBase& base)
{
    reader.readBool(base.flag, "flag");
    reader.readString(base.name, "name");
    reader.readString(base.subName, "subName");
    decodeCameraGroup(reader, base.firstGroup);
    decodeCameraGroup(reader, base.secondGroup);
    reader.readI32(base.state, "state");
}

void decodeStageOneResult(ByteReader& reader, StageOneResult& result)
{
    decodeLearnStageBase(reader, result);
    reader.readI32(result.imageWidth, "imageWidth");
    reader.readI32(result.cameraCenter, "cameraCenter");
    reader.readF64(result.offsetScale, "offsetScale");
    reader.readF64(result.cameraOffset, "cameraOffset");
    reader.readBlock(result.matchRef, "matchRef");
    reader.readBlock(result.matchOnline, "matchOnline");
}

// The blocks that hold a flag are read member by member: a flag byte other
// than 0 or 1 must become true, which a memory copy into a bool would not do.
static void decodeEtchSize(ByteReader& reader, EtchSize& etch)
{
    reader.readBool(etch.valid, "etchSize.valid");
    reader.skip(3, "etchSize padding");
    reader.readF32(etch.global, "etchSize.global");
    reader.readF32(etch.local, "etchSize.local");
    reader.readF32(etch.etchUnit, "etchSize.etchUnit");
}

static void decodeRegistrationKey(ByteReader& reader, RegistrationKey& key)
{
    reader.readBlock(key, "registration key");
}

void decodeStageTwoResult(ByteReader& reader, StageTwoResult& result)
{
    decodeLearnStageBase(reader, result);
    decodeEtchSize(reader, result.etchSize);
    reader.readI32(result.colorMode, "colorMode");
    reader.readBlock(result.colorWeight, "colorWeight");
    reader.readBlock(result.grayWeight, "grayWeight");
    reader.readF32(result.binarizateThresh, "binarizateThresh");
    reader.readBlock(result.Binarization, "Binarization");
    reader.readBlock(result.OnlinePanelInfo, "OnlinePanelInfo");
    decodeMatrix(reader, result.conductorHist1D, "conductorHist1D");
    decodeMatrix(reader, result.laminateHist1D, "laminateHist1D");
    reader.readBlock(result.histStats, "histStats");
    reader.readBlock(result.condutorRGB, "condutorRGB");
    reader.readBlock(result.laminateRGB, "laminateRGB");
    reader.readBool(result.regisistorResult.valid, "regisistorResult.valid");
    decodeList(reader, result.regisistorResult.keys, kRegistrationKeyBytes, decodeRegistrationKey, "keys");
}

static void decodeBoardCorner(ByteReader& reader, BoardCorner& corner)
{
    reader.readBool(corner.valid, "boardCorner.valid");
    reader.skip(3, "boardCorner padding");
    reader.readBlock(corner.tablePoint, "boardCorner.tablePoint");
    reader.skip(4, "boardCorner padding");
    reader.readBlock(corner.tableToImage, "boardCorner.tableToImage");
}

static void decodeRefCorner(ByteReader& reader, RefCorner& corner)
{
    reader.readBool(corner.valid, "refCorner.valid");
    reader.skip(3, "refCorner padding");
    reader.readBlock(corner.point, "refCorner.point");
}

void decodeStageThreeResult(ByteReader& reader, StageThreeResult& result)
{
    decodeLearnStageBase(reader, result);
    reader.readBlock(result.refOffset, "refOffset");
    reader.readBlock(result.refOffsetRotated, "refOffsetRotated");
    reader.readF32(result.thinLength, "thinLength");
    reader.readF32(result.drillThickness, "drillThickness");
    reader.readBlock(result.imageSize, "imageSize");
    decodeBoardCorner(reader, result.boardCorner);
    decodeRefCorner(reader, result.refCorner);
}

void decodeLearnRecord(ByteReader& reader, LearnRecord& record)
{
    reader.readU32(record.stage, "stage");
    decodeCameraInfo(reader, record.camera);
    switch (record.stage) {
    case kStageOne: decodeStageOneResult(reader, record.stageOne); break;
    case kStageTwo: decodeStageTwoResult(reader, record.stageTwo); break;
    case kStageThree: decodeStageThreeResult(reader, record.stageThree); break;
    default: break;  // a record of no stage carries nothing more
    }
}

}  // namespace corvane
