// The UnitsInspected message, member by member in the order in which the CFX
// SDK's classes declare their properties (Newtonsoft.Json writes them in that
// order, nulls included, enums as their names).
#include "corvane/cfx.h"
#include "corvane/defect_categories.h"
#include "identifiers.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using corvane::cfx::Uuid;

// A text member: null when empty.
Json text(const std::string& value) { return value.empty() ? Json() : Json(value); }

// A coordinate as Newtonsoft writes a double: the float's shortest decimal
// as a number, non-finite values as the strings "NaN", "Infinity",
// "-Infinity".
Json number(float value)
{
    // JSON has no literal for these values, and the library would write a non-finite number as
    // null.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char digits[32];
    const auto printed = std::to_chars(digits, digits + sizeof digits, value);
    // Going through the decimal text avoids the digits a direct cast would expose: 0.1f becomes
    // the double 0.1, not 0.10000000149011612. The buffer is not null-terminated, so printed.ptr
    // marks its end.
    double widened = 0;
    std::from_chars(digits, printed.ptr, widened);
    return widened;
}

// Gives the same shortest decimal as number, but as text for the description of a defect.
std::string numberText(float value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char digits[32];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Decodes each sequence to its code point, so that ranges can be checked as well as byte patterns.
// C3 A9 has one continuation byte: 3 shifted left by 6, combined with 0x29, is U+00E9. Empty text
// passes.
bool isUtf8(const std::string& s)
{
    std::size_t k = 0;
    while (k < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        std::size_t extra = 0;
        unsigned long point = 0;
        if (c < 0x80) {
            ++k;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at k + extra; a sequence cut off by the end of the text
        // is refused before it is read.
        if (k + extra >= s.size()) return false;
        for (std::size_t b = 1; b <= extra; ++b) {
            const unsigned char next = static_cast<unsigned char>(s[k + b]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // No overlong forms, no surrogates, nothing above U+10FFFF.
        if ((extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000) || (point >= 0xD800 && point <= 0xDFFF) ||
            point > 0x10FFFF) {
            return false;
        }
        k += extra + 1;
    }
    return true;
}

// The JSON library throws its own exception on invalid UTF-8 when it writes the text out. Checking
// beforehand lets the error name the option at fault.
void requireUtf8(const std::string& value, const char* option)
{
    if (!isUtf8(value)) throw std::invalid_argument(std::string(option) + " is not UTF-8 text");
}

// Returns the bytes, not the text, so an uppercase UUID from the caller is written in lowercase by
// formatUuid.
Uuid uuidOption(const std::string& value, const char* option)
{
    const std::optional<Uuid> uuid = corvane::cfx::parseUuid(value);
    if (!uuid) throw std::invalid_argument(std::string(option) + " \"" + value + "\" is not a UUID");
    return *uuid;
}

// The defect's outline from its top-left corner, clockwise in the common
// frame (y down): the start point, then the segments to the other three
// corners and back, as the SDK's example draws a box.
Json region(const cv::Rect2f& r)
{
    const float right = r.x + r.width;
    const float bottom = r.y + r.height;
    Json segments = Json::array();
    // The last corner repeats the start point and closes the outline. A rectangle at (10, 20) of
    // size 30 by 40 runs (40, 20), (40, 60), (10, 60), (10, 20).
    const std::pair<float, float> corners[] = {{right, r.y}, {right, bottom}, {r.x, bottom}, {r.x, r.y}};
    for (const auto& [x, y] : corners) segments.push_back(Json{{"X", number(x)}, {"Y", number(y)}});
    return Json{{"StartPointX", number(r.x)}, {"StartPointY", number(r.y)}, {"RegionSegments", segments}};
}

// CFX.Structures.Defect.
Json defect(const PCBDefectBase& d, std::size_t position, const Uuid& message)
{
    const char* category = cfxDefectCategoryName(PCBPanelResultQuerier::getDefectTypeName(&d));
    const std::string description = "Defect " + std::to_string(d.id) + ": type " + std::to_string(d.type) + " (" +
                                    category + "), centre (" + numberText(d.center.x) + ", " +
                                    numberText(d.center.y) + ")";
    Json json;
    // The identifier depends on the message's UUID and the position, not on d.id, so two defects
    // with equal ids still get different names, "defect/1" and "defect/2". Building the message
    // again with the same unique id and order repeats them.
    json["UniqueIdentifier"] =
        corvane::cfx::formatUuid(corvane::cfx::nameUuid(message, "defect/" + std::to_string(position)));
    json["DefectCode"] = std::to_string(d.type);
    json["DefectCategory"] = category;
    json["Description"] = description;
    json["Comments"] = nullptr;
    json["ComponentOfInterest"] = nullptr;
    json["RegionOfInterest"] = region(d.rect);
    json["DefectImages"] = nullptr;
    // The position counts from 1, so the first defect in the list gets priority 1.
    json["Priority"] = position;
    json["ConfidenceLevel"] = nullptr;  // the querier knows none
    json["RelatedMeasurements"] = nullptr;
    json["RelatedSymptoms"] = nullptr;
    json["Verification"] = "NotVerifiedYet";
    json["VerificationDetail"] = nullptr;
    return json;
}

}  // namespace

const char* cfxDefectCategoryName(DefectTypeName category)
{
    return defectCategory(static_cast<int>(category)).name;
}

std::string cfxNewUniqueId() { return corvane::cfx::formatUuid(corvane::cfx::randomUuid()); }

std::string cfxTimeStampNow()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    // The clock is cut to 100-nanosecond ticks, the unit utcTimeStamp expects; its count starts at
    // 1970.
    const auto now = std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
    return corvane::cfx::utcTimeStamp(now.time_since_epoch().count());
}

// Turns the parser's nullopt into std::invalid_argument with the offending text. The result is in
// UTC, with any offset in the stamp already applied.
std::int64_t cfxTimeStampMilliseconds(const std::string& timeStamp)
{
    const std::optional<std::int64_t> milliseconds = corvane::cfx::timeStampMilliseconds(timeStamp);
    if (!milliseconds) {
        throw std::invalid_argument("time stamp \"" + timeStamp +
                                    "\" is not YYYY-MM-DDTHH:MM:SS[.fffffff] with Z or an offset +HH:MM");
    }
    return *milliseconds;
}

// The querier is held by value, so this handle lives until the call returns and keeps the defects
// behind the raw pointers alive while the other overload reads them.
std::string cfxUnitsInspected(PCBPanelResultQuerier querier, const CfxUnitsInspectedOptions& options, int indent)
{
    return cfxUnitsInspected(querier.getAllDefectBasicInfos(), options, indent);
}

// Checks the options first, then builds the message from the inside out: defects, inspection,
// unit, body, envelope. Each finished part is moved into the next. The json type keeps insertion
// order, so the order of the assignments is the order of the members in the output. The pointers
// must stay valid for the whole call.
std::string cfxUnitsInspected(const std::vector<const PCBDefectBase*>& defects, const CfxUnitsInspectedOptions& options,
                              int indent)
{
    requireUtf8(options.boardId, "board id");
    requireUtf8(options.barcode, "barcode");
    requireUtf8(options.recipeName, "recipe name");
    requireUtf8(options.recipeRevision, "recipe revision");
    requireUtf8(options.source, "source");
    requireUtf8(options.target, "target");
    const std::string timeStamp = options.timeStamp.empty() ? cfxTimeStampNow() : options.timeStamp;
    // Called only for its exception; the milliseconds are dropped and the caller's stamp goes into
    // the envelope as given. Its format admits only ASCII, so it needs no UTF-8 check.
    cfxTimeStampMilliseconds(timeStamp);
    const Uuid uniqueId =
        options.uniqueId.empty() ? corvane::cfx::randomUuid() : uuidOption(options.uniqueId, "unique id");
    // Without an id from the caller, the transaction id is derived from the unique id, so fixing
    // the unique id fixes this one too.
    const Uuid transactionId = options.transactionId.empty() ? corvane::cfx::nameUuid(uniqueId, "transaction")
                                                             : uuidOption(options.transactionId, "transaction id");

    // Used for both the inspection and the unit, so the two cannot disagree. An empty list means
    // the panel passed.
    const char* result = defects.empty() ? "Passed" : "Failed";

    // CFX.Structures.Inspection: the querier's final defects.
    Json found = Json::array();
    // A null pointer is reported by its position counted from 1. With no defects, found stays an
    // empty array and is written as [], not null.
    for (std::size_t k = 0; k < defects.size(); ++k) {
        if (defects[k] == nullptr) throw std::invalid_argument("defect " + std::to_string(k + 1) + " is null");
        found.push_back(defect(*defects[k], k + 1, uniqueId));
    }
    Json inspection;
    inspection["UniqueIdentifier"] = corvane::cfx::formatUuid(corvane::cfx::nameUuid(uniqueId, "inspection"));
    inspection["InspectionName"] = "PANEL_DEFECTS";
    inspection["InspectionStartTime"] = nullptr;
    inspection["InspectionEndTime"] = nullptr;
    inspection["TestProcedure"] = nullptr;
    inspection["Comments"] = nullptr;
    inspection["Result"] = result;
    inspection["Verification"] = "NotVerifiedYet";
    inspection["Error"] = nullptr;
    inspection["DefectsFound"] = std::move(found);
    inspection["Symptoms"] = nullptr;
    inspection["Measurements"] = Json::array();

    // CFX.Structures.InspectedUnit: the panel as one unit.
    Json unit;
    // Falls back from barcode to board id, and to null when both are empty. PrimaryIdentifier
    // below has no such fallback and is null without a barcode.
    unit["UnitIdentifier"] = text(options.barcode.empty() ? options.boardId : options.barcode);
    unit["UnitPositionNumber"] = 1;
    unit["OverallResult"] = result;
    unit["ActiveRecipeName"] = text(options.recipeName);
    unit["ActiveRecipeRevision"] = text(options.recipeRevision);
    unit["Inspections"] = Json::array({std::move(inspection)});
    unit["Verification"] = "NotVerifiedYet";

    // CFX.Production.TestAndInspection.UnitsInspected, with the "$type" that
    // the envelope's MessageBody carries (TypeNameHandling.Auto, simple
    // assembly name).
    Json body;
    // Set first so that it leads the body: Newtonsoft.Json by default expects "$type" ahead of the
    // other members when it reads an object.
    body["$type"] = std::string(kCfxUnitsInspected) + ", CFX";
    body["PrimaryIdentifier"] = text(options.barcode);
    body["HermesIdentifier"] = nullptr;
    body["TransactionId"] = corvane::cfx::formatUuid(transactionId);
    body["InspectionMethod"] = "AOI";
    body["SamplingInformation"] = Json{{"SamplingMethod", "NoSampling"}, {"LotSize", nullptr}, {"SampleSize", nullptr}};
    body["Inspector"] = nullptr;  // the operator of the equipment is not known here
    body["RecipeName"] = text(options.recipeName);
    body["RecipeRevision"] = text(options.recipeRevision);
    body["InspectedUnits"] = Json::array({std::move(unit)});

    // CFX.CFXEnvelope.
    Json envelope;
    envelope["MessageName"] = kCfxUnitsInspected;
    envelope["Version"] = kCfxVersion;
    envelope["TimeStamp"] = timeStamp;
    // Written from the parsed bytes, the same ones that served as namespace for the transaction,
    // inspection and defect ids.
    envelope["UniqueID"] = corvane::cfx::formatUuid(uniqueId);
    envelope["Source"] = text(options.source);
    envelope["Target"] = text(options.target);
    envelope["RequestID"] = nullptr;
    envelope["MessageBody"] = std::move(body);
    // A negative indent gives one compact line; zero or more gives line breaks with that many
    // spaces per level.
    return envelope.dump(indent);
}
