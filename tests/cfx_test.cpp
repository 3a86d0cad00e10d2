// The UnitsInspected message of Corvane::cfx against the CFX SDK's classes:
// member names in their declaration order, value forms, and the identifiers
// derived from the UniqueID.
#include "corvane/cfx.h"
#include "devkit/panel_generator.h"
#include "support/panel_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;
using test::matricesOf;
using test::panelDefect;
using test::panelResult;

// The properties of the SDK's classes (CFX 2.0), as Newtonsoft.Json writes
// them: in declaration order, the body's "$type" first.
const std::vector<std::string> kEnvelope = {"MessageName", "Version", "TimeStamp", "UniqueID",
                                            "Source",      "Target",  "RequestID", "MessageBody"};
// The lists are compared whole, so a missing, extra or moved member fails. Members without a value
// belong in them too, as the message writes those as null instead of leaving them out.
const std::vector<std::string> kUnitsInspected = {"$type",          "PrimaryIdentifier", "HermesIdentifier",
                                                  "TransactionId",  "InspectionMethod",  "SamplingInformation",
                                                  "Inspector",      "RecipeName",        "RecipeRevision",
                                                  "InspectedUnits"};
const std::vector<std::string> kInspectedUnit = {"UnitIdentifier",       "UnitPositionNumber", "OverallResult",
                                                 "ActiveRecipeName",     "ActiveRecipeRevision", "Inspections",
                                                 "Verification"};
const std::vector<std::string> kInspection = {"UniqueIdentifier", "InspectionName", "InspectionStartTime",
                                              "InspectionEndTime", "TestProcedure", "Comments",
                                              "Result",           "Verification",   "Error",
                                              "DefectsFound",     "Symptoms",       "Measurements"};
const std::vector<std::string> kDefect = {"UniqueIdentifier",    "DefectCode",         "DefectCategory",
                                          "Description",         "Comments",           "ComponentOfInterest",
                                          "RegionOfInterest",    "DefectImages",       "Priority",
                                          "ConfidenceLevel",     "RelatedMeasurements", "RelatedSymptoms",
                                          "Verification",        "VerificationDetail"};
const std::vector<std::string> kRegion = {"StartPointX", "StartPointY", "RegionSegments"};

// Keys come out in document order because Json is the ordered variant of nlohmann's type. The
// plain one sorts its keys and would hide a wrong order.
std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Time and UniqueID are fixed because the rest of the message is then determined by the panel. The
// UUIDs expected in the tests are derived from this uniqueId and change with it. The barcode and
// the transaction id are left unset for the tests to fill in.
CfxUnitsInspectedOptions fixedOptions()
{
    CfxUnitsInspectedOptions options;
    options.boardId = "board07";
    options.recipeName = "P1";
    options.recipeRevision = "3";
    options.source = "Corvane.AOI.Line1";
    options.timeStamp = "2024-05-01T08:15:30.25Z";
    options.uniqueId = "00000000-0000-4000-8000-000000000000";
    return options;
}

