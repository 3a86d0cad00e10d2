// The JSON form of the querier's account of a panel, as `corvane query`
// prints it under "account" and the Python module's query_account returns it.
#ifndef CORVANE_CLI_ACCOUNT_JSON_H
#define CORVANE_CLI_ACCOUNT_JSON_H

#include "json_form.h"

#include "query/panel_account.h"

namespace corvane::cli {

// The outcome, the inputs and what became of each result, the defects in
// the records, those left out by reason (every reason, by its key), those
// collected and final, the merge type and the passes it ran, whether the
// priority list was refused, and the units skipped for want of a slot.
Json accountJson(const PanelAccount& account);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_ACCOUNT_JSON_H
