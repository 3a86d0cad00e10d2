#include "file_output.h"

#include "messages.h"

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

// A name beside path that no other writer picks.
fs::path temporaryBeside(const fs::path& path)
{
    static std::random_device entropy;
    fs::path temporary = path;
    temporary += ".tmp" + std::to_string(entropy() % 1000000000u);
    return temporary;
}

void writeStdout(const void* data, std::size_t size)
{
    std::cout.flush();
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) {
        throw FileError("-", "cannot write to standard output: " + systemReason());
    }
}

}  // namespace

bool isStandardStream(const std::string& path) { return path == "-"; }

void writeFileWhole(const std::string& path, const void* data, std::size_t size)
{
    if (isStandardStream(path)) return writeStdout(data, size);
    const fs::path target(path);
    std::error_code error;
    if (fs::is_directory(target, error)) throw FileError(path, "is a folder");
    const fs::path temporary = temporaryBeside(target);
    std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
    if (file == nullptr) {
        // The reason belongs to the file: no folder, no permission.
        throw FileError(path, "cannot write: " + systemReason());
    }
    errno = 0;
    const bool wrote = std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0;
    int reason = errno;
    const bool closed = std::fclose(file) == 0;
    if (reason == 0) reason = errno;
    if (wrote && closed) {
        fs::rename(temporary, target, error);
        if (!error) return;
    }
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw FileError(path, "cannot write: " + (error ? error.message() : systemReason(reason ? reason : EIO)));
}

void writeFileWhole(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    writeFileWhole(path, bytes.data(), bytes.size());
}

void writeImageWhole(const std::string& path, const cv::Mat& image, const std::vector<int>& params)
{
    std::error_code error;
    if (!isStandardStream(path) && fs::is_directory(path, error)) throw FileError(path, "is a folder");
    const std::string ending = isStandardStream(path) ? ".png" : fs::path(path).extension().string();
    if (ending.empty()) throw FileError(path, "no ending that names an image format (.png)");
    std::vector<std::uint8_t> bytes;
    try {
        if (!cv::imencode(ending, image, bytes, params)) throw FileError(path, "cannot encode the image");
    } catch (const cv::Exception&) {
        throw FileError(path, "no image format for the ending " + ending);
    }
    writeFileWhole(path, bytes);
}

void createFolders(const std::string& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    std::error_code there;
    if (!error && fs::is_directory(path, there)) return;
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    // The nearest part of the path that exists and is not a folder.
    fs::path part = fs::path(path);
    for (fs::path up = part; !up.empty(); up = up.parent_path()) {
        std::error_code ignored;
        if (fs::exists(up, ignored) && !fs::is_directory(up, ignored)) {
            throw FileError(up.string(), "cannot create a folder there: a file is in the way");
        }
        if (up == up.parent_path()) break;
    }
    throw FileError(path, "cannot create the folder: " + error.message());
}

}  // namespace corvane::cli