TEST(CfxMessage, SampleBoardHasTheSdkMembersAndTheQueriersDefects)
{
    PCBPanelResultQuerier querier(devkit::panelRecordMatrices(devkit::samplePanel()));
    const std::vector<const PCBDefectBase*> defects = querier.getAllDefectBasicInfos();
    // Has to stop the test, because the first defect found is indexed further down.
    ASSERT_FALSE(defects.empty());
    CfxUnitsInspectedOptions options = fixedOptions();
    // The board id is set as well, so this also shows which of the two names the unit.
    options.barcode = "PCB-0001";
    const Json envelope = Json::parse(cfxUnitsInspected(querier, options));

    EXPECT_EQ(keysOf(envelope), kEnvelope);
    EXPECT_EQ(envelope["MessageName"], "CFX.Production.TestAndInspection.UnitsInspected");
    EXPECT_EQ(envelope["Version"], "2.0");
    EXPECT_EQ(envelope["TimeStamp"], "2024-05-01T08:15:30.25Z");
    EXPECT_EQ(envelope["UniqueID"], "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(envelope["Source"], "Corvane.AOI.Line1");
    // The member is present with a null value; the key comparison above already requires it to
    // exist.
    EXPECT_TRUE(envelope["Target"].is_null());
    EXPECT_TRUE(envelope["RequestID"].is_null());

    const Json& body = envelope["MessageBody"];
    EXPECT_EQ(keysOf(body), kUnitsInspected);
    EXPECT_EQ(body["$type"], "CFX.Production.TestAndInspection.UnitsInspected, CFX");
    EXPECT_EQ(body["PrimaryIdentifier"], "PCB-0001");
    // RFC 4122 name-based (SHA-1) UUIDs in the UniqueID's namespace, as
    // Python's uuid.uuid5 gives them.
    EXPECT_EQ(body["TransactionId"], "bbe454e3-73cb-5d9e-8e10-0c7d1e76a6a1");
    EXPECT_EQ(body["InspectionMethod"], "AOI");
    EXPECT_EQ(body["SamplingInformation"], Json::parse(R"({"SamplingMethod":"NoSampling","LotSize":null,"SampleSize":null})"));
    EXPECT_EQ(body["RecipeName"], "P1");
    EXPECT_EQ(body["RecipeRevision"], "3");
    // A const Json must not be indexed past its end, so a wrong size ends the test before the
    // element is taken.
    ASSERT_EQ(body["InspectedUnits"].size(), 1u);

    const Json& unit = body["InspectedUnits"][0];
    EXPECT_EQ(keysOf(unit), kInspectedUnit);
    EXPECT_EQ(unit["UnitIdentifier"], "PCB-0001");  // the barcode before the board id
    EXPECT_EQ(unit["UnitPositionNumber"], 1);
    EXPECT_EQ(unit["OverallResult"], "Failed");
    EXPECT_EQ(unit["ActiveRecipeName"], "P1");
    ASSERT_EQ(unit["Inspections"].size(), 1u);

    const Json& inspection = unit["Inspections"][0];
    EXPECT_EQ(keysOf(inspection), kInspection);
    EXPECT_EQ(inspection["UniqueIdentifier"], "4c88a330-5d9e-58f1-be65-4a37a982796e");
    EXPECT_EQ(inspection["Result"], "Failed");
    EXPECT_EQ(inspection["Measurements"], Json::array());
    const Json& found = inspection["DefectsFound"];
    // The loop below uses one index for both lists, so their sizes must agree first.
    ASSERT_EQ(found.size(), defects.size());

    std::set<std::string> ids;
    // Defects are paired by position, so the message has to keep the querier's order; the priority
    // is that position counted from 1.
    for (std::size_t k = 0; k < defects.size(); ++k) {
        const PCBDefectBase& d = *defects[k];
        const Json& defect = found[k];
        SCOPED_TRACE("position " + std::to_string(k + 1));
        EXPECT_EQ(keysOf(defect), kDefect);
        EXPECT_EQ(defect["DefectCode"], std::to_string(d.type));
        EXPECT_EQ(defect["DefectCategory"], cfxDefectCategoryName(PCBPanelResultQuerier::getDefectTypeName(&d)));
        EXPECT_EQ(defect["Priority"], k + 1);
        EXPECT_TRUE(defect["ConfidenceLevel"].is_null());
        EXPECT_EQ(defect["Verification"], "NotVerifiedYet");
        // Looks for a part of the sentence only, which leaves the rest of the wording free.
        EXPECT_NE(defect["Description"].get<std::string>().find("type " + std::to_string(d.type)), std::string::npos);
        // Collected in a set, so that two defects with the same identifier make it smaller than
        // the defect list, which is checked after the loop.
        ids.insert(defect["UniqueIdentifier"].get<std::string>());
        // The box as a closed outline from its top-left corner.
        const Json& region = defect["RegionOfInterest"];
        EXPECT_EQ(keysOf(region), kRegion);
        // The float is widened to double here, while the message holds its shortest decimal. The
        // two are equal for values such as 2.5 but not for 0.1f, so this comparison needs sample
        // coordinates that a short decimal gives exactly.
        EXPECT_EQ(region["StartPointX"].get<double>(), d.rect.x);
        EXPECT_EQ(region["StartPointY"].get<double>(), d.rect.y);
        // Added as floats, like the coordinates themselves; a sum in double could differ in its
        // last digits from the one expected in the message.
        const float right = d.rect.x + d.rect.width, bottom = d.rect.y + d.rect.height;
        // The start point is not repeated at the front of the list, and the last segment returns
        // to it. A box at (10, 20) of 5 x 4 gives (15, 20), (15, 24), (10, 24) and (10, 20).
        const std::pair<float, float> corners[] = {{right, d.rect.y}, {right, bottom}, {d.rect.x, bottom},
                                                   {d.rect.x, d.rect.y}};
        ASSERT_EQ(region["RegionSegments"].size(), 4u);
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(keysOf(region["RegionSegments"][c]), (std::vector<std::string>{"X", "Y"}));
            EXPECT_EQ(region["RegionSegments"][c]["X"].get<double>(), corners[c].first);
            EXPECT_EQ(region["RegionSegments"][c]["Y"].get<double>(), corners[c].second);
        }
    }
    // Pins one derived identifier to a literal, so a change in how the names are formed is noticed
    // even if the identifiers stay distinct.
    EXPECT_EQ(found[0]["UniqueIdentifier"], "2101b581-5313-5319-846d-65dc7bb44af2");
    EXPECT_EQ(ids.size(), defects.size());

    // The querier and its defects give the same message.
    EXPECT_EQ(cfxUnitsInspected(defects, options), cfxUnitsInspected(querier, options));
}

