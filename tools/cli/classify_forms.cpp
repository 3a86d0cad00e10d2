// JSON forms of the classification record and of PCBImageInfo.
#include "json_out.h"
#include "record_forms.h"

#include "classify/classify_records.h"
#include "devkit/classify_encoder.h"

namespace corvane::cli {

namespace {

Json toJson(const ProductScore& score)
{
    return {{"productName", textToJson(score.productName)},
            {"productSubName", textToJson(score.productSubName)},
            {"scores", numbersToJson(score.scores)},
            {"rotatedScores", numbersToJson(score.rotatedScores)}};
}

// The reserved byte comes as its own argument because decoding a ClassifyResult does not keep it.
Json toJson(const ClassifyResult& result, std::uint8_t reservedByte)
{
    // Starting from an explicit array makes a record without products print [] rather than null.
    Json scores = Json::array();
    for (const ProductScore& score : result.productScores) scores.push_back(toJson(score));
    return {{"cameraId", result.cameraId},
            {"reservedByte", reservedByte},
            {"resultState", result.resultState},
            {"resultText", textToJson(result.resultText)},
            {"resultParam1", result.resultParam1},
            {"resultParam2", result.resultParam2},
            {"productScores", scores}};
}

}  // namespace

// Unlike the two overloads above, this one has external linkage, since the classify command prints
// its answer through it. The keys must stay the same as those imageInfoRecordKind() reads back.
Json toJson(const PCBImageInfo& info)
{
    return {{"valid", info.valid},
            {"productName", textToJson(info.productName)},
            {"productSubName", textToJson(info.productSubName)},
            {"confidence", floatToJson(info.confidence)},
            {"rotate", info.rotate},
            {"reservedText", textToJson(info.reservedText)},
            {"reservedValue1", info.reservedValue1},
            {"reservedValue2", info.reservedValue2}};
}

RecordKind classifyRecordKind()
{
    RecordKind kind;
    kind.name = "classify";
    kind.description = "classification record of one camera";
    // Two readers go over the same bytes. The one passed in must end up behind the record, because
    // runDecode takes its offset as the place where the record ended; the copy moves without
    // disturbing that.
    kind.decode = [](ByteReader& reader) {
        // The library skips the byte after cameraId; the tool shows it so
        // that encoding the form gives the same bytes back.
        ByteReader peek = reader;
        std::int32_t cameraId = 0;
        std::uint8_t reservedByte = 0;
        ClassifyResult result;
        decodeClassifyResult(reader, result);
        // The copy still stands at the start of the record, so reading the four bytes of cameraId,
        // whose value is not used, brings it to the reserved byte.
        peek.readI32(cameraId);
        peek.readU8(reservedByte);
        return toJson(result, reservedByte);
    };
    // The inverse of decode: the keys here have to match those toJson() writes, or a decoded form
    // would not encode back to the same record.
    kind.encode = [](const Json& form) {
        ClassifyResult result;
        std::uint8_t reservedByte = 0;
        readDocument(form, [&](ObjectReader& in) {
            in.field("cameraId", result.cameraId);
            in.field("reservedByte", reservedByte);
            in.field("resultState", result.resultState);
            in.field("resultText", result.resultText);
            in.field("resultParam1", result.resultParam1);
            in.field("resultParam2", result.resultParam2);
            // The callback fills one ProductScore from one array entry, so the order of the array
            // is the order of the products in the record.
            in.list<ProductScore>("productScores", result.productScores, [](ObjectReader& entry, ProductScore& score) {
                entry.field("productName", score.productName);
                entry.field("productSubName", score.productSubName);
                entry.field("scores", score.scores);
                entry.field("rotatedScores", score.rotatedScores);
            });
        });
        // The size is worked out separately from the writing, so a change to the record layout has
        // to reach both encodedSize() and encodeClassifyResult().
        return encodeBytes(devkit::encodedSize(result),
                           [&](ByteWriter& writer) { devkit::encodeClassifyResult(writer, result, reservedByte); });
    };
    return kind;
}

RecordKind imageInfoRecordKind()
{
    RecordKind kind;
    kind.name = "imageinfo";
    kind.description = "serialized PCBImageInfo, the classification answer";
    // Here the decoder is the devkit's and the encoder is not, the reverse of the classify kind.
    // The form is built by the same toJson() the classify command uses, so both print an answer
    // alike.
    kind.decode = [](ByteReader& reader) {
        PCBImageInfo info;
        devkit::decodePCBImageInfo(reader, info);
        return toJson(info);
    };
    kind.encode = [](const Json& form) {
        PCBImageInfo info;
        readDocument(form, [&](ObjectReader& in) {
            in.field("valid", info.valid);
            in.field("productName", info.productName);
            in.field("productSubName", info.productSubName);
            in.field("confidence", info.confidence);
            in.field("rotate", info.rotate);
            in.field("reservedText", info.reservedText);
            in.field("reservedValue1", info.reservedValue1);
            in.field("reservedValue2", info.reservedValue2);
        });
        // PCBImageInfo has its own fields for the reserved values, so nothing has to be carried
        // beside it as the classify kind does with its reserved byte.
        return encodeBytes(encodedSize(info), [&](ByteWriter& writer) { encodePCBImageInfo(writer, info); });
    };
    return kind;
}

}  // namespace corvane::cli
