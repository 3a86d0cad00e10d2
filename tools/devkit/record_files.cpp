/*
 * Moves a record matrix between memory and disk, with the path's ending choosing the route for
 * both directions. Image endings go through OpenCV's codecs, which keep the matrix's rows and
 * columns. Any other ending holds bare bytes with no shape, so a raw file always reads back as one
 * row of bytes. Failures surface as std::runtime_error.
 */
#include "devkit/record_files.h"

#include "foundation/byte_codec.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

namespace corvane::devkit {

namespace {

std::string lowerEnding(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a directory: "run.1/panel" has no ending, while
    // "run.1/Panel.TIF" gives ".tif".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ending = path.substr(dot);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending;
}

}  // namespace

bool isImagePath(const std::string& path)
{
    const std::string ending = lowerEnding(path);
    return ending == ".png" || ending == ".tif" || ending == ".tiff";
}

cv::Mat readRecordFile(const std::string& path)
{
    if (isImagePath(path)) {
        // imread returns an empty matrix both for a file it cannot open and for one it cannot
        // decode; opening the file first tells the two apart.
        std::ifstream probe(path, std::ios::binary);
        if (!probe) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
        // The default flags would convert to 8-bit colour and change the record's bytes.
        cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
        if (image.empty()) throw std::runtime_error("not a readable image");
        return image;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("read failed");
    cv::Mat matrix;
    // An empty file is not an error here; the caller gets an empty matrix.
    if (bytes.empty()) return matrix;
    // cv::Mat counts its columns in int, so the cast below needs this limit.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("larger than a record matrix can hold");
    }
    matrix.create(1, static_cast<int>(bytes.size()), CV_8UC1);
    std::memcpy(matrix.data, bytes.data(), bytes.size());
    return matrix;
}

void writeRecordFile(const std::string& path, const cv::Mat& matrix)
{
    if (isImagePath(path)) {
        if (!cv::imwrite(path, matrix)) throw std::runtime_error("cannot write image " + path);
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    const RecordMatrixBytes bytes(matrix);
    out.write(reinterpret_cast<const char*>(bytes.begin()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the check after it also catches a write that fails
    // only then.
    out.close();
    if (!out) throw std::runtime_error("write failed: " + path);
}

}  // namespace corvane::devkit
