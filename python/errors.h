// The failures of the module's functions, raised in Python as
// corvane.DecodeError (a ValueError), OSError and its subclasses, ValueError
// and TypeError. They are C++ exceptions until they reach the interpreter, so
// that the work can throw them while it runs without the interpreter's lock.
#ifndef CORVANE_PYTHON_ERRORS_H
#define CORVANE_PYTHON_ERRORS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvane::python {

// A record that does not decode. The message names the input first
// ("PATH: ..." or "records[2]: ...").
struct DecodeFailure : std::runtime_error {
    DecodeFailure(const std::string& message, std::optional<std::string> field, std::optional<std::int64_t> offset,
                  std::optional<std::string> path)
        : std::runtime_error(message), field(std::move(field)), offset(offset), path(std::move(path))
    {
    }
    std::optional<std::string> field;
    std::optional<std::int64_t> offset;
    std::optional<std::string> path;  // the file, for a record read from one
};

// A file or folder the system refused: OSError(error, reason, path), which
// Python turns into FileNotFoundError, IsADirectoryError, PermissionError...
struct PathFailure : std::runtime_error {
    PathFailure(int error, std::string reason, std::string path)
        : std::runtime_error(path + ": " + reason), error(error), reason(std::move(reason)), path(std::move(path))
    {
    }
    int error;
    std::string reason;
    std::string path;
};

// Bad input that is not a malformed record: ValueError.
struct InputFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where a decoder's exception says the record broke: the field it read and
// the byte offset where that field starts; empty when it does not say.
struct DecodePlace {
    std::optional<std::string> field;
    std::optional<std::int64_t> offset;
};
DecodePlace decodePlace(const std::exception& e);

// The DecodeFailure of a decoder's exception, for the input named label
// (path: the file it came from, if any).
DecodeFailure decodeFailure(const std::exception& e, const std::string& label, std::optional<std::string> path);

// Creates corvane.DecodeError in the module and sets up the translation of
// the failures above.
void registerErrors(pybind11::module_& module);

}  // namespace corvane::python

#endif  // CORVANE_PYTHON_ERRORS_H
