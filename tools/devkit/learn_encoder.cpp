#include "devkit/learn_encoder.h"

namespace corvane::devkit {
namespace {

void writePadding(ByteWriter& writer, std::size_t n, std::uint8_t value)
{
    for (std::size_t i = 0; i < n; ++i) writer.writeU8(value);
}

template <class Write>
std::vector<std::uint8_t> bytesOf(std::size_t n, Write write)
{
    std::vector<std::uint8_t> bytes(n);
    ByteWriter writer(bytes.data(), bytes.data() + bytes.size());
    write(writer);
    return bytes;
}

void encodeEtchSize(ByteWriter& writer, const EtchSize& etch, std::uint8_t padding)
{
    writer.writeBool(etch.valid);
    writePadding(writer, 3, padding);
    writer.writeF32(etch.global);
    writer.writeF32(etch.local);
    writer.writeF32(etch.etchUnit);
}

void encodeHistStats(ByteWriter& writer, const HistStats& stats, std::uint8_t padding)
{
    writer.writeI32(stats.conductorGL);
    writePadding(writer, 4, padding);
    writer.writeF64(stats.conductorAreaPCT);
    writer.writeI32(stats.lowLaminateGL);
    writePadding(writer, 4, padding);
    writer.writeF64(stats.lowLaminateAreaPCT);
    writer.writeI32(stats.lowLaminateLowerGL);
    writer.writeI32(stats.highLaminateGL);
    writer.writeF64(stats.highLaminateAreaPCT);
    writer.writeI32(stats.highLaminateUpperGL);
    writePadding(writer, 4, padding);
}

void encodeBoardCorner(ByteWriter& writer, const BoardCorner& corner, std::uint8_t padding)
{
    writer.writeBool(corner.valid);
    writePadding(writer, 3, padding);
    writer.writeF32(corner.tablePoint.x);
    writer.writeF32(corner.tablePoint.y);
    writePadding(writer, 4, padding);
    for (const double m : corner.tableToImage) writer.writeF64(m);
}

void encodeRefCorner(ByteWriter& writer, const RefCorner& corner, std::uint8_t padding)
{
    writer.writeBool(corner.valid);
    writePadding(writer, 3, padding);
    writer.writeI32(corner.point.x);
    writer.writeI32(corner.point.y);
}

void encodePoint(ByteWriter& writer, const cv::Point2f& p)
{
    writer.writeF32(p.x);
    writer.writeF32(p.y);
}

void encodePoint(ByteWriter& writer, const cv::Point& p)
{
    writer.writeI32(p.x);
    writer.writeI32(p.y);
}

}  // namespace

std::size_t encodedSize(const CameraInfo& camera)
{
    return 4 + corvane::encodedSize(camera.folderName) + corvane::encodedSize(camera.subFolderName) +
           corvane::encodedSize(camera.extraName);
}

std::size_t encodedSize(const CameraGroup& group) { return 4 + 4 + 4 + 4 * group.cameraIds.size(); }

std::size_t encodedSize(const LearnStageBase& base)
{
    return 1 + corvane::encodedSize(base.name) + corvane::encodedSize(base.subName) + encodedSize(base.firstGroup) +
           encodedSize(base.secondGroup) + 4;
}

std::size_t encodedSize(const StageOneResult& result)
{
    return encodedSize(static_cast<const LearnStageBase&>(result)) + 4 + 4 + 8 + 8 + 8 + 8;
}

std::size_t encodedSize(const StageTwoResult& result)
{
    return encodedSize(static_cast<const LearnStageBase&>(result)) + kEtchSizeBytes + 4 + 20 + 8 + 4 + 80 + 16 +
           encodedMatrixSize(result.conductorHist1D) + encodedMatrixSize(result.laminateHist1D) + kHistStatsBytes +
           24 + 24 + 1 + 4 + kRegistrationKeyBytes * result.regisistorResult.keys.size();
}

std::size_t encodedSize(const StageThreeResult& result)
{
    return encodedSize(static_cast<const LearnStageBase&>(result)) + 8 + 8 + 4 + 4 + 8 + kBoardCornerBytes +
           kRefCornerBytes;
}

void encodeCameraInfo(ByteWriter& writer, const CameraInfo& camera)
{
    writer.writeI32(camera.cameraId);
    writer.writeString(camera.folderName);
    writer.writeString(camera.subFolderName);
    writer.writeString(camera.extraName);
}

void encodeCameraGroup(ByteWriter& writer, const CameraGroup& group)
{
    writer.writeI32(group.groupParam);
    writer.writeI32(group.firstCameraId);
    writer.writeI32(static_cast<std::int32_t>(group.cameraIds.size()));
    for (const std::int32_t id : group.cameraIds) writer.writeI32(id);
}

void encodeLearnStageBase(ByteWriter& writer, const LearnStageBase& base)
{
    writer.writeBool(base.flag);
    writer.writeString(base.name);
    writer.writeString(base.subName);
    encodeCameraGroup(writer, base.firstGroup);
    encodeCameraGroup(writer, base.secondGroup);
    writer.writeI32(base.state);
}

void encodeStageOneResult(ByteWriter& writer, const StageOneResult& result)
{
    encodeLearnStageBase(writer, result);
    writer.writeI32(result.imageWidth);
    writer.writeI32(result.cameraCenter);
    writer.writeF64(result.offsetScale);
    writer.writeF64(result.cameraOffset);
    encodePoint(writer, result.matchRef);
    encodePoint(writer, result.matchOnline);
}

void encodeStageTwoResult(ByteWriter& writer, const StageTwoResult& result, std::uint8_t padding)
{
    encodeLearnStageBase(writer, result);
    encodeEtchSize(writer, result.etchSize, padding);
    writer.writeI32(result.colorMode);
    const ColorWeight& color = result.colorWeight;
    for (const float v : {color.red, color.green, color.blue, color.bias, color.scale}) writer.writeF32(v);
    writer.writeF32(result.grayWeight.gray);
    writer.writeF32(result.grayWeight.bias);
    writer.writeF32(result.binarizateThresh);
    const BinarizationParams& bin = result.Binarization;
    for (const double v : {bin.extraValue0, bin.extraValue1, bin.absoluteLowThresh, bin.absoluteHighThresh,
                           bin.laminateLowGrayLevel, bin.laminateHighGrayLevel, bin.conductorGrayLevel,
                           bin.extraValue2}) {
        writer.writeF64(v);
    }
    for (const std::int32_t v : {bin.extraInt0, bin.extraInt1, bin.extraInt2, bin.extraInt3}) writer.writeI32(v);
    writer.writeF64(result.OnlinePanelInfo.laminateThresh);
    writer.writeF64(result.OnlinePanelInfo.conductorThresh);
    encodeMatrix(writer, result.conductorHist1D);
    encodeMatrix(writer, result.laminateHist1D);
    encodeHistStats(writer, result.histStats, padding);
    for (const double v : result.condutorRGB) writer.writeF64(v);
    for (const double v : result.laminateRGB) writer.writeF64(v);
    writer.writeBool(result.regisistorResult.valid);
    writer.writeI32(static_cast<std::int32_t>(result.regisistorResult.keys.size()));
    for (const RegistrationKey& key : result.regisistorResult.keys) {
        writer.writeI32(key.id);
        encodePoint(writer, key.onlinePoint);
        encodePoint(writer, key.refPoint);
    }
}

void encodeStageThreeResult(ByteWriter& writer, const StageThreeResult& result, std::uint8_t padding)
{
    encodeLearnStageBase(writer, result);
    encodePoint(writer, result.refOffset);
    encodePoint(writer, result.refOffsetRotated);
    writer.writeF32(result.thinLength);
    writer.writeF32(result.drillThickness);
    writer.writeI32(result.imageSize.width);
    writer.writeI32(result.imageSize.height);
    encodeBoardCorner(writer, result.boardCorner, padding);
    encodeRefCorner(writer, result.refCorner, padding);
}

std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageOneResult& result)
{
    return bytesOf(4 + encodedSize(camera) + encodedSize(result), [&](ByteWriter& writer) {
        writer.writeU32(kStageOne);
        encodeCameraInfo(writer, camera);
        encodeStageOneResult(writer, result);
    });
}

