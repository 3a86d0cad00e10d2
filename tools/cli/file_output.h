// Files the tool writes, each replaced whole or not at all by the platform
// layer's writer (platform::writeFileWhole): the bytes go to a temporary
// beside the file, reach the disk, and only a complete file is renamed into
// place. On failure the temporary is removed and a FileError names the file
// and the system's reason.
#ifndef CORVANE_CLI_FILE_OUTPUT_H
#define CORVANE_CLI_FILE_OUTPUT_H

#include "messages.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::cli {

// How every command words a file that could not be written (the system's
// reason; "is a folder", "not a regular file" for what is in its place) and
// a folder that could not be made (at: the part of the path in the way, or
// the folder).
Problem writeProblem(const std::string& path, std::error_code reason);
Problem folderProblem(const std::string& at, std::error_code reason);

// "-" is standard output.
bool isStandardStream(const std::string& path);

// Writes size bytes to path (or to stdout for "-").
void writeFileWhole(const std::string& path, const void* data, std::size_t size);
void writeFileWhole(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Encodes image in the format of the path's ending (".png" for "-") and
// writes it whole; params as for cv::imencode.
void writeImageWhole(const std::string& path, const cv::Mat& image, const std::vector<int>& params = {});

// Creates a folder and its missing parents; FileError naming the first
// part of the path that is in the way.
void createFolders(const std::string& path);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_FILE_OUTPUT_H
