// Reading the record files named on the command line, with errors that name
// the file, and the writing of record matrices.
#ifndef CORVANE_CLI_RECORDS_IO_H
#define CORVANE_CLI_RECORDS_IO_H

#include "foundation/byte_codec.h"
#include "messages.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::cli {

// The tool's one order of the files of a folder, for every command and the
// Python module: by name, with runs of digits compared by their value
// ("ccd2" before "ccd10", "ccd01" beside "ccd1"); names that differ only in
// leading zeros go byte-wise. The order is the collectors' input order, so it
// decides the reference camera of a learn stage.
bool nameOrderLess(const std::string& a, const std::string& b);
// How the help states it.
constexpr const char* kFileOrderHelp =
    "A folder stands for its files in name order, digit runs by value (ccd2 before ccd10); files named one by one "
    "keep the order given.";

// The regular files in folder in that order, as paths with '/' after the
// folder (shown alike on every system); error is set when it cannot be
// listed.
std::vector<std::string> filesInFolder(const std::string& folder, std::error_code& error);

// The record files the names stand for, in order: "-" is standard input, a
// folder its regular files (filesInFolder), anything else itself.
std::vector<std::string> expandInputs(const std::vector<std::string>& names);

// Throws the FileError that reading the file would give when it cannot be
// opened (missing, a folder, no permission).
void checkOpens(const std::string& path);

// The bytes of a file ("-": standard input); FileError with the reason.
std::vector<std::uint8_t> readFileBytes(const std::string& path);

// Reads one record matrix: raw bytes, or a lossless .png/.tif/.tiff image
// (from standard input an image is known by its signature).
cv::Mat readRecordFile(const std::string& path);

// Reads one record matrix per file, in order.
std::vector<cv::Mat> readRecordFiles(const std::vector<std::string>& paths);

// Where a record ended inside its matrix.
struct RecordEnd {
    std::size_t end = 0;    // bytes the record took
    std::size_t total = 0;  // bytes of the matrix
    // The bytes after the record are the zero tail of the square record
    // matrix that holds exactly this record.
    bool squarePadding = false;
    std::size_t side = 0;  // of that square matrix
    bool clean() const { return end == total || squarePadding; }
};
RecordEnd recordEnd(const cv::Mat& matrix, std::size_t end);

// "KIND record ends at byte N of M; K bytes left after it", with what the
// bytes left are.
std::string recordEndNote(const std::string& kind, const RecordEnd& end);

// What the bytes of a matrix that did not decode as the kind asked for look
// like: "; this looks like a defects record" when another kind's decoder
// reads them whole (nothing but square-matrix padding after the record),
// "; a PNG image, not a record matrix" for the bytes of an image file, or
// the like for a picture read from one; empty when nothing fits.
std::string recordKindHint(const cv::Mat& matrix);

// Decodes each matrix on its own with decode(ByteReader&), so that a bad
// record is reported as a FileError naming its file. An empty file, or
// bytes after the record that are not the padding of a square record
// matrix, get a warning naming the file and the byte where the record
// ended, or an error with --strict.
void checkEachRecord(const std::vector<std::string>& paths, const std::vector<cv::Mat>& matrices,
                     const std::function<void(ByteReader&)>& decode);

// "1 and 2" (or "1, 2 and 3") when the learn records of a run are of more
// than one stage value; empty otherwise. Empty matrices are skipped; the
// others must decode.
std::string mixedLearnStages(const std::vector<cv::Mat>& records);

// The square record matrix of bytes, as the library hands out its records.
cv::Mat squareRecordMatrix(const std::vector<std::uint8_t>& bytes);

// Writes a record matrix whole: raw bytes, or for .png/.tif/.tiff a lossless
// image; "-" writes the raw bytes to stdout.
void writeRecordOutput(const std::string& path, const cv::Mat& matrix);

// True for the endings read and written as images.
bool isImagePath(const std::string& path);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_RECORDS_IO_H
