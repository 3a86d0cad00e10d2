/*
 * Carries failures from C++ to Python in two steps. While work runs, a decoder's exception is
 * wrapped as a DecodeFailure holding its message, place and path; when a failure reaches the
 * binding layer, the translator installed by registerErrors builds the matching Python exception
 * and sets it as the current error. Raising a DecodeFailure calls through decodeErrorType, so
 * registerErrors must have run first.
 */
#include "errors.h"

#include "messages.h"

namespace py = pybind11;

namespace corvane::python {

namespace {

// corvane.DecodeError, created once at import; the module keeps it alive.
PyObject* decodeErrorType = nullptr;

const char* const kDecodeErrorDoc =
    "A record that does not decode (a ValueError).\n"
    "\n"
    "Attributes:\n"
    "  field   the field whose bytes are missing or wrong, by its key in the record's\n"
    "          JSON form (\"unitsA\", \"productName\"); None when the decoder does not say\n"
    "  offset  the byte offset in the record where that field starts; None when\n"
    "          unknown\n"
    "  path    the file the record came from; None for bytes and arrays\n"
    "\n"
    "The message starts with the file, or with records[i] for in-memory data.";

py::object optional(const std::optional<std::string>& value)
{
    return value ? py::object(py::str(*value)) : py::object(py::none());
}

void raiseDecodeError(const DecodeFailure& failure)
{
    // Calling the type makes an instance with the message as its argument; the attributes set next
    // shadow the class-level None defaults.
    py::object error = py::reinterpret_borrow<py::object>(decodeErrorType)(failure.what());
    error.attr("field") = optional(failure.field);
    error.attr("offset") = failure.offset ? py::object(py::int_(*failure.offset)) : py::object(py::none());
    error.attr("path") = optional(failure.path);
    PyErr_SetObject(decodeErrorType, error.ptr());
}

void raisePathError(const PathFailure& failure)
{
    // OSError(errno, reason, path) becomes the subclass for that errno.
    py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(failure.error, failure.reason,
                                                                          failure.path);
    // The type is read from the instance because OSError may have built a subclass: ENOENT gives
    // FileNotFoundError, and that is the type to set.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

}  // namespace

// The field and offset the decoder's DecodeError carries, as the tool reads
// them.
DecodePlace decodePlace(const std::exception& e)
{
    const cli::Problem problem = cli::decodeProblem("", e);
    DecodePlace place;
    if (!problem.field.empty()) place.field = problem.field;
    // Zero is a real offset, the record's first byte, so only negative values leave the place
    // empty.
    if (problem.offset >= 0) place.offset = problem.offset;
    return place;
}

DecodeFailure decodeFailure(const std::exception& e, const std::string& label, std::optional<std::string> path)
{
    const DecodePlace place = decodePlace(e);
    // Label "records[2]" and text "too short" give "records[2]: too short"; an empty label leaves
    // the decoder's text alone.
    return DecodeFailure(label.empty() ? e.what() : label + ": " + e.what(), place.field, place.offset,
                         std::move(path));
}

void registerErrors(py::module_& module)
{
    // Defaults on the class, so an instance created directly from Python has the three attributes
    // too.
    py::dict attributes;
    attributes["field"] = py::none();
    attributes["offset"] = py::none();
    attributes["path"] = py::none();
    decodeErrorType = PyErr_NewExceptionWithDoc("corvane.DecodeError", kDecodeErrorDoc, PyExc_ValueError,
                                                attributes.ptr());
    if (decodeErrorType == nullptr) throw py::error_already_set();
    module.add_object("DecodeError", py::handle(decodeErrorType));

    // An exception that matches no catch leaves the lambda, and pybind11 passes it to the next
    // translator. Without this one, the three failures would surface as RuntimeError, their common
    // base.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const DecodeFailure& failure) {
            raiseDecodeError(failure);
        } catch (const PathFailure& failure) {
            raisePathError(failure);
        } catch (const InputFailure& failure) {
            PyErr_SetString(PyExc_ValueError, failure.what());
        }
    });
}

}  // namespace corvane::python
