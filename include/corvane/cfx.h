// Corvane CFX: the IPC-CFX message of a board's final defects.
//
// An AOI reports an inspected board to the line as the CFX message
// "CFX.Production.TestAndInspection.UnitsInspected" in its envelope. This
// library builds that message, as JSON text, from a PCBPanelResultQuerier in
// the host's process; sending it (over AMQP 1.0, CFX's transport) is left to
// the host. Field names, their order and the forms of their values are those
// of the open CFX SDK's classes (CFX 2.0; see cfx/README.md).
//
// Link Corvane::cfx (a static library on top of Corvane::corvane).
#ifndef CORVANE_CFX_H
#define CORVANE_CFX_H

#include "corvane/collect.h"

#include <cstdint>
#include <string>
#include <vector>

// The envelope's MessageName and Version.
constexpr const char* kCfxUnitsInspected = "CFX.Production.TestAndInspection.UnitsInspected";
constexpr const char* kCfxVersion = "2.0";

// What the message says beyond the defects. Texts must be UTF-8; an empty
// text is written as null.
struct CfxUnitsInspectedOptions {
    std::string boardId;         // the board's own key: UnitIdentifier when there is no barcode
    std::string barcode;         // PrimaryIdentifier and UnitIdentifier
    std::string recipeName;      // RecipeName, and the unit's ActiveRecipeName
    std::string recipeRevision;  // RecipeRevision, and the unit's ActiveRecipeRevision
    std::string source;          // the envelope's Source: the CFX handle of the publisher
    std::string target;          // the envelope's Target
    // The envelope's TimeStamp, "YYYY-MM-DDTHH:MM:SS[.fffffff](Z|+HH:MM|-HH:MM)";
    // empty: the current time in UTC.
    std::string timeStamp;
    // The envelope's UniqueID, a UUID; empty: a new random one. The
    // TransactionId (when not given) and the UniqueIdentifier of the
    // inspection and of each defect are derived from it (name-based UUIDs),
    // so a given UniqueID makes the whole message reproducible.
    std::string uniqueId;
    std::string transactionId;  // the TransactionId, a UUID; empty: derived from the UniqueID
};

// The UnitsInspected message of the querier's final defects in its envelope,
// as JSON: compact for indent < 0, else indented by that many spaces. The
// panel is one inspected unit (position 1) with one inspection; each final
// defect is a DefectsFound entry in the querier's order: DefectCode its type
// code, DefectCategory the name of its DefectTypeName, RegionOfInterest its
// rect (common frame) as a closed outline, Priority its 1-based position.
// A querier that collected nothing (no result with a source, results of
// different unit layouts) has no defect either, and its message reads
// "Passed": a host that knows its results were unusable should not send it.
// Throws std::invalid_argument naming the option for a malformed time stamp
// or UUID and for a text that is not UTF-8.
std::string cfxUnitsInspected(PCBPanelResultQuerier querier, const CfxUnitsInspectedOptions& options,
                              int indent = -1);
// The same from the final defects in the querier's order, as
// getAllDefectBasicInfos hands them out.
std::string cfxUnitsInspected(const std::vector<const PCBDefectBase*>& defects,
                              const CfxUnitsInspectedOptions& options, int indent = -1);

// The name of a DefectTypeName value ("DefectCategory3"); "DefectUncategorized"
// for values outside 0..10.
const char* cfxDefectCategoryName(DefectTypeName category);

// A new random (version 4) UUID, lowercase.
std::string cfxNewUniqueId();

// The current time in UTC as a CFX time stamp: "2024-05-01T08:15:30.1234567Z"
// (trailing zeros of the fraction dropped).
std::string cfxTimeStampNow();

// Milliseconds since 1970-01-01T00:00:00Z of a time stamp in the form of
// CfxUnitsInspectedOptions::timeStamp; throws std::invalid_argument when the
// text has another form.
std::int64_t cfxTimeStampMilliseconds(const std::string& timeStamp);

#endif  // CORVANE_CFX_H
