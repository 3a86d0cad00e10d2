// Collection: the decoding of a panel's inputs, the panel-wide unit tables
// and the sorting of every collectable defect into the bucket of its type
// code, in the order that decides which of two merged defects survives. Each
// step enters in the panel's account what it kept and what it left out.
#ifndef CORVANE_QUERY_DEFECT_COLLECT_H
#define CORVANE_QUERY_DEFECT_COLLECT_H

#include "query/defect_records.h"
#include "query/panel_account.h"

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

// One list of defect pointers per type code, in collection order.
using DefectBucket = std::vector<PCBDefectBase*>;
using DefectBuckets = std::array<DefectBucket, kDefectTypeCount>;

// The querier's first steps on its inputs: logs their number, then decodes
// every non-empty input in input order and keeps the results with a source
// (sourceId not 0); the account gets every input that holds a result. The
// inputs must outlive the intake.
class PanelIntake {
public:
    explicit PanelIntake(const std::vector<cv::Mat>& inputs);

    // Decodes the next non-empty input's result from reader, which reads
    // that input's bytes: a caller that decodes each input on its own (to
    // name the one that fails) hands each reader here in input order.
    // Throws on a malformed record, std::logic_error when no input is left.
    void decodeNext(ByteReader& reader);
    // Decodes every input not decoded yet from its own bytes.
    void decodeRest();

    PanelResults results;
    PanelAccount account;

private:
    const std::vector<cv::Mat>& inputs_;
    std::size_t next_ = 0;
    // Decoded into one record that is moved out when kept: every field is
    // written anew, and only the first construction makes the default
    // priority list that decoding replaces.
    PanelDefectResult record_;
};

// Finds the DefectRef of a defect record of the kept results from its
// address: one range per defect list, searched by address. Built for
// AccountDetail::Defects only.
class DefectLocator {
public:
    DefectLocator() = default;
    // Every defect list of the results, which the account's order names;
    // also enters the lists that hold defects in account.lists. Throws
    // std::length_error when a result holds more defects than a DefectRef
    // can number.
    DefectLocator(PanelResults& results, PanelAccount& account);

    struct Found {
        DefectRef ref;
        std::size_t dense = 0;  // its number among the defects of all kept results
    };
    Found find(const PCBDefectBase& defect) const;
    // The defects of all kept results: dense numbers lie below it.
    std::size_t defects() const { return total_; }

private:
    struct Range {
        std::uintptr_t begin;  // address of the list's first PCBDefectBase
        std::uintptr_t end;
        std::size_t stride;  // size of the list's record type
        std::uint32_t result;
        std::uint32_t first;
        std::size_t dense;
    };
    std::vector<Range> ranges_;  // by begin
    std::size_t total_ = 0;
};

// The querier's steps after the intake: checks the unit layout, orders the
// results by source (equal sourceIds keep their input order), builds the
// unit tables and sorts the collectable defects into buckets, which point
// into results. Sets account.outcome and enters what each rule leaves out;
// with AccountDetail::Defects also the defects themselves, through locator,
// which it builds. Stops at the first step that leaves nothing to collect.
// Throws std::length_error for a unit count above kMaxUnitSlots.
void collectPanel(PanelResults& results, DefectBuckets& buckets, PanelAccount& account, DefectLocator& locator);

}  // namespace corvane

#endif  // CORVANE_QUERY_DEFECT_COLLECT_H
