// The panel defect querier: collects the defects that all results report for
// one panel, merges duplicates, numbers and orders them, and answers queries.
// Its account tells what each step kept and left out.
#ifndef CORVANE_QUERY_QUERIER_H
#define CORVANE_QUERY_QUERIER_H

#include "query/defect_collect.h"

#include <vector>

class PCBPanelResultQuerierImpl {
public:
    // Does the whole job. Throws std::length_error on a malformed record or a
    // unit count above the slot limit; every other input ends in one of the
    // logged outcomes, with defects empty when it stopped early.
    explicit PCBPanelResultQuerierImpl(const std::vector<cv::Mat>& inputs,
                                       corvane::AccountDetail detail = corvane::AccountDetail::Counts);
    // The same from inputs that the caller has decoded through intake (one
    // record at a time, so that it can name the one that fails); decodes
    // those left.
    PCBPanelResultQuerierImpl(corvane::PanelIntake&& intake, corvane::AccountDetail detail);

    std::vector<const PCBDefectBase*> getAllDefectBasicInfos() const { return defects; }
    // The defect at 1-based position id, clamped to the list; nullptr when
    // there is none.
    const PCBDefectBase* getDefectBasicInfoById(int id) const;
    std::size_t getDefectCount() const { return defects.size(); }

    // Owns every defect record; ordered by sourceId, unchanged once the
    // pointers into it are taken.
    corvane::PanelResults results;
    // The merged defects, largest box first; pointers into results.
    std::vector<const PCBDefectBase*> defects;
    // What the steps kept and left out.
    corvane::PanelAccount account;
};

#endif  // CORVANE_QUERY_QUERIER_H
