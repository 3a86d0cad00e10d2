/*
 * Converts between Json trees and Python objects, recursively in both directions. On the way in,
 * the path and depth travel down with each call, so an error raised here names the spot in the
 * input and runaway nesting stops. Both directions create or inspect Python objects, so the caller
 * must hold the interpreter's lock.
 */
#include "json_objects.h"

#include <cmath>
#include <string>

namespace py = pybind11;

namespace corvane::python {

namespace {

using cli::Json;

// Nesting deeper than any record form has; a deeper value is refused
// rather than run the stack out.
constexpr int kMaxDepth = 64;

std::string typeName(py::handle object) { return py::str(py::type::handle_of(object).attr("__name__")); }

// As the JSON parser reads a number: unsigned when not negative.
Json integer(py::handle value, const std::string& at)
{
    int overflow = 0;
    const long long signedValue = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // -1 is also a legitimate value, so only a pending Python error marks a failure. Overflow
    // returns -1 too, but sets the flag and no error.
    if (signedValue == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow == 0) {
        if (signedValue >= 0) return Json(static_cast<std::uint64_t>(signedValue));
        return Json(static_cast<std::int64_t>(signedValue));
    }
    if (overflow > 0) {
        // Second try for 2^63 to 2^64-1, which fit only unsigned. From 2^64 up this sets
        // OverflowError, which must be cleared before the ValueError with the path replaces it.
        // Values below -2^63 skip this step.
        const unsigned long long unsignedValue = PyLong_AsUnsignedLongLong(value.ptr());
        if (!PyErr_Occurred()) return Json(static_cast<std::uint64_t>(unsignedValue));
        PyErr_Clear();
    }
    throw py::value_error(at + ": integer out of range of every record field");
}

// JSON has no number for NaN or the infinities, so they become strings; toPython gives them back
// as str, not float.
Json number(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

Json convert(py::handle value, const std::string& at, int depth)
{
    // The top value has depth 0, so depth 64 still passes and 65 is refused. This also ends the
    // recursion for a list or dict that contains itself.
    if (depth > kMaxDepth) throw py::value_error(at + ": nested deeper than any record form");
    PyObject* object = value.ptr();
    if (object == Py_None) return nullptr;
    // Must come before the integer test: bool is a subclass of int, and True would otherwise
    // become 1.
    if (PyBool_Check(object)) return object == Py_True;
    if (PyLong_Check(object)) return integer(value, at);
    if (PyFloat_Check(object)) return number(PyFloat_AS_DOUBLE(object));
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        // The buffer belongs to the str object, hence the copy below. Passing the size keeps
        // embedded NUL characters; a lone surrogate has no UTF-8 form and gives null with the
        // error set.
        const char* text = PyUnicode_AsUTF8AndSize(object, &size);
        if (text == nullptr) throw py::error_already_set();
        return std::string(text, static_cast<std::size_t>(size));
    }
    if (PyDict_Check(object)) {
        Json form = Json::object();
        for (const auto& member : py::reinterpret_borrow<py::dict>(value)) {
            if (!PyUnicode_Check(member.first.ptr())) {
                throw py::type_error(at + ": keys must be str, not " + typeName(member.first));
            }
            const std::string key = py::str(member.first);
            // The path grows with each level: the third item under key "a" is reported as
            // "$.a[2]".
            form[key] = convert(member.second, at + "." + key, depth + 1);
        }
        return form;
    }
    if (PyList_Check(object) || PyTuple_Check(object)) {
        Json list = Json::array();
        const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
        for (std::size_t i = 0; i < items.size(); ++i) {
            list.push_back(convert(items[i], at + "[" + std::to_string(i) + "]", depth + 1));
        }
        return list;
    }
    // NumPy arrays and scalars give plain Python values.
    if (py::hasattr(value, "tolist") && !py::isinstance<py::type>(value)) {
        const py::object plain = value.attr("tolist")();
        // An object whose tolist returns itself would recurse to no purpose, so it falls through
        // to the TypeError. The extra depth bounds a chain of tolist results, at the cost of one
        // level for each array.
        if (!plain.is(value)) return convert(plain, at, depth + 1);
    }
    throw py::type_error(at + ": " + typeName(value) + " has no JSON form");
}

}  // namespace

// Signed and unsigned numbers both become int, so values up to 2^64-1 survive. Arrays always come
// back as lists, even where fromPython was given a tuple.
py::object toPython(const Json& value)
{
    switch (value.type()) {
        case Json::value_t::null:
            return py::none();
        case Json::value_t::boolean:
            return py::bool_(value.get<bool>());
        case Json::value_t::number_integer:
            return py::int_(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return py::int_(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return py::float_(value.get<double>());
        case Json::value_t::string:
            return py::str(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            // Created at full length with unset slots, which the loop fills by index.
            py::list list(value.size());
            for (std::size_t i = 0; i < value.size(); ++i) list[i] = toPython(value[i]);
            return std::move(list);
        }
        case Json::value_t::object: {
            py::dict dict;
            for (const auto& member : value.items()) dict[py::str(member.key())] = toPython(member.value());
            return std::move(dict);
        }
        default:
            // Binary values and the parser's discarded marker: no record form has them.
            throw py::value_error("a JSON value of no record form");
    }
}

Json fromPython(py::handle value) { return convert(value, "$", 0); }

}  // namespace corvane::python
