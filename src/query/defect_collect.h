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

}  // namespace corvane

#endif  // CORVANE_QUERY_DEFECT_COLLECT_H
