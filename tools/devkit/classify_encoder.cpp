#include "devkit/classify_encoder.h"

namespace corvane::devkit {

std::size_t encodedSize(const ProductScore& score)
{
    return corvane::encodedSize(score.productName) + corvane::encodedSize(score.productSubName) + 4 +
           4 * score.scores.size() + 4 + 4 * score.rotatedScores.size();
}

std::size_t encodedSize(const ClassifyResult& result)
{
    std::size_t n = 4 + 1 + 4 + corvane::encodedSize(result.resultText) + 4 + 4 + 4;
    for (const ProductScore& score : result.productScores) n += encodedSize(score);
    return n;
}

static void writeFloats(ByteWriter& writer, const std::vector<float>& values)
{
    writer.writeI32(static_cast<std::int32_t>(values.size()));
    for (const float v : values) writer.writeF32(v);
}

void encodeProductScore(ByteWriter& writer, const ProductScore& score)
{
    writer.writeString(score.productName);
    writer.writeString(score.productSubName);
    writeFloats(writer, score.scores);
    writeFloats(writer, score.rotatedScores);
}

void encodeClassifyResult(ByteWriter& writer, const ClassifyResult& result, std::uint8_t reservedByte)
{
    writer.writeI32(result.cameraId);
    writer.writeU8(reservedByte);
    writer.writeI32(result.resultState);
    writer.writeString(result.resultText);
    writer.writeI32(result.resultParam1);
    writer.writeI32(result.resultParam2);
    writer.writeI32(static_cast<std::int32_t>(result.productScores.size()));
    for (const ProductScore& score : result.productScores) encodeProductScore(writer, score);
}

std::vector<std::uint8_t> classifyRecordBytes(const ClassifyResult& result)
{
    std::vector<std::uint8_t> bytes(encodedSize(result));
    ByteWriter writer(bytes.data(), bytes.data() + bytes.size());
    encodeClassifyResult(writer, result);
    return bytes;
}

cv::Mat classifyRecordMatrix(const ClassifyResult& result)
{
    return encodeToMatrix(encodedSize(result), [&](ByteWriter& writer) { encodeClassifyResult(writer, result); });
}

void decodePCBImageInfo(ByteReader& reader, PCBImageInfo& info)
{
    reader.readBool(info.valid, "valid");
    reader.readString(info.productName, "productName");
    reader.readString(info.productSubName, "productSubName");
    reader.readF32(info.confidence, "confidence");
    reader.readBool(info.rotate, "rotate");
    reader.readString(info.reservedText, "reservedText");
    reader.readI32(info.reservedValue1, "reservedValue1");
    reader.readI32(info.reservedValue2, "reservedValue2");
}

std::vector<ClassifyResult> sampleClassifyBoard()
{
    ClassifyResult top;
    top.cameraId = 0;
    top.resultState = 1;
    top.resultText = "ok";
    top.productScores = {{"PX-2041", "TOP", {0.91f, 0.88f}, {0.12f}},
                         {"PX-2041", "BOTTOM", {0.35f}, {0.30f}}};
    ClassifyResult side;
    side.cameraId = 1;
    side.resultState = 1;
    side.productScores = {{"PX-2041", "TOP", {0.86f}, {}}, {"PX-3300", "TOP", {0.41f}, {0.79f}}};
    ClassifyResult tilted;
    tilted.cameraId = 2;
    tilted.resultState = 1;
    tilted.productScores = {{"PX-3300", "TOP", {}, {0.83f, 0.81f}}};
    ClassifyResult blinded;
    blinded.cameraId = 3;
    blinded.resultState = 4;
    blinded.resultText = "exposure failed";
    blinded.productScores = {{"PX-9999", "TOP", {0.99f}, {0.99f}}};
    return {top, side, tilted, blinded};
}

}  // namespace corvane::devkit
