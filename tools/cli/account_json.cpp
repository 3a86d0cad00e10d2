/*
 * Turns a panel's account into one JSON object, with enums spelled as text keys and counts and
 * flags copied as they stand.
 */
#include "account_json.h"

namespace corvane::cli {

namespace {

// A value that matches no case comes out as an empty string.
const char* outcomeKey(PanelOutcome outcome)
{
    switch (outcome) {
    case PanelOutcome::Collected: return "collected";
    case PanelOutcome::NoInput: return "noInput";
    case PanelOutcome::NoSourcedResult: return "noSourcedResult";
    case PanelOutcome::LayoutDiffers: return "layoutDiffers";
    }
    return "";
}

// The two dropping fates borrow dropKey's text, so a result's fate reads the same as its counter's
// key under "dropped".
const char* fateKey(ResultFate fate)
{
    switch (fate) {
    case ResultFate::Kept: return "kept";
    case ResultFate::WithoutSource: return dropKey(Drop::WithoutSource);
    case ResultFate::LayoutDiffers: return dropKey(Drop::UnitCountsDiffer);
    }
    return "";
}

}  // namespace

Json accountJson(const PanelAccount& account)
{
    // Made an array up front, so a panel without results gives [] and not null.
    Json results = Json::array();
    for (const AccountResult& r : account.results) {
        results.push_back(
            {{"input", r.input}, {"sourceId", r.sourceId}, {"defects", r.defects}, {"fate", fateKey(r.fate)}});
    }
    Json dropped = Json::object();
    // Needs Drop's values to run from 0 in step with account.dropped; reasons with a zero count
    // are written too.
    for (std::size_t k = 0; k < kDropKinds; ++k) dropped[dropKey(static_cast<Drop>(k))] = account.dropped[k];
    Json skipped = Json::array();
    for (const UnitWithoutSlot& u : account.unitsWithoutSlot) {
        // The kind goes in as a one-character string, since a bare char would be stored as a
        // number, 'A' as 65.
        skipped.push_back({{"input", u.result},
                           {"kind", std::string(1, u.kind)},
                           {"index", u.index},
                           {"unitCount", u.unitCount}});
    }
    return {{"outcome", outcomeKey(account.outcome)},
            {"inputs", account.inputs},
            {"emptyInputs", account.emptyInputs},
            {"results", results},
            {"reported", account.reported},
            {"dropped", dropped},
            {"collected", account.collected},
            {"final", account.finals},
            {"mergeType", account.mergeType},
            {"distanceMergeRan", account.ranNear},
            {"suppressionRan", account.ranSuppression},
            {"priorityListError", account.priorityListError},
            {"unitsWithoutSlot", skipped}};
}

}  // namespace corvane::cli
