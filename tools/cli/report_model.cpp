/*
 * Turns the record files of a board into the structures a report is drawn from. boardFilesIn finds
 * the files by kind, and boardReport passes each kind to classifyReport, panelReport or
 * learnReport. Each of these first reads and checks its files through readChecked, then hands the
 * records to a collector or querier and copies out what the report shows. Exceptions caught on the
 * way become an error text and a Problem in that one report, so the other kinds are still
 * reported. boardFlagged later reads those errors and outcomes to decide whether the board needs
 * attention.
 */
#include "report_model.h"

#include "records_io.h"

#include "learn/learn_collector.h"
#include "learnio/stage_json.h"
#include "query/querier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

// A kind's folder of a board: its files in the tool's one order; none when
// it is missing.
std::vector<std::string> sortedFiles(const fs::path& folder)
{
    // The error code is not passed on; callers see just the list and treat an empty one as a
    // missing kind.
    std::error_code error;
    return filesInFolder(folder.string(), error);
}

// Runs the devkit reader and the per-file decode check; a failure becomes
// the report's error.
template <class Decode>
bool readChecked(const std::vector<std::string>& files, std::vector<cv::Mat>& inputs, std::string& error,
                 Problem& failure, Decode decode)
{
    try {
        // The caller's inputs are filled before any record is checked, so decode may rely on them,
        // and they can stay filled when the check fails.
        inputs = readRecordFiles(files);
        checkEachRecord(files, inputs, decode);
        return true;
    } catch (const FileError& e) {
        // A FileError brings its own Problem, which is kept as it is; other exceptions offer just
        // their text, from which a Problem is built.
        error = e.what();
        failure = e.problem;
    } catch (const std::exception& e) {
        error = e.what();
        failure = Problem{{}, error};
    }
    return false;
}

// Where the account places a defect of a kept result.
DefectOrigin originOf(const PanelAccount& account, const DefectRef& ref)
{
    const DefectPlace place = account.place(ref);
    // Without a unit kind the index is set to 0, whatever the account holds there.
    return {place.sourceId, place.unitKind, place.unitKind != 0 ? place.unitIndex : 0};
}

// The querier's account as the page shows it: every input defect, what was
// dropped by reason, the collected defects as they were before merging, and
// the final ones in the querier's order.
void fillPanel(const PCBPanelResultQuerierImpl& querier, PanelReport& report)
{
    const PanelAccount& account = querier.account;
    report.inputCount = account.reported;
    report.outcome = account.outcome;
    report.resultsWithoutSource = account.resultsWith(ResultFate::WithoutSource);
    // Reasons that dropped nothing are left out; the rest keep the order of the Drop values.
    for (std::size_t k = 0; k < kDropKinds; ++k) {
        if (account.dropped[k] > 0) report.dropped.push_back({dropWords(static_cast<Drop>(k)), account.dropped[k]});
    }
    for (const CollectedDefect& d : account.collectedDefects) report.collected.push_back({d.before, originOf(account, d.ref)});
    // The index k addresses both the final defect and its lineage. A defect merged from several
    // takes its origin from the first entry of its lineage, which therefore must not be empty.
    for (std::size_t k = 0; k < querier.defects.size(); ++k) {
        report.finals.push_back({*querier.defects[k], originOf(account, *account.lineageBegin(k))});
    }
}

// A leaf of a stage document as the table shows it.
std::string leafText(const nlohmann::json& value)
{
    if (value.is_null()) return "null";
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    // Integers keep all their digits; just the floating-point values below are shortened.
    if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Non-finite values are named here because the JSON library's dump would write them as
        // null.
        if (std::isnan(v)) return "NaN";
        if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
        char text[32];
        // fillStage compares these texts, not the numbers, so values that agree in seven
        // significant digits count as equal: 0.12345678 and 0.12345679 both read 0.1234568.
        std::snprintf(text, sizeof text, "%.7g", v);
        return text;
    }
    if (value.is_string()) return value.get<std::string>();
    // What is left is an array of plain values from flatten, shown as "[1, 2, 3]", or "[]" when
    // empty.
    std::string list = "[";
    for (std::size_t i = 0; i < value.size(); ++i) list += (i ? ", " : "") + leafText(value[i]);
    return list + "]";
}

