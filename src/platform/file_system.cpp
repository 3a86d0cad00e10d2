#include "platform/file_system.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <system_error>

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
    try {
        return cv::imwrite(nativePath(path), image);
    } catch (const cv::Exception&) {
        // A matrix that the encoder cannot take (for example two channels):
        // the image is not written.
        return false;
    }
}

}  // namespace corvane::platform
