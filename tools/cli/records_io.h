// Reading the record files named on the command line, with errors that name
// the file.
#ifndef CORVANE_CLI_RECORDS_IO_H
#define CORVANE_CLI_RECORDS_IO_H

#include "foundation/byte_codec.h"

#include <opencv2/core.hpp>

#include <functional>

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::cli {

// A failure tied to one file; what() is "FILE: reason".
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads one record matrix per file, in order.
std::vector<cv::Mat> readRecordFiles(const std::vector<std::string>& paths);

// Decodes each non-empty matrix on its own with decode(ByteReader&), so that
// a bad record is reported as a FileError naming its file.
void checkEachRecordDecodes(const std::vector<std::string>& paths, const std::vector<cv::Mat>& matrices,
                            const std::function<void(ByteReader&)>& decode);

// Writes a record matrix as raw bytes or, for .png/.tif/.tiff, an image.
void writeRecordOutput(const std::string& path, const cv::Mat& matrix);

// Prints "corvane: message" on stderr and returns kExitFailure.
int reportFailure(const std::string& message);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_RECORDS_IO_H