// The leaves of a document by path ("etchSize.local"); arrays of plain
// values stay one leaf, objects inside arrays are walked by index.
void flatten(const nlohmann::json& doc, const std::string& prefix, std::vector<std::pair<std::string, std::string>>& out)
{
    // none_of holds for an empty array, so that one counts as plain and still gets a leaf, while
    // an empty object adds none.
    const bool plainArray = doc.is_array() && std::none_of(doc.begin(), doc.end(), [](const nlohmann::json& v) {
                                return v.is_object() || v.is_array();
                            });
    if (doc.is_object()) {
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            // The dot is left out at the top level. {"a": {"b": [{"c": 1}]}} gives the single path
            // "a.b[0].c" with the text "1".
            flatten(it.value(), prefix.empty() ? it.key() : prefix + "." + it.key(), out);
        }
    } else if (doc.is_array() && !plainArray) {
        for (std::size_t i = 0; i < doc.size(); ++i) flatten(doc[i], prefix + "[" + std::to_string(i) + "]", out);
    } else {
        out.emplace_back(prefix, leafText(doc));
    }
}

// Reads row by row, so a histogram stored as one row or as one column gives the same list. A
// matrix that is empty, not 32-bit float or not single-channel gives no bins.
std::vector<float> histogramBins(const cv::Mat& hist)
{
    std::vector<float> bins;
    if (hist.empty() || hist.depth() != CV_32F || hist.channels() != 1) return bins;
    for (int r = 0; r < hist.rows; ++r) {
        for (int c = 0; c < hist.cols; ++c) bins.push_back(hist.at<float>(r, c));
    }
    return bins;
}

// One overload per result type lets the fillStage template serialise whichever stage it is given.
bool stageDoc(const StageOneResult& r, nlohmann::json& doc) { return stageOneToJson(r, doc); }
bool stageDoc(const StageTwoResult& r, nlohmann::json& doc) { return stageTwoToJson(r, doc); }
bool stageDoc(const StageThreeResult& r, nlohmann::json& doc) { return stageThreeToJson(r, doc); }

// Picks the part of a record that matches a result type. The general template has no body, so just
// the three specialisations below can be used.
template <class Result>
const Result& stageOf(const LearnRecord& record);
template <>
const StageOneResult& stageOf(const LearnRecord& record) { return record.stageOne; }
template <>
const StageTwoResult& stageOf(const LearnRecord& record) { return record.stageTwo; }
template <>
const StageThreeResult& stageOf(const LearnRecord& record) { return record.stageThree; }

