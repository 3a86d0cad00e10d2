// The tool's JSON layer: value forms, the object reader and the printer.
#ifndef CORVANE_CLI_JSON_FORM_H
#define CORVANE_CLI_JSON_FORM_H

#include "json_printer.h"
#include "object_reader.h"
#include "value_forms.h"

#endif  // CORVANE_CLI_JSON_FORM_H
