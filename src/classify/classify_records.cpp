#include "classify/classify_records.h"

namespace corvane {

void decodeProductScore(ByteReader& reader, ProductScore& score)
{
    reader.readString(score.productName, "productName");
    reader.readString(score.productSubName, "productSubName");
    decodeList(reader, score.scores, "scores");
    decodeList(reader, score.rotatedScores, "rotatedScores");
}

void decodeClassifyResult(ByteReader& reader, ClassifyResult& result)
{
    reader.readI32(result.cameraId, "cameraId");
    reader.skip(1, "reserved byte");
    reader.readI32(result.resultState, "resultState");
    reader.readString(result.resultText, "resultText");
    reader.readI32(result.resultParam1, "resultParam1");
    reader.readI32(result.resultParam2, "resultParam2");
    decodeList(reader, result.productScores, kMinProductScoreBytes, decodeProductScore, "productScores");
}

std::size_t encodedSize(const PCBImageInfo& info)
{
    return 1 + encodedSize(info.productName) + encodedSize(info.productSubName) + 4 + 1 +
           encodedSize(info.reservedText) + 4 + 4;
}

void encodePCBImageInfo(ByteWriter& writer, const PCBImageInfo& info)
{
    writer.writeBool(info.valid);
    writer.writeString(info.productName);
    writer.writeString(info.productSubName);
    writer.writeF32(info.confidence);
    writer.writeBool(info.rotate);
    writer.writeString(info.reservedText);
    writer.writeI32(info.reservedValue1);
    writer.writeI32(info.reservedValue2);
}

cv::Mat encodeToMatrix(const PCBImageInfo& info)
{
    return encodeToMatrix(encodedSize(info), [&](ByteWriter& writer) { encodePCBImageInfo(writer, info); });
}

}  // namespace corvane
