// The text the tool prints for a JSON document.
#ifndef CORVANE_CLI_JSON_PRINTER_H
#define CORVANE_CLI_JSON_PRINTER_H

#include "value_forms.h"

#include <string>

namespace corvane::cli {

// Like dump(2), but an array of plain values (numbers, texts, booleans)
// stays on one line, or on lines of up to 100 characters when it is long.
// Ends without a line break.
std::string formatJson(const Json& value);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_JSON_PRINTER_H
