// JSON forms of the library's answers, as the tool prints them.
#ifndef CORVANE_CLI_JSON_OUT_H
#define CORVANE_CLI_JSON_OUT_H

#include "corvane/collect.h"
#include "json_form.h"

namespace corvane::cli {

Json toJson(const PCBImageInfo& info);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_JSON_OUT_H
