// Reading the record files named on the command line, with errors that name
// the file.
#ifndef CORVANE_CLI_RECORDS_IO_H
#define CORVANE_CLI_RECORDS_IO_H

#include <opencv2/core.hpp>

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

// Writes a record matrix as raw bytes or, for .png/.tif/.tiff, an image.
void writeRecordOutput(const std::string& path, const cv::Mat& matrix);

// Prints "corvane: message" on stderr and returns kExitFailure.
int reportFailure(const std::string& message);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_RECORDS_IO_H
