// The file-system layer. The library composes its paths in the Windows form
// (two backslash characters as the separator); every call that hands a path
// to the operating system goes through here, where it gets the form the
// operating system understands.
#ifndef CORVANE_PLATFORM_FILE_SYSTEM_H
#define CORVANE_PLATFORM_FILE_SYSTEM_H

#include <opencv2/core.hpp>

#include <fstream>
#include <string>

namespace corvane::platform {

// The path as the operating system gets it. On Windows it is unchanged; on
// POSIX every run of '\' and '/' becomes one '/', so that the library's
// separators name real folders.
std::string nativePath(const std::string& path);

// Removes the folder at path with everything in it, without following links.
// False when there is no folder at path or it could not be removed whole.
bool removeFolder(const std::string& path);

// True when a folder (not a link to one) is at path.
bool isFolder(const std::string& path);

// Creates the folder at path and every missing folder on the way; true when
// it exists afterwards.
bool createFolders(const std::string& path);

// Opens stream on path for writing in text mode, truncating an existing file
// and creating a missing one; true when it is open.
bool openTextOutput(std::ofstream& stream, const std::string& path);

// Writes image to path, encoded by OpenCV with default parameters (the bytes
// cv::imwrite writes); the ending selects the format. False when the file is
// not wholly written (a full disk included), also when OpenCV refuses the
// matrix.
bool writeImage(const std::string& path, const cv::Mat& image);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_FILE_SYSTEM_H
