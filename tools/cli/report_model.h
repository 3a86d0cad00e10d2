// What the review page shows of a board: the answers of the three collectors
// on the board's record files, with what the querier collected and dropped
// on its way to the final defects.
#ifndef CORVANE_CLI_REPORT_MODEL_H
#define CORVANE_CLI_REPORT_MODEL_H

#include "classify/classify_collector.h"
#include "corvane/collect.h"
#include "learn/learn_records.h"
#include "messages.h"
#include "query/panel_account.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::cli {

// Where a defect came from: the sourceId of its result and its unit ('A',
// 'B' or 'C' with the unit's index), or unitKind 0 for the panel-level list.
struct DefectOrigin {
    std::int32_t sourceId = 0;
    char unitKind = 0;
    std::int32_t unitIndex = 0;
};

struct ReportDefect {
    PCBDefectBase base;
    DefectOrigin origin;
};

struct DropCount {
    std::string reason;
    std::size_t count = 0;
};

struct PanelReport {
    std::vector<std::string> files;
    std::string error;  // the records did not decode; nothing else is set
    Problem failure;    // the same, by file, field and offset, for stderr
    // Every defect record of the decoded results, the ones the querier
    // dropped by reason, and the ones it sorted into the type buckets.
    std::size_t inputCount = 0;
    std::vector<DropCount> dropped;
    // How far the querier's collection got, and how many results it dropped
    // for having no source.
    PanelOutcome outcome = PanelOutcome::NoInput;
    std::size_t resultsWithoutSource = 0;
    std::vector<ReportDefect> collected;
    // The querier's answer in its order (largest box first).
    std::vector<ReportDefect> finals;
};

struct ClassifyReport {
    std::vector<std::string> files;
    std::string error;
    Problem failure;
    // The decoded record of each camera, in input order.
    std::vector<ClassifyResult> cameras;
    // The pooled candidates, best first, and the collector's answer.
    std::vector<ProductCandidate> candidates;
    PCBImageInfo info;
};

// One value of a camera's stage document and how the collector set it.
enum class LearnMark { Own, Copied, Set };

struct LearnCell {
    std::string text;
    LearnMark mark = LearnMark::Own;
};

struct StageHistograms {
    std::vector<float> conductor;
    std::vector<float> laminate;
    // Grey levels marked on the charts, with their names.
    std::vector<std::pair<std::string, int>> conductorMarkers;
    std::vector<std::pair<std::string, int>> laminateMarkers;
};

struct LearnReport {
    std::string name;  // the folder or "learn"
    std::vector<std::string> files;
    std::string error;
    Problem failure;
    int stage = 0;  // 0: the records make no collected stage
    std::vector<CameraInfo> cameras;
    // The camera the others copy from; -1 when there is none.
    int reference = -1;
    // The leaves of the stage document, one row per key, a cell per camera.
    std::vector<std::string> keys;
    std::vector<std::vector<LearnCell>> rows;
    std::vector<StageHistograms> histograms;  // stage two, per camera
};

struct BoardReport {
    std::string name;
    std::string folder;  // the board folder, when it was given as one
    bool hasClassify = false;
    bool hasPanel = false;
    ClassifyReport classify;
    PanelReport panel;
    std::vector<LearnReport> learn;
};

// The folders below a board folder, as `corvane sample` writes them.
struct BoardFiles {
    std::vector<std::string> classify;
    std::vector<std::string> defects;
    // One list per learn stage folder, with the folder's name.
    std::vector<std::pair<std::string, std::vector<std::string>>> learn;
};

// The record files of a board folder: classify/, defects/ and every folder
// below learn/ (or learn/ itself), each in the tool's file order
// (nameOrderLess).
BoardFiles boardFilesIn(const std::string& folder);

// A board's name: its folder's last name ("run/board7/" is "board7").
std::string folderName(const std::string& folder);

ClassifyReport classifyReport(const std::vector<std::string>& files);
PanelReport panelReport(const std::vector<std::string>& files);
LearnReport learnReport(const std::string& name, const std::vector<std::string>& files);

BoardReport boardReport(const std::string& name, const BoardFiles& files);

// "all results dropped: REASONS" when the querier's outcome means it dropped
// every result (none has a source, or their unit counts differ), in the
// account's reason words; empty otherwise. The page and query say it alike.
std::string allDroppedReason(PanelOutcome outcome, std::size_t resultsWithoutSource);

// True when the panel's records decoded but the querier dropped every
// result (none has a source, or their unit counts differ), so that it
// collected none of the input defects; reason names why.
bool allResultsDropped(const PanelReport& panel, std::string* reason);

// True when a record of the board did not decode, its classification gave
// no valid answer (in a run, also when it has no classification records)
// or the querier dropped all its results; reason says why.
bool boardFlagged(const BoardReport& board, bool inRun, std::string* reason);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_REPORT_MODEL_H
