// Record files: raw record bytes (any ending), or a .png/.tif/.tiff image
// holding a record matrix, read and written losslessly.
#ifndef CORVANE_DEVKIT_RECORD_FILES_H
#define CORVANE_DEVKIT_RECORD_FILES_H

#include <opencv2/core.hpp>

#include <string>

namespace corvane::devkit {

// True for the endings read and written as images.
bool isImagePath(const std::string& path);

// Reads one record matrix; throws std::runtime_error naming the reason.
cv::Mat readRecordFile(const std::string& path);

// Writes a record matrix: raw bytes, or a lossless PNG/TIFF image for the
// image endings. Throws std::runtime_error when the file cannot be written.
void writeRecordFile(const std::string& path, const cv::Mat& matrix);

}  // namespace corvane::devkit

#endif  // CORVANE_DEVKIT_RECORD_FILES_H
