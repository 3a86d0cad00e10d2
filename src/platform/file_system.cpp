#include "platform/file_system.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace corvane::platform {

namespace fs = std::filesystem;

std::string nativePath(const std::string& path)
{
#if defined(_WIN32)
    return path;
#else
    std::string native;
    native.reserve(path.size());
    bool inSeparator = false;
    for (const char c : path) {
        const bool separator = c == '\\' || c == '/';
        if (separator && inSeparator) continue;
        native += separator ? '/' : c;
        inSeparator = separator;
    }
    return native;
#endif
}

bool removeFolder(const std::string& path)
{
    std::error_code error;
    const fs::path folder(nativePath(path));
    if (!fs::is_directory(fs::symlink_status(folder, error))) return false;
    const std::uintmax_t removed = fs::remove_all(folder, error);
    return !error && removed != 0 && removed != static_cast<std::uintmax_t>(-1);
}

bool isFolder(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(fs::symlink_status(fs::path(nativePath(path)), error));
}

bool createFolders(const std::string& path)
{
    std::error_code error;
    const fs::path folder(nativePath(path));
    fs::create_directories(folder, error);
    return fs::is_directory(folder, error);
}

bool openTextOutput(std::ofstream& stream, const std::string& path)
{
    stream.open(nativePath(path), std::ios::out | std::ios::trunc);
    return stream.is_open();
}

bool writeImage(const std::string& path, const cv::Mat& image)
{
    // Encoded in memory and written with checked calls: cv::imwrite does not
    // check that the encoded bytes reach the disk and reports a file that a
    // full disk left empty as written.
    std::vector<std::uint8_t> bytes;
    try {
        const std::size_t dot = path.find_last_of('.');
        if (dot == std::string::npos || !cv::imencode(path.substr(dot), image, bytes)) return false;
    } catch (const cv::Exception&) {
        // A matrix that the encoder cannot take (for example two channels):
        // the image is not written.
        return false;
    }
    std::ofstream stream(nativePath(path), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!stream.is_open()) return false;
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    stream.flush();
    stream.close();
    return !stream.fail();
}

}  // namespace corvane::platform
