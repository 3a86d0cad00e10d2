// The tool's JSON forms as Python objects and back: objects are dicts (in
// the form's order), arrays lists, texts str, integers int, other numbers
// float, and null None. The forms themselves are the tool's
// (tools/cli/record_json.h); nothing here knows a field.
#ifndef CORVANE_PYTHON_JSON_OBJECTS_H
#define CORVANE_PYTHON_JSON_OBJECTS_H

#include "value_forms.h"

#include <pybind11/pybind11.h>

namespace corvane::python {

pybind11::object toPython(const cli::Json& value);

// Reads dicts, lists, tuples, str, int, float, bool and None, and NumPy
// arrays and scalars (as their tolist()); a float that is not finite becomes
// the form's "NaN", "Infinity" or "-Infinity". TypeError or ValueError name
// the member ("$.units[0].header.index").
cli::Json fromPython(pybind11::handle value);

}  // namespace corvane::python

#endif  // CORVANE_PYTHON_JSON_OBJECTS_H
