/*
 * Copies one camera's result record into a JSON object, with one function for each of the three
 * learn stages. Each function assigns members through doc's operator[], which turns the null doc
 * into an object and creates nested objects on first use. Small helpers give points, number arrays
 * and floats one form across the stages. Nothing is validated or written to disk here, and the
 * functions share no state, so they can run in any order on separate documents.
 */
#include "learnio/stage_json.h"

namespace corvane {
namespace {

using nlohmann::json;

// Both coordinates stay floating-point, so (3, 4.5) serializes as [3.0,4.5], while the integer
// overload below gives [3,4] for (3, 4).
json pointJson(const cv::Point2f& p) { return json::array({static_cast<double>(p.x), static_cast<double>(p.y)}); }

json pointJson(const cv::Point& p) { return json::array({p.x, p.y}); }

template <std::size_t N>
json numbersJson(const std::array<double, N>& values)
{
    // Starting from an explicit array makes N = 0 yield [] where a default json would stay null.
    json array = json::array();
    for (const double v : values) array.push_back(v);
    return array;
}

// Widening keeps the float's exact value, so 0.1f shows up as 0.10000000149011612 in the text. NaN
// and infinity have no JSON form and are serialized as null.
json number(float v) { return static_cast<double>(v); }

}  // namespace

bool stageOneToJson(const StageOneResult& result, json& doc)
{
    doc["cameraCenter"] = result.cameraCenter;
    doc["matchOnline"] = pointJson(result.matchOnline);
    doc["matchRef"] = pointJson(result.matchRef);
    doc["state"] = result.state;
    return true;
}

bool stageTwoToJson(const StageTwoResult& result, json& doc)
{
    const BinarizationParams& bin = result.Binarization;
    doc["Binarization"]["absoluteHighThresh"] = bin.absoluteHighThresh;
    doc["Binarization"]["absoluteLowThresh"] = bin.absoluteLowThresh;
    doc["Binarization"]["conductorGrayLevel"] = bin.conductorGrayLevel;
    doc["Binarization"]["laminateHighGrayLevel"] = bin.laminateHighGrayLevel;
    doc["Binarization"]["laminateLowGrayLevel"] = bin.laminateLowGrayLevel;

    doc["OnlinePanelInfo"]["conductorThresh"] = result.OnlinePanelInfo.conductorThresh;
    doc["OnlinePanelInfo"]["laminateThresh"] = result.OnlinePanelInfo.laminateThresh;

    doc["binarizateThresh"] = number(result.binarizateThresh);

    // The mode is stored as text, not as its numeric value. A new mode needs a case here: without
    // one the key is missing and the function still returns true, so the caller gets no sign of
    // it.
    switch (result.colorMode) {
    case kColorModeRedGreen: doc["colorMode"] = "RED_GREEN"; break;
    case kColorModeC3GrayBias: doc["colorMode"] = "C3_GRAY_BIAS"; break;
    case kColorModeC1GrayBias: doc["colorMode"] = "C1_GRAY_BIAS"; break;
    default: break;  // an unknown mode is left out
    }

    doc["colorWeight"]["bias"] = number(result.colorWeight.bias);
    doc["colorWeight"]["blue"] = number(result.colorWeight.blue);
    doc["colorWeight"]["green"] = number(result.colorWeight.green);
    doc["colorWeight"]["red"] = number(result.colorWeight.red);

    // Keys repeat the record's member spelling; correcting one changes the document's format.
    doc["condutorRGB"] = numbersJson(result.condutorRGB);

    doc["etchSize"]["global"] = number(result.etchSize.global);
    doc["etchSize"]["local"] = number(result.etchSize.local);
    doc["etchSize"]["valid"] = result.etchSize.valid;

    doc["grayWeight"]["bias"] = number(result.grayWeight.bias);
    doc["grayWeight"]["gray"] = number(result.grayWeight.gray);

    doc["laminateRGB"] = numbersJson(result.laminateRGB);

    const HistStats& stats = result.histStats;
    // The reference stays valid while members are added because the default object type is a map,
    // whose nodes don't move.
    json& hist = doc["panelStats"]["histStats"];
    hist["conductorAreaPCT"] = stats.conductorAreaPCT;
    hist["conductorGL"] = stats.conductorGL;
    hist["highLaminateAreaPCT"] = stats.highLaminateAreaPCT;
    hist["highLaminateGL"] = stats.highLaminateGL;
    hist["highLaminateUpperGL"] = stats.highLaminateUpperGL;
    hist["lowLaminateAreaPCT"] = stats.lowLaminateAreaPCT;
    hist["lowLaminateGL"] = stats.lowLaminateGL;
    hist["lowLaminateLowerGL"] = stats.lowLaminateLowerGL;

    // "keys" stays null for an empty list; the first key makes it an array.
    json& registration = doc["regisistorResult"];
    // This assignment also creates the member, so an empty list gives "keys": null and not a
    // missing key.
    registration["keys"] = nullptr;
    for (const RegistrationKey& key : result.regisistorResult.keys) {
        json entry;
        entry["id"] = key.id;
        entry["onlinePoint"] = pointJson(key.onlinePoint);
        entry["refPoint"] = pointJson(key.refPoint);
        // push_back turns the null into an array on the first pass and appends after that, so
        // entries keep the order of the list.
        registration["keys"].push_back(std::move(entry));
    }
    registration["valid"] = result.regisistorResult.valid;

    doc["state"] = result.state;
    return true;
}

bool stageThreeToJson(const StageThreeResult& result, json& doc)
{
    doc["boardCorner"]["tablePoint"] = pointJson(result.boardCorner.tablePoint);
    // The values are written as one flat list in array order, with no nesting into rows.
    doc["boardCorner"]["tableToImage"] = numbersJson(result.boardCorner.tableToImage);
    doc["boardCorner"]["valid"] = result.boardCorner.valid;
    doc["drillThickness"] = number(result.drillThickness);
    // Width comes first, the reverse of a matrix's rows and columns.
    doc["imageSize"] = json::array({result.imageSize.width, result.imageSize.height});
    doc["refCorner"]["point"] = pointJson(result.refCorner.point);
    doc["refCorner"]["valid"] = result.refCorner.valid;
    doc["refOffset"] = pointJson(result.refOffset);
    doc["refOffsetRotated"] = pointJson(result.refOffsetRotated);
    doc["state"] = result.state;
    doc["thinLength"] = number(result.thinLength);
    return true;
}

}  // namespace corvane
