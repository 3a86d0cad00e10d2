// The data forms a record comes in from Python, turned into record matrices:
// bytes (or any buffer of unsigned bytes, a NumPy uint8 array among them), or
// a path (str, os.PathLike) to a record file as the tool reads it, raw bytes
// or a lossless .png/.tif/.tiff image; in a records list a folder means its
// record files in the tool's order.
//
// The items are taken while the interpreter's lock is held; reading the
// files and building the matrices (load) runs without it. Buffers are kept
// exported until the RecordInputs is destroyed, which needs the lock again.
#ifndef CORVANE_PYTHON_RECORD_INPUTS_H
#define CORVANE_PYTHON_RECORD_INPUTS_H

#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace corvane::python {

// The record matrices of the inputs, each with the name errors give it.
struct LoadedRecords {
    std::vector<cv::Mat> matrices;
    std::vector<std::string> labels;               // the path, or "records[i]"
    std::vector<std::optional<std::string>> paths;  // the file, for a record read from one
};

class RecordInputs {
public:
    // records: a list or tuple of items, or a single item. TypeError for an
    // item of another kind.
    static RecordInputs fromRecords(pybind11::handle records);
    // One item (decode's data); a folder is an IsADirectoryError at load().
    static RecordInputs fromData(pybind11::handle data);

    RecordInputs(RecordInputs&&) = default;
    RecordInputs(const RecordInputs&) = delete;
    RecordInputs& operator=(const RecordInputs&) = delete;
    ~RecordInputs();

    // Without the interpreter's lock: reads every file and expands every
    // folder, in order. Throws PathFailure or InputFailure naming the path.
    LoadedRecords load() const;

private:
    struct Item {
        std::string path;  // a file or folder, or empty for a buffer
        std::string label;
        Py_buffer view{};
        bool hasView = false;
        std::vector<unsigned char> copy;  // a strided buffer, made contiguous
    };
    RecordInputs(bool folders) : folders_(folders) {}
    void add(pybind11::handle item, std::string label);

    std::vector<Item> items_;
    bool folders_;
};

// A path argument (str, bytes or os.PathLike) in the file system's encoding,
// as the system takes it. TypeError for anything else.
std::string pathArgument(pybind11::handle path, const char* name);

}  // namespace corvane::python

#endif  // CORVANE_PYTHON_RECORD_INPUTS_H