// The table of a collected stage: every key of the collected documents, a
// cell per camera, marked where the collector changed the camera's own
// value (copied when it now equals the reference camera's).
template <class Result>
void fillStage(LearnReport& report, const std::vector<CameraInfo>& cameras, const std::vector<Result>& results,
               const std::vector<LearnRecord>& records)
{
    // cameras and results run in parallel: entry i of both is the same camera. report.reference
    // has to be set before the call, since the marks at the end depend on it.
    report.cameras = cameras;
    std::vector<std::vector<std::pair<std::string, std::string>>> collected(results.size()), own(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        nlohmann::json doc;
        stageDoc(results[i], doc);
        flatten(doc, "", collected[i]);
        // The camera's own record: the one with its id, in the collector's
        // order (stage three sorts by camera id, equal ids keep their order).
        std::size_t seen = 0;
        // Counts earlier cameras with the same id. With ids 3, 1, 3 the last camera gets 1, so the
        // loop below passes over the first record with id 3 and takes the second.
        for (std::size_t k = 0; k < i; ++k) seen += cameras[k].cameraId == cameras[i].cameraId;
        for (const LearnRecord& record : records) {
            if (record.camera.cameraId != cameras[i].cameraId) continue;
            // Once seen is 0 the test fails and the loop ends at the break, so the wrapped value
            // is not read again. If no record matches, own[i] stays empty and each value the
            // camera has is marked as changed.
            if (seen-- > 0) continue;
            nlohmann::json mine;
            stageDoc(stageOf<Result>(record), mine);
            flatten(mine, "", own[i]);
            break;
        }
    }
    // Keys in the order they first occur; a camera without a key shows none.
    std::vector<std::map<std::string, std::string>> collectedByKey(results.size()), ownByKey(results.size());
    std::set<std::string> seenKeys;
    for (std::size_t i = 0; i < results.size(); ++i) {
        for (const auto& leaf : collected[i]) {
            collectedByKey[i].insert(leaf);
            // insert reports whether the key is new, so report.keys gets each key once, in order
            // of first occurrence, which the sorted set alone would lose.
            if (seenKeys.insert(leaf.first).second) report.keys.push_back(leaf.first);
        }
        ownByKey[i].insert(own[i].begin(), own[i].end());
    }
    // One row per key and one cell per camera. Cells start out default, and those of a camera
    // without the key stay that way.
    report.rows.assign(report.keys.size(), std::vector<LearnCell>(results.size()));
    // This is a position in results, not a camera id. A negative value means there is no
    // reference, and then changed values are marked Set.
    const int ref = report.reference;
    for (std::size_t k = 0; k < report.keys.size(); ++k) {
        const std::string& key = report.keys[k];
        for (std::size_t i = 0; i < results.size(); ++i) {
            const auto value = collectedByKey[i].find(key);
            if (value == collectedByKey[i].end()) continue;
            LearnCell& cell = report.rows[k][i];
            cell.text = value->second;
            const auto mine = ownByKey[i].find(key);
            // An unchanged value keeps the default mark, even if it happens to equal the reference
            // camera's.
            if (mine != ownByKey[i].end() && mine->second == cell.text) continue;
            bool copied = false;
            // The reference camera cannot copy from itself, so its own changes count as Set. For
            // another camera whose own value was 9, a collected 12 is Copied if the reference also
            // shows 12, and Set if the reference shows 10.
            if (ref >= 0 && static_cast<std::size_t>(ref) != i) {
                const auto refValue = collectedByKey[static_cast<std::size_t>(ref)].find(key);
                copied = refValue != collectedByKey[static_cast<std::size_t>(ref)].end() && refValue->second == cell.text;
            }
            cell.mark = copied ? LearnMark::Copied : LearnMark::Set;
        }
    }
}

}  // namespace

