// JSON forms of the library's answers, as the tool prints them.
#ifndef CORVANE_CLI_JSON_OUT_H
#define CORVANE_CLI_JSON_OUT_H

#include "corvane/collect.h"
#include "json_form.h"

namespace corvane::cli {

Json toJson(const PCBImageInfo& info);

// A defect as the querier answers it, with its 1-based position in the
// querier's list; null for no defect.
Json toJson(const PCBDefectBase* defect, std::size_t position);

// The querier's whole answer: the count, then every defect in final order.
Json toJson(PCBPanelResultQuerier& querier);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_JSON_OUT_H