TEST(CfxMessage, GivenIdsAndTimeMakeTheMessageReproducible)
{
    PCBPanelResultQuerier querier(devkit::panelRecordMatrices(devkit::samplePanel()));
    CfxUnitsInspectedOptions options = fixedOptions();
    // The third argument is the indent; without it the message comes out on one line, as the
    // comparison with dump() below shows.
    const std::string first = cfxUnitsInspected(querier, options, 2);
    EXPECT_EQ(cfxUnitsInspected(querier, options, 2), first);
    EXPECT_EQ(Json::parse(first).dump(), cfxUnitsInspected(querier, options));  // indent changes only the layout

    // Another UniqueID: every derived identifier changes with it.
    options.uniqueId = "00000000-0000-4000-8000-000000000001";
    const Json other = Json::parse(cfxUnitsInspected(querier, options));
    const Json before = Json::parse(first);
    // No transaction id was given in the options, so this one is derived from the UniqueID like
    // the others.
    EXPECT_NE(other["MessageBody"]["TransactionId"], before["MessageBody"]["TransactionId"]);
    const Json& a = before["MessageBody"]["InspectedUnits"][0]["Inspections"][0];
    const Json& b = other["MessageBody"]["InspectedUnits"][0]["Inspections"][0];
    EXPECT_NE(a["UniqueIdentifier"], b["UniqueIdentifier"]);
    // Both messages come from the same querier, so the defects at the same position correspond.
    for (std::size_t k = 0; k < a["DefectsFound"].size(); ++k) {
        EXPECT_NE(a["DefectsFound"][k]["UniqueIdentifier"], b["DefectsFound"][k]["UniqueIdentifier"]);
    }

    // Given nothing: a new random version-4 UniqueID and the current time.
    const Json fresh = Json::parse(cfxUnitsInspected(querier, {}));
    const std::string id = fresh["UniqueID"];
    EXPECT_EQ(id.size(), 36u);
    // Index 14 is the version digit: it follows 8 hex digits, a dash, 4 more digits and a second
    // dash.
    EXPECT_EQ(id[14], '4');
    // A second call with the same empty options has to draw a new id.
    EXPECT_NE(Json::parse(cfxUnitsInspected(querier, {}))["UniqueID"], id);
    EXPECT_TRUE(fresh["Source"].is_null());
    EXPECT_TRUE(fresh["MessageBody"]["PrimaryIdentifier"].is_null());
    EXPECT_TRUE(fresh["MessageBody"]["InspectedUnits"][0]["UnitIdentifier"].is_null());
}

