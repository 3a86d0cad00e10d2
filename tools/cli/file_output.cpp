/*
 * Sends finished bytes, encoded images and new folders to their place and turns a failure into a
 * FileError with shared wording. An image is encoded in memory first and then takes the same path
 * as other bytes, so an encoding failure leaves the target untouched. The path "-" goes to
 * standard output, where a failure can come after part of the data is out. Other paths go to the
 * platform layer, whose error codes are worded here.
 */
#include "file_output.h"

#include "platform/file_system.h"
#include "platform/process.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

void writeStdout(const void* data, std::size_t size)
{
    // Text still held in std::cout goes out first, so it stays ahead of the bytes and is written
    // before the switch to binary mode.
    std::cout.flush();
    platform::setBinaryMode(stdout);
    // A short count alone is not enough: fwrite may only fill the buffer, and a full disk then
    // shows up in fflush.
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) {
        throw FileError("-", "cannot write to standard output: " + systemReason());
    }
}

}  // namespace

Problem writeProblem(const std::string& path, std::error_code reason)
{
    if (reason == std::errc::is_a_directory) return {path, "is a folder"};
    if (reason == std::errc::file_exists) return {path, "cannot write: not a regular file"};
    return {path, "cannot write: " + reason.message()};
}

Problem folderProblem(const std::string& at, std::error_code reason)
{
    if (reason == std::errc::not_a_directory) return {at, "cannot create a folder there: a file is in the way"};
    return {at, "cannot create the folder: " + reason.message()};
}

bool isStandardStream(const std::string& path) { return path == "-"; }

void writeFileWhole(const std::string& path, const void* data, std::size_t size)
{
    if (isStandardStream(path)) return writeStdout(data, size);
    // Durable: a crash never leaves a file cut short under its name.
    const std::error_code error = platform::writeFileWhole(path, data, size, true);
    if (error) throw FileError(writeProblem(path, error));
}

void writeFileWhole(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    writeFileWhole(path, bytes.data(), bytes.size());
}

void writeImageWhole(const std::string& path, const cv::Mat& image, const std::vector<int>& params)
{
    std::error_code error;
    // Tested before the ending, or a folder named "out" would be blamed for having no ending.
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
    platform::FolderFailure failure;
    if (platform::createFolders(path, nullptr, &failure)) return;
    // With a file at a/b, making a/b/c names a/b; for other reasons the whole requested path is
    // named.
    throw FileError(folderProblem(failure.reason == std::errc::not_a_directory ? failure.at : path, failure.reason));
}

}  // namespace corvane::cli