BoardFiles boardFilesIn(const std::string& folder)
{
    const fs::path root(folder);
    BoardFiles files;
    files.classify = sortedFiles(root / "classify");
    files.defects = sortedFiles(root / "defects");
    std::vector<std::string> stages;
    std::error_code error;
    // With the error code, a missing learn folder gives an empty loop instead of an exception.
    for (const auto& entry : fs::directory_iterator(root / "learn", error)) {
        if (entry.is_directory(error)) stages.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting keeps the stages in the same sequence from
    // run to run.
    std::sort(stages.begin(), stages.end(), nameOrderLess);
    const std::vector<std::string> loose = sortedFiles(root / "learn");
    // Files lying directly in learn form an entry of their own, placed ahead of the stage folders.
    if (!loose.empty()) files.learn.emplace_back("learn", loose);
    for (const std::string& stage : stages) {
        std::vector<std::string> list = sortedFiles(root / "learn" / stage);
        // Stage folders without files are left out, so boardReport makes no empty learn report for
        // them.
        if (!list.empty()) files.learn.emplace_back(stage, std::move(list));
    }
    return files;
}

std::string folderName(const std::string& folder)
{
    fs::path path(folder);
    // A trailing slash leaves the last path element empty: "runs/b12/" has to step up to
    // "runs/b12" before its name "b12" can be read.
    if (path.filename().empty()) path = path.parent_path();
    return path.filename().string();
}

ClassifyReport classifyReport(const std::vector<std::string>& files)
{
    ClassifyReport report;
    report.files = files;
    std::vector<cv::Mat> inputs;
    // The decoded record is thrown away: this pass just ties a decoding failure to its file. The
    // collector below is given the matrices themselves.
    if (!readChecked(files, inputs, report.error, report.failure, [](ByteReader& reader) {
            ClassifyResult record;
            decodeClassifyResult(reader, record);
        })) {
        return report;
    }
    try {
        const PCBClassifyCollectorImpl collector(inputs);
        report.cameras = collector.results;
        report.info = collector.imageInfo;
        // Candidates are pooled over all cameras' results first and then ranked in place, so their
        // final order is across cameras, not within each one.
        report.candidates = poolCandidates(collector.results);
        rankCandidates(report.candidates);
    } catch (const std::exception& e) {
        report.error = std::string("classification records do not decode: ") + e.what();
        report.failure = Problem{{}, report.error};
    }
    return report;
}

PanelReport panelReport(const std::vector<std::string>& files)
{
    PanelReport report;
    report.files = files;
    std::vector<cv::Mat> inputs;
    // Each record decoded once, on its own, into the querier's intake.
    std::optional<PanelIntake> intake;
    // The lambda captures by reference because inputs is still empty here; readChecked fills it
    // before the first record is decoded.
    if (!readChecked(files, inputs, report.error, report.failure, [&](ByteReader& reader) {
            // Created on the first call, when inputs holds the matrices, and then shared by the
            // calls that follow.
            if (!intake) intake.emplace(inputs);
            intake->decodeNext(reader);
        })) {
        return report;
    }
    try {
        // If no record reached the lambda, the intake does not exist yet; the querier needs one
        // even then.
        if (!intake) intake.emplace(inputs);
        // The intake is moved into the querier and must not be used after this line.
        const PCBPanelResultQuerierImpl querier(std::move(*intake), AccountDetail::Defects);
        fillPanel(querier, report);
    } catch (const std::exception& e) {
        // The exception may come when fillPanel is half done. Starting again from an empty report
        // keeps partial counts and defects from being shown beside the error; just the file list
        // is put back.
        report = PanelReport{};
        report.files = files;
        report.error = std::string("defect results rejected: ") + e.what();
        report.failure = Problem{{}, report.error};
    }
    return report;
}

LearnReport learnReport(const std::string& name, const std::vector<std::string>& files)
{
    LearnReport report;
    report.name = name;
    report.files = files;
    std::vector<cv::Mat> inputs;
    // As for classification, this pass is a check and keeps no record.
    if (!readChecked(files, inputs, report.error, report.failure, [](ByteReader& reader) {
            LearnRecord record;
            decodeLearnRecord(reader, record);
        })) {
        return report;
    }
    try {
        // Decoded a second time and kept, because the collector's results may differ from what
        // each camera recorded, and fillStage needs the cameras' own values to compare with.
        std::vector<LearnRecord> records;
        for (const cv::Mat& input : inputs) {
            if (input.empty()) continue;
            // Kept in a named variable so that it outlives the reader taken from it.
            const RecordMatrixBytes bytes(input);
            ByteReader reader = bytes.reader();
            records.emplace_back();
            decodeLearnRecord(reader, records.back());
        }
        const PCBLearnCollectorImpl collector(inputs);
        // At most one branch runs. If the collector collected no stage, the report keeps its
        // default stage and has no table.
        if (collector.stageOneCollected) {
            report.stage = 1;
            // The first camera that names itself the first camera of a group.
            const auto& r = collector.stageOneResults;
            // Stops at the first match and stores its position: with camera ids 4, 2, 3 and a
            // first camera id of 2 in the second result, reference becomes 1. It stays negative if
            // none matches.
            for (std::size_t k = 0; k < r.size() && report.reference < 0; ++k) {
                const std::int32_t id = collector.stageOneCameras[k].cameraId;
                if (id == r[k].firstGroup.firstCameraId || id == r[k].secondGroup.firstCameraId) {
                    report.reference = static_cast<int>(k);
                }
            }
            fillStage(report, collector.stageOneCameras, r, records);
        } else if (collector.stageTwoCollected) {
            report.stage = 2;
            const auto& r = collector.stageTwoResults;
            // Here the reference is the first result whose state is 2, again stored as a position.
            for (std::size_t k = 0; k < r.size() && report.reference < 0; ++k) {
                if (r[k].state == 2) report.reference = static_cast<int>(k);
            }
            fillStage(report, collector.stageTwoCameras, r, records);
            // One entry per result, in camera order: the bins of both histograms, each with the
            // named grey levels that belong to it. A histogram that histogramBins rejects still
            // gets its levels.
            for (const StageTwoResult& result : r) {
                const HistStats& s = result.histStats;
                report.histograms.push_back({histogramBins(result.conductorHist1D),
                                             histogramBins(result.laminateHist1D),
                                             {{"conductorGL", s.conductorGL}},
                                             {{"lowLaminateLowerGL", s.lowLaminateLowerGL},
                                              {"lowLaminateGL", s.lowLaminateGL},
                                              {"highLaminateGL", s.highLaminateGL},
                                              {"highLaminateUpperGL", s.highLaminateUpperGL}}});
            }
        } else if (collector.stageThreeCollected) {
            report.stage = 3;
            // No reference is looked for in this stage, so there is no camera to match a changed
            // value against.
            fillStage(report, collector.stageThreeCameras, collector.stageThreeResults, records);
        }
    } catch (const std::exception& e) {
        report.error = std::string("learn records do not decode: ") + e.what();
        report.failure = Problem{{}, report.error};
    }
    return report;
}

BoardReport boardReport(const std::string& name, const BoardFiles& files)
{
    BoardReport board;
    board.name = name;
    // A kind without files keeps a default report with no error, which looks like a good one;
    // these flags let boardFlagged tell the two apart.
    board.hasClassify = !files.classify.empty();
    board.hasPanel = !files.defects.empty();
    if (board.hasClassify) board.classify = classifyReport(files.classify);
    if (board.hasPanel) board.panel = panelReport(files.defects);
    for (const auto& stage : files.learn) board.learn.push_back(learnReport(stage.first, stage.second));
    return board;
}

std::string allDroppedReason(PanelOutcome outcome, std::size_t resultsWithoutSource)
{
    // Any other outcome gives an empty text, which allResultsDropped takes as "not all dropped".
    if (outcome != PanelOutcome::NoSourcedResult && outcome != PanelOutcome::LayoutDiffers) return {};
    std::string why;
    if (resultsWithoutSource > 0) why = dropWords(Drop::WithoutSource);
    // Both reasons can apply: with a differing layout and some results without source, the two
    // wordings are joined by "; ".
    if (outcome == PanelOutcome::LayoutDiffers) why += (why.empty() ? "" : "; ") + std::string(dropWords(Drop::UnitCountsDiffer));
    return "all results dropped: " + why;
}

bool allResultsDropped(const PanelReport& panel, std::string* reason)
{
    // A report with an error is left to the caller, which shows that error instead.
    if (!panel.error.empty()) return false;
    const std::string why = allDroppedReason(panel.outcome, panel.resultsWithoutSource);
    if (why.empty()) return false;
    // reason may be null, and is left untouched when the function returns false.
    if (reason) *reason = why;
    return true;
}

bool boardFlagged(const BoardReport& board, bool inRun, std::string* reason)
{
    std::string why;
    // The first cause found wins: read and decode errors, then missing or unusable classification,
    // then a panel with all results dropped, and learn errors last.
    if (!board.classify.error.empty()) {
        why = board.classify.error;
    } else if (!board.panel.error.empty()) {
        why = board.panel.error;
    } else if (!board.hasClassify && inRun) {
        why = "no classification records";
    } else if (board.hasClassify && !board.classify.info.valid) {
        // Reached with records that decoded, so the failure lies in their content, not in the
        // files.
        why = "classification failed: no camera gave a usable result";
    } else if (!allResultsDropped(board.panel, &why)) {
        for (const LearnReport& learn : board.learn) {
            if (!learn.error.empty()) {
                why = learn.error;
                break;
            }
        }
    }
    // Paths inside the board folder are shown from the folder.
    const std::string prefix = board.folder.empty() || board.folder.back() == '/' ? board.folder : board.folder + "/";
    // An empty prefix would be found at the same place forever, so the search is not started for
    // it.
    for (std::size_t at = prefix.empty() ? std::string::npos : why.find(prefix); at != std::string::npos;
         at = why.find(prefix, at)) {
        // The text after the prefix moves up, so the search goes on from the same position. With
        // folder "runs/b12", "runs/b12/defects/3: bad" becomes "defects/3: bad".
        why.erase(at, prefix.size());
    }
    // Unlike in allResultsDropped, reason is written on both outcomes and is empty for a board
    // that is not flagged.
    if (reason) *reason = why;
    return !why.empty();
}

}  // namespace corvane::cli