TEST(CfxMessage, BoardWithoutDefectsPasses)
{
    PanelDefectResult result = panelResult(1);
    PCBPanelResultQuerier querier(matricesOf({result}));
    const Json unit = Json::parse(cfxUnitsInspected(querier, fixedOptions()))["MessageBody"]["InspectedUnits"][0];
    // Without a barcode the unit falls back to the board id.
    EXPECT_EQ(unit["UnitIdentifier"], "board07");
    EXPECT_EQ(unit["OverallResult"], "Passed");
    EXPECT_EQ(unit["Inspections"][0]["Result"], "Passed");
    // No defects are written as an empty array, not as null.
    EXPECT_EQ(unit["Inspections"][0]["DefectsFound"], Json::array());
}

// Coordinates as Newtonsoft writes doubles: the float's shortest decimal,
// non-finite values as strings.
TEST(CfxMessage, CoordinatesKeepTheirFloatValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PanelDefectResult result = panelResult(1);
    // The first box tests rounding: its right edge is 0.1f + 3.0f, which must print as 3.1. The
    // second carries its non-finite values on into the centre given in the description.
    result.panelDefects = {panelDefect(20, {0.1f, 1e30f, 3.0f, 2.5f}), panelDefect(3, {nan, -inf, 1, 1})};
    PCBPanelResultQuerier querier(matricesOf({result}));
    const std::string text = cfxUnitsInspected(querier, fixedOptions());
    // The raw text is searched because parsing would hide the form of the number. Widened to
    // double, 0.1f would print as 0.10000000149011612.
    EXPECT_NE(text.find(R"("StartPointX":0.1,"StartPointY":1e+30)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"X":3.1,"Y":1e+30})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("StartPointX":"NaN","StartPointY":"-Infinity")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"x(: type 3 (DefectCategory1), centre (NaN, -Infinity)")x"),
              std::string::npos)
        << text;
}

TEST(CfxMessage, MalformedOptionsAreRefusedByName)
{
    PCBPanelResultQuerier querier(matricesOf({panelResult(1)}));
    // The setter is a plain function pointer, so the lambdas below cannot capture. The last member
    // is the text that the exception has to contain to tell the user which option was refused.
    struct Case {
        const char* name;
        void (*set)(CfxUnitsInspectedOptions&);
        const char* named;
    };
    // Several cases sit just past a limit: seven fraction digits are read in the time stamp test
    // below while eight are refused here, and 29 February is accepted there for 2024 but refused
    // here for 2023. The text cases cover different ways of breaking UTF-8: a lone Latin-1 byte,
    // an encoded surrogate, an overlong form and a sequence cut short.
    const Case cases[] = {
        {"month 13", [](CfxUnitsInspectedOptions& o) { o.timeStamp = "2024-13-01T00:00:00Z"; }, "time stamp"},
        {"30 February", [](CfxUnitsInspectedOptions& o) { o.timeStamp = "2024-02-30T00:00:00Z"; }, "time stamp"},
        {"29 February 2023", [](CfxUnitsInspectedOptions& o) { o.timeStamp = "2023-02-29T00:00:00Z"; }, "time stamp"},
        {"no zone", [](CfxUnitsInspectedOptions& o) { o.timeStamp = "2024-05-01T08:00:00"; }, "time stamp"},
        {"space", [](CfxUnitsInspectedOptions& o) { o.timeStamp = "2024-05-01 08:00:00Z"; }, "time stamp"},
        {"8 fraction digits", [](CfxUnitsInspectedOptions& o) { o.timeStamp = "2024-05-01T08:00:00.12345678Z"; },
         "time stamp"},
        {"offset 24 h", [](CfxUnitsInspectedOptions& o) { o.timeStamp = "2024-05-01T08:00:00+24:00"; }, "time stamp"},
        {"short UUID", [](CfxUnitsInspectedOptions& o) { o.uniqueId = "00000000-0000-4000-8000-00000000000"; },
         "unique id"},
        {"UUID without dashes", [](CfxUnitsInspectedOptions& o) { o.uniqueId = "00000000000040008000000000000000"; },
         "unique id"},
        {"transaction id", [](CfxUnitsInspectedOptions& o) { o.transactionId = "not-a-uuid"; }, "transaction id"},
        {"Latin-1 barcode", [](CfxUnitsInspectedOptions& o) { o.barcode = "PCB\xe9"; }, "barcode"},
        {"surrogate in source", [](CfxUnitsInspectedOptions& o) { o.source = "\xed\xa0\x80"; }, "source"},
        {"overlong board id", [](CfxUnitsInspectedOptions& o) { o.boardId = "\xc0\xaf"; }, "board id"},
        {"cut recipe", [](CfxUnitsInspectedOptions& o) { o.recipeName = "P\xe6\xbf"; }, "recipe name"},
    };
    for (const Case& c : cases) {
        // Each case starts from valid options and spoils one of them, so the name in the message
        // can only refer to that one.
        CfxUnitsInspectedOptions options = fixedOptions();
        c.set(options);
        try {
            cfxUnitsInspected(querier, options);
            // Reached when nothing was thrown. It records the failure without leaving the test, so
            // the remaining cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // UTF-8 texts pass as they are; upper-case UUIDs are written in lower case.
    CfxUnitsInspectedOptions options = fixedOptions();
    options.barcode = "板-1 \xf0\x9f\x94\xa7";
    options.uniqueId = "ABCDEF00-0000-4000-8000-00000000000A";
    const std::string text = cfxUnitsInspected(querier, options);
    EXPECT_NE(text.find("\"PrimaryIdentifier\":\"板-1 \xf0\x9f\x94\xa7\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"UniqueID\":\"abcdef00-0000-4000-8000-00000000000a\""), std::string::npos) << text;
}

TEST(CfxMessage, TimeStampsReadAndWritten)
{
    // The three forms of 1714551330500 name the same instant: 10:15:30.5 at +02:00 and 23:45:30.5
    // of the day before at -08:30 are both 08:15:30.5 UTC. Digits below a millisecond are cut off
    // and not rounded, so .0019999 gives 1, and times before 1970 are negative.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00.0019999Z", 1},
        {"2024-05-01T10:15:30.5+02:00", 1714551330500},
        {"2024-05-01T08:15:30.5Z", 1714551330500},
        {"2024-04-30T23:45:30.5-08:30", 1714551330500},
        {"2024-02-29T12:00:00Z", 1709208000000},
        {"1969-12-31T23:59:59Z", -1000},
    };
    for (const auto& [text, milliseconds] : cases) EXPECT_EQ(cfxTimeStampMilliseconds(text), milliseconds) << text;

    const std::string now = cfxTimeStampNow();
    // Twenty characters are the shortest form, a date and time without a fraction and with the
    // closing Z. The lines below index from the end and rely on this.
    ASSERT_GE(now.size(), 20u);
    EXPECT_EQ(now.back(), 'Z');
    if (now.find('.') != std::string::npos) {
        EXPECT_NE(now[now.size() - 2], '0') << now;  // no trailing zeros in the fraction
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // The clock is read a second time here, so the two values differ a little; five seconds leave
    // room for a slow machine.
    EXPECT_LE(std::llabs(cfxTimeStampMilliseconds(now) - ms), 5000) << now;
}

TEST(CfxMessage, CategoryNamesOfEveryValue)
{
    // EXPECT_STREQ compares the characters. With two C strings EXPECT_EQ would compare the
    // pointers, which is why it is used in the loop only against a std::string.
    EXPECT_STREQ(cfxDefectCategoryName(DefectUncategorized), "DefectUncategorized");
    for (int c = 1; c <= 10; ++c) {
        EXPECT_EQ(cfxDefectCategoryName(static_cast<DefectTypeName>(c)), "DefectCategory" + std::to_string(c));
    }
    // One step outside the range on either side: values without a name of their own fall back to
    // the uncategorized one.
    EXPECT_STREQ(cfxDefectCategoryName(static_cast<DefectTypeName>(-1)), "DefectUncategorized");
    EXPECT_STREQ(cfxDefectCategoryName(static_cast<DefectTypeName>(11)), "DefectUncategorized");
}

}  // namespace
}  // namespace corvane
