// Collection: the panel-wide unit tables and the sorting of every collectable
// defect into the bucket of its type code, in the order that decides which of
// two merged defects survives.
#ifndef CORVANE_QUERY_DEFECT_COLLECT_H
#define CORVANE_QUERY_DEFECT_COLLECT_H

#include "query/defect_records.h"

#include <array>
#include <deque>
#include <vector>

namespace corvane {

// The log tag of every line the querier writes.
constexpr const char* kQuerierTag = "PCBPanelResultQuerierImpl";

// The kept results. A deque never moves its elements when it grows, and once
// the unit tables are built nothing changes it, so pointers into the records
// stay valid for the life of the querier.
using PanelResults = std::deque<PanelDefectResult>;

// Decodes every non-empty matrix as a panel result and keeps those with a
// source (sourceId not 0), in input order. Throws on a malformed record.
PanelResults decodeSourcedResults(const std::vector<cv::Mat>& inputs);

// True when every result carries the first result's three unit counts.
bool sameUnitLayout(const PanelResults& results);

// Orders the results by ascending sourceId; stable, so that results with
// equal sourceIds keep their input order and the answer is deterministic.
void orderBySource(PanelResults& results);

// One list of defect pointers per type code, in collection order.
using DefectBucket = std::vector<PCBDefectBase*>;
using DefectBuckets = std::array<DefectBucket, kDefectTypeCount>;

// The filled unit slots of the panel in ascending slot order, each holding
// the unit reported for it. Empty slots take no room: a unit count is a claim
// that no record bytes back, so a table with an entry per slot would let a
// record of a few bytes allocate megabytes.
struct UnitTables {
    std::vector<DefectUnitA*> unitsA;
    std::vector<DefectUnitB*> unitsB;
    std::vector<DefectUnitC*> unitsC;
};

// Fills each slot below the first result's unit counts with the last present
// unit of that index, in result order. Throws std::length_error for a unit
// count above kMaxUnitSlots. A present unit whose index has no slot is
// skipped with a log line.
UnitTables buildUnitTables(PanelResults& results);

// Appends defect to the bucket of its type, when it has one.
void collectDefect(DefectBuckets& buckets, PCBDefectBase& defect);

// Walks the unit tables (A, then B, then C, slots ascending), then every
// result's panel-level defects, and sorts the defects into their buckets.
DefectBuckets collectDefects(const UnitTables& tables, PanelResults& results);

// How far the collection of a panel's inputs got.
enum class PanelOutcome {
    Collected,        // the defects of the kept results are in their buckets
    NoInput,          // no input matrix at all
    NoSourcedResult,  // no result with a source
    LayoutDiffers,    // the kept results carry different unit counts
};

// What the collection left out of the inputs.
struct PanelCounts {
    std::size_t inputs = 0;
    std::size_t emptyInputs = 0;    // empty matrices, skipped
    std::size_t withoutSource = 0;  // results with sourceId 0, dropped
    std::size_t collected = 0;      // defects sorted into the buckets
};

// The querier's steps before merging: decodes the inputs into results (the
// ones with a source), checks their unit layout, orders them by source,
// builds the unit tables and sorts the collectable defects into buckets,
// which point into results. Stops at the first step that leaves nothing to
// collect. Throws like decodeSourcedResults and buildUnitTables.
PanelOutcome collectPanel(const std::vector<cv::Mat>& inputs, PanelResults& results, DefectBuckets& buckets,
                          PanelCounts& counts);

}  // namespace corvane

#endif  // CORVANE_QUERY_DEFECT_COLLECT_H