std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageTwoResult& result,
                                           std::uint8_t padding)
{
    return bytesOf(4 + encodedSize(camera) + encodedSize(result), [&](ByteWriter& writer) {
        writer.writeU32(kStageTwo);
        encodeCameraInfo(writer, camera);
        encodeStageTwoResult(writer, result, padding);
    });
}

std::vector<std::uint8_t> learnRecordBytes(const CameraInfo& camera, const StageThreeResult& result,
                                           std::uint8_t padding)
{
    return bytesOf(4 + encodedSize(camera) + encodedSize(result), [&](ByteWriter& writer) {
        writer.writeU32(kStageThree);
        encodeCameraInfo(writer, camera);
        encodeStageThreeResult(writer, result, padding);
    });
}

std::vector<std::uint8_t> learnRecordBytes(std::uint32_t stage, const CameraInfo& camera)
{
    return bytesOf(4 + encodedSize(camera), [&](ByteWriter& writer) {
        writer.writeU32(stage);
        encodeCameraInfo(writer, camera);
    });
}

namespace {

cv::Mat matrixOf(const std::vector<std::uint8_t>& bytes)
{
    return encodeToMatrix(bytes.size(), [&](ByteWriter& writer) { writer.writeBytes(bytes.data(), bytes.size()); });
}

}  // namespace

cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageOneResult& result)
{
    return matrixOf(learnRecordBytes(camera, result));
}

cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageTwoResult& result)
{
    return matrixOf(learnRecordBytes(camera, result));
}

cv::Mat learnRecordMatrix(const CameraInfo& camera, const StageThreeResult& result)
{
    return matrixOf(learnRecordBytes(camera, result));
}

cv::Mat learnRecordMatrix(std::uint32_t stage, const CameraInfo& camera)
{
    return matrixOf(learnRecordBytes(stage, camera));
}

}  // namespace corvane::devkit
