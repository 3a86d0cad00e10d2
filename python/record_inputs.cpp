#include "record_inputs.h"

#include "errors.h"

#include "messages.h"
#include "records_io.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include <unistd.h>

namespace py = pybind11;

namespace corvane::python {

namespace {

namespace fs = std::filesystem;

PathFailure systemFailure(int error, const std::string& path) { return PathFailure(error, std::strerror(error), path); }

// The tool's FileError: a reason from the system is an OSError, one about
// the contents (not a readable image, too large, an empty folder) a
// ValueError.
[[noreturn]] void rethrowFileError(const cli::FileError& e)
{
    if (e.problem.reason.compare(0, 7, "cannot ") == 0) throw PathFailure(EIO, e.problem.reason, e.problem.file);
    throw InputFailure(e.what());
}

// The system's refusal to read path comes first, with its errno, so that a
// missing file is a FileNotFoundError.
void checkReadable(const std::string& path)
{
    if (::access(path.c_str(), R_OK) != 0) throw systemFailure(errno, path);
}

bool isFolder(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// One record file, read as the tool reads it.
cv::Mat readRecord(const std::string& path)
{
    checkReadable(path);
    if (isFolder(path)) throw systemFailure(EISDIR, path);
    try {
        return cli::readRecordFile(path);
    } catch (const cli::FileError& e) {
        rethrowFileError(e);
    }
}

// The format of a buffer of unsigned bytes: "B", with or without a byte
// order mark; a buffer that gives none is bytes too.
bool isUnsignedBytes(const Py_buffer& view)
{
    if (view.itemsize != 1) return false;
    if (view.format == nullptr) return true;
    const char* format = view.format;
    if (*format != '\0' && std::strchr("@=<>!", *format) != nullptr) ++format;
    return std::strcmp(format, "B") == 0;
}

std::string typeName(py::handle object) { return py::str(py::type::handle_of(object).attr("__name__")); }

// str and os.PathLike are paths; bytes are data, never a path.
bool isPath(py::handle object)
{
    return PyUnicode_Check(object.ptr()) || (!PyObject_CheckBuffer(object.ptr()) && py::hasattr(object, "__fspath__"));
}

}  // namespace

std::string pathArgument(py::handle path, const char* name)
{
    PyObject* native = PyOS_FSPath(path.ptr());
    if (native == nullptr) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + ": expected a path (str or os.PathLike), not " + typeName(path));
    }
    py::object fsPath = py::reinterpret_steal<py::object>(native);
    if (PyUnicode_Check(native)) {
        fsPath = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(native));
        if (!fsPath) throw py::error_already_set();
    }
    std::string text(PyBytes_AS_STRING(fsPath.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(fsPath.ptr())));
    // The system would read the path only up to the null byte: another file.
    if (text.find('\0') != std::string::npos) throw py::value_error(std::string(name) + ": embedded null byte");
    return text;
}

RecordInputs RecordInputs::fromRecords(py::handle records)
{
    RecordInputs inputs(true);
    if (isPath(records) || PyObject_CheckBuffer(records.ptr())) {
        inputs.add(records, "records");
        return inputs;
    }
    if (!py::isinstance<py::iterable>(records)) {
        throw py::type_error("records: expected a list of records or one record (bytes, a NumPy uint8 array or a "
                             "path), not " + typeName(records));
    }
    std::size_t i = 0;
    for (const py::handle item : records) inputs.add(item, "records[" + std::to_string(i++) + "]");
    return inputs;
}

RecordInputs RecordInputs::fromData(py::handle data)
{
    RecordInputs inputs(false);
    inputs.add(data, "data");
    return inputs;
}

RecordInputs::~RecordInputs()
{
    for (Item& item : items_) {
        if (item.hasView) PyBuffer_Release(&item.view);
    }
}

void RecordInputs::add(py::handle object, std::string label)
{
    Item item;
    item.label = std::move(label);
    if (isPath(object)) {
        item.path = pathArgument(object, item.label.c_str());
        // "-" is a file of that name, never the tool's standard input.
        if (item.path == "-") item.path = "./-";
        item.label = item.path;
        items_.push_back(std::move(item));
        return;
    }
    if (!PyObject_CheckBuffer(object.ptr())) {
        throw py::type_error(item.label + ": expected bytes, a NumPy uint8 array or a path, not " + typeName(object));
    }
    if (PyObject_GetBuffer(object.ptr(), &item.view, PyBUF_RECORDS_RO) != 0) throw py::error_already_set();
    item.hasView = true;
    // From here on the destructor releases the buffer.
    items_.push_back(std::move(item));
    Item& added = items_.back();
    if (!isUnsignedBytes(added.view)) {
        throw py::type_error(added.label + ": expected bytes or a NumPy uint8 array, not a buffer of format '" +
                             std::string(added.view.format ? added.view.format : "?") + "'");
    }
    if (added.view.len > std::numeric_limits<int>::max()) {
        throw InputFailure(added.label + ": larger than a record matrix can hold");
    }
    if (!PyBuffer_IsContiguous(&added.view, 'C')) {
        added.copy.resize(static_cast<std::size_t>(added.view.len));
        if (PyBuffer_ToContiguous(added.copy.data(), &added.view, added.view.len, 'C') != 0) {
            throw py::error_already_set();
        }
    }
}

LoadedRecords RecordInputs::load() const
{
    LoadedRecords loaded;
    const auto addRecord = [&](cv::Mat matrix, const std::string& label, std::optional<std::string> path) {
        loaded.matrices.push_back(std::move(matrix));
        loaded.labels.push_back(label);
        loaded.paths.push_back(std::move(path));
    };
    for (const Item& item : items_) {
        if (item.hasView) {
            const void* bytes = item.copy.empty() ? item.view.buf : item.copy.data();
            const int size = static_cast<int>(item.view.len);
            // Matrices over the buffer's own bytes; the collectors only read them.
            addRecord(size == 0 ? cv::Mat() : cv::Mat(1, size, CV_8UC1, const_cast<void*>(bytes)), item.label,
                      std::nullopt);
            continue;
        }
        checkReadable(item.path);
        if (!isFolder(item.path)) {
            addRecord(readRecord(item.path), item.path, item.path);
            continue;
        }
        if (!folders_) throw systemFailure(EISDIR, item.path);
        std::vector<std::string> files;
        try {
            files = cli::expandInputs({item.path});
        } catch (const cli::FileError& e) {
            rethrowFileError(e);
        }
        for (const std::string& file : files) addRecord(readRecord(file), file, file);
    }
    return loaded;
}

}  // namespace corvane::python
