// The records library: encoding, decoding and checking of every record kind,
// run by the record descriptions the collectors decode with and by the
// collectors' own rules. It links only the foundation.
#include "corvane/records.h"

#include "classify/classify_records.h"
#include "learn/learn_records.h"
#include "query/collection_rules.h"
#include "query/defect_records.h"

#include <algorithm>
#include <string>
#include <utility>

namespace corvane {
namespace records {

namespace {

// The byte view is a named local because it has to live until the reader is done. The rules of
// check are not run here, so a decoded record may still hold parts that the collectors leave out.
template <class Record>
Record decoded(const cv::Mat& matrix)
{
    const RecordMatrixBytes bytes(matrix);
    ByteReader reader = bytes.reader();
    Record record;
    decodeRecord(reader, record);
    return record;
}

// Throws EncodeError for the first refused issue; hands the others to
// dropped.
void settle(std::vector<Issue> issues, std::vector<Issue>* dropped)
{
    // The whole list is searched for a refusal before anything is handed over, so dropped is
    // unchanged when this throws. The message is the reason, followed by the detail in brackets if
    // there is one.
    for (const Issue& issue : issues) {
        if (issue.refused) {
            throw EncodeError(issue.field, issue.reason + (issue.detail.empty() ? "" : " (" + issue.detail + ")"));
        }
    }
    // Appends, so one list can gather the issues of several records. With a null dropped the
    // issues are discarded silently.
    if (dropped) dropped->insert(dropped->end(), issues.begin(), issues.end());
}

// Builds a field path for an issue: unitsA and 2 give unitsA[2], counted from 0.
std::string indexed(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

std::string defectCount(std::size_t n) { return std::to_string(n) + (n == 1 ? " defect" : " defects"); }

// The closing words of a detail: 1 gives "its 1 defect is not collected", 3 gives "its 3 defects
// are not collected".
std::string lost(std::size_t defects)
{
    return "its " + defectCount(defects) + (defects == 1 ? " is" : " are") + " not collected";
}

// Issues of the defects of a list that are collected: type codes without a
// bucket.
template <class Defect>
void checkTypes(const std::vector<Defect>& defects, const std::string& path, std::vector<Issue>& issues)
{
    for (std::size_t k = 0; k < defects.size(); ++k) {
        if (hasBucket(defects[k].type)) continue;
        // Only this one defect is lost, so the issue is no refusal, its count is 1 and the rest of
        // the list is still checked.
        issues.push_back({false, indexed(path, k) + ".type", rule::kTypeOutside,
                          "type is " + std::to_string(defects[k].type) + "; the defect is not collected", 1});
    }
}

// The units of one kind: which of them fill a slot, and what the querier
// leaves out of them, in unit order.
template <class Unit>
void checkUnits(std::vector<Unit>& units, std::uint64_t unitCount, const char* label, const char* countLabel,
                std::vector<Issue>& issues)
{
    // Turns a reference back into its position by pointer distance. This holds only for elements
    // of units itself, so units must not be resized while slots points into it.
    const auto at = [&units](const Unit& unit) { return static_cast<std::size_t>(&unit - units.data()); };
    // Per unit, the issue that keeps it out of the table, if any.
    std::vector<Issue> out(units.size());
    SlotList<Unit> slots;
    addPresentUnits(slots, units, unitCount, [&](Unit& unit) {
        const std::size_t n = defectsIn(unit);
        // Recorded even when the unit has no defects, unlike a repeated slot below. It goes to out
        // rather than straight to issues, so that the last loop can report everything in unit
        // order.
        out[at(unit)] = {false, indexed(label, at(unit)) + ".header.index", rule::kUnitOutsideSlots,
                         "index " + std::to_string(unit.header.index) + ", " + countLabel + " " +
                             std::to_string(unitCount) + "; " + lost(n),
                         n};
    });
    // A unit that is in slots but not among the filled ones has lost its slot to another unit. If
    // units 0 and 2 give the same slot and filledSlots returns one of them, the other stays false
    // here.
    std::vector<bool> taken(units.size(), false);
    for (Unit* unit : filledSlots(slots)) taken[at(*unit)] = true;
    for (const auto& slot : slots) {
        const std::size_t k = at(*slot.second);
        if (taken[k]) continue;
        const std::size_t n = defectsIn(*slot.second);
        // A repeated unit without defects loses nothing, so it is not reported.
        if (n == 0) continue;
        out[k] = {false, indexed(label, k) + ".header.index", rule::kSlotGivenAgain,
                  "slot " + std::to_string(slot.first) + "; " + lost(n), n};
    }
    for (std::size_t k = 0; k < units.size(); ++k) {
        Unit& unit = units[k];
        const std::string path = indexed(label, k);
        // A unit that is not present matters only if it carries defects. Its type codes are not
        // checked, since all its defects are already counted as lost.
        if (!unit.header.isPresent()) {
            const std::size_t n = defectsIn(unit);
            if (n != 0) {
                issues.push_back({false, path + ".header.present", rule::kUnitNotPresent, "present is 0; " + lost(n), n});
            }
            continue;
        }
        // An empty field means that nothing keeps the unit out. A unit with an issue ends here,
        // because checking its lists as well would count the same defects twice.
        if (!out[k].field.empty()) {
            issues.push_back(std::move(out[k]));
            continue;
        }
        forEachDefectList(unit, [&](auto& defects, const char* list, std::size_t group, bool collected) {
            // A list outside any group is named directly under its unit, as unitsA[0] plus the
            // list name; one in group 1 goes under unitsA[0].groups[1].
            const std::string listPath =
                (group == kNoGroup ? path : indexed(path + ".groups", group)) + "." + list;
            // An uncollected list is reported once with its full size and its type codes are
            // skipped, so no defect is counted twice.
            if (!collected) {
                if (!defects.empty()) {
                    issues.push_back({false, listPath, rule::kSecondBList, lost(defects.size()), defects.size()});
                }
                return;
            }
            checkTypes(defects, listPath, issues);
        });
    }
}

void checkUnitCount(std::uint64_t count, const char* label, std::vector<Issue>& issues)
{
    if (unitCountAllowed(count)) return;
    // The only issue here that is marked as refused: through settle it makes encode throw, while
    // all others let the record be encoded.
    issues.push_back({true, label, std::string(rule::kUnitSlotsOverLimit) + " of " + std::to_string(kMaxUnitSlots),
                      std::to_string(count) + " slots; the querier refuses the panel"});
}

// The compiler ties the type of body to that of result, but not to stage: the caller must pass a
// matching pair. The bodies not chosen keep their defaults.
template <class Result>
LearnRecord learnRecordOf(std::uint32_t stage, const CameraInfo& camera, const Result& result, Result LearnRecord::*body)
{
    LearnRecord record;
    record.stage = stage;
    record.camera = camera;
    record.*body = result;
    return record;
}

}  // namespace

// Classification.

std::vector<Issue> check(const ClassifyResult& record)
{
    std::vector<Issue> issues;
    if (record.resultState != kResultStateUsable) {
        const std::size_t n = record.productScores.size();
        std::string detail = "resultState is " + std::to_string(record.resultState) + ", only " +
                             std::to_string(kResultStateUsable) + " takes part";
        if (n != 0) detail += "; its " + std::to_string(n) + (n == 1 ? " product is" : " products are") + " not scored";
        // Not a refusal: the record can be encoded, though its products will not count. Their
        // number appears only in the text.
        issues.push_back({false, "resultState", kRuleStateNotUsable, detail});
    }
    return issues;
}

std::size_t encodedSize(const ClassifyResult& record) { return measure(record); }

cv::Mat encode(const ClassifyResult& record, std::vector<Issue>* dropped)
{
    // No classification issue is a refusal, so settle never throws here and only passes the issues
    // on.
    settle(check(record), dropped);
    return recordMatrix(record);
}

ClassifyResult decodeClassifyResult(const cv::Mat& matrix) { return decoded<ClassifyResult>(matrix); }

// Defects.

std::vector<Issue> check(const PanelDefectResult& record)
{
    std::vector<Issue> issues;
    // Only read: the rules walk records they may also collect.
    PanelDefectResult& r = const_cast<PanelDefectResult&>(record);
    // Without a source the whole record is lost, so one issue covers all its defects and the other
    // rules are skipped. That includes the slot limit: such a record is not refused even with a
    // unit count above it.
    if (!hasSource(r)) {
        const std::size_t n = defectsIn(r);
        issues.push_back({false, "sourceId", rule::kWithoutSource, "sourceId is 0; the result is dropped, " + lost(n), n});
        return issues;
    }
    checkUnitCount(r.unitCountA, "unitCountA", issues);
    checkUnitCount(r.unitCountB, "unitCountB", issues);
    checkUnitCount(r.unitCountC, "unitCountC", issues);
    // Only refused unit counts can be in the list at this point. Returning keeps checkUnits from
    // ever working with a count above the limit; the caller then sees one to three refusals and no
    // dropped defects.
    if (!issues.empty()) return issues;
    checkUnits(r.unitsA, r.unitCountA, "unitsA", "unitCountA", issues);
    checkUnits(r.unitsB, r.unitCountB, "unitsB", "unitCountB", issues);
    checkUnits(r.unitsC, r.unitCountC, "unitsC", "unitCountC", issues);
    checkTypes(r.panelDefects, "panelDefects", issues);
    return issues;
}

// The rules are not run for a size, so a result here does not mean that encode will accept the
// record.
std::size_t encodedSize(const PanelDefectResult& record) { return measure(record); }

cv::Mat encode(const PanelDefectResult& record, std::vector<Issue>* dropped)
{
    // Comes before the matrix is built, so a refused record yields no bytes.
    settle(check(record), dropped);
    return recordMatrix(record);
}

PanelDefectResult decodePanelDefectResult(const cv::Mat& matrix) { return decoded<PanelDefectResult>(matrix); }

// Learning.

std::vector<Issue> check(const LearnRecord& record)
{
    std::vector<Issue> issues;
    if (record.stage != kStageOne && record.stage != kStageTwo && record.stage != kStageThree) {
        // Not a refusal either: a record with stage 9 is still encoded, and the caller learns of
        // it only through dropped.
        issues.push_back({false, "stage", kRuleNoStage,
                          "stage is " + std::to_string(record.stage) +
                              "; the record has no body, and a collector given it collects no stage"});
    }
    return issues;
}

std::size_t encodedSize(const LearnRecord& record) { return measure(record); }

cv::Mat encode(const LearnRecord& record, std::vector<Issue>* dropped)
{
    settle(check(record), dropped);
    return recordMatrix(record);
}

cv::Mat encode(const CameraInfo& camera, const StageOneResult& result)
{
    // The constant and the member pointer must name the same stage, or the filled body would not
    // be the one the stage announces. As the stage is a known one, check finds nothing and no
    // dropped list is needed.
    return encode(learnRecordOf(kStageOne, camera, result, &LearnRecord::stageOne));
}

cv::Mat encode(const CameraInfo& camera, const StageTwoResult& result)
{
    return encode(learnRecordOf(kStageTwo, camera, result, &LearnRecord::stageTwo));
}

cv::Mat encode(const CameraInfo& camera, const StageThreeResult& result)
{
    return encode(learnRecordOf(kStageThree, camera, result, &LearnRecord::stageThree));
}

LearnRecord decodeLearnRecord(const cv::Mat& matrix) { return decoded<LearnRecord>(matrix); }

// The classification answer.

std::size_t encodedSize(const PCBImageInfo& info) { return measure(info); }

// No check runs and no issues are handed back: this file has no rules for the answer.
cv::Mat encode(const PCBImageInfo& info) { return recordMatrix(info); }

PCBImageInfo decodePCBImageInfo(const cv::Mat& matrix) { return decoded<PCBImageInfo>(matrix); }

}  // namespace records
}  // namespace corvane
