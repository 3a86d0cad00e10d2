#include "foundation/byte_codec.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace corvane {

void ByteReader::fail(const char* what, const std::string& reason) const { failAt(offset(), what, reason); }

void ByteReader::failAt(std::size_t at, const char* what, const std::string& reason) const
{
    throw DecodeError(scope_ ? std::string(scope_) + "." + what : std::string(what), at, reason);
}

void ByteReader::failShort(const char* what, std::size_t needed) const
{
    fail(what, "needs " + std::to_string(needed) + " bytes, " + std::to_string(remaining()) +
                   " left in the record matrix");
}

void ByteReader::readString(std::string& text, const char* what)
{
    std::uint64_t count = 0;
    readU64(count, what);
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        failAt(offset() - sizeof count, what, "string length " + std::to_string(count) + " is impossible");
    }
    if (count > remaining()) {
        failAt(offset() - sizeof count, what,
               "string length " + std::to_string(count) + " exceeds the " + std::to_string(remaining()) +
                   " bytes left");
    }
    const auto n = static_cast<std::size_t>(count);
    text.assign(reinterpret_cast<const char*>(take(n, what)), n);
}

void ByteReader::failCount(const char* what, std::int32_t count, std::size_t perElement) const
{
    // Reported where the count starts, as a count cut short is.
    const std::size_t at = offset() - sizeof count;
    if (count < 0) failAt(at, what, "negative list count " + std::to_string(count));
    const auto n = static_cast<std::size_t>(count);
    failAt(at, what, "list count " + std::to_string(count) + " needs at least " + std::to_string(n * perElement) +
                   " bytes, " + std::to_string(remaining()) + " left");
}

void RecordMatrixBytes::copyRows(const cv::Mat& matrix)
{
    copy_.resize(matrix.total() * matrix.elemSize());
    // A matrix of the same shape over the copy; copyTo fills it row by row.
    cv::Mat rows(matrix.dims, matrix.size.p, matrix.type(), copy_.data());
    matrix.copyTo(rows);
    begin_ = copy_.data();
    end_ = begin_ + copy_.size();
}

std::uint8_t* ByteWriter::put(std::size_t n)
{
    if (n > static_cast<std::size_t>(end_ - pos_)) {
        throw std::length_error("ByteWriter: writing " + std::to_string(n) + " bytes at byte " +
                                std::to_string(offset()) + " passes the end of the buffer");
    }
    std::uint8_t* at = pos_;
    pos_ += n;
    return at;
}

void decodeMatrix(ByteReader& reader, cv::Mat& matrix, const char* what)
{
    std::int32_t type = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    reader.readI32(type, what);
    reader.readI32(width, what);
    reader.readI32(height, what);
    // A fresh matrix, so that decoding never writes into pixels shared with
    // another matrix.
    matrix.release();
    if (width < 0 || height < 0) {
        reader.fail(what, "matrix of " + std::to_string(width) + " x " + std::to_string(height) +
                              " has a negative side");
    }
    if (width > 0 && height > 0) {
        // Check the pixel bytes against what is left before allocating;
        // width * height fits in 64 bits, the product with the element size
        // is compared by division so it cannot overflow. CV_ELEM_SIZE takes
        // the depth and channel bits of any type: at least 1.
        const auto elementBytes = static_cast<std::size_t>(CV_ELEM_SIZE(type));
        const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        if (pixels > reader.remaining() / elementBytes) {
            reader.fail(what, "matrix of " + std::to_string(width) + " x " + std::to_string(height) + " x " +
                                  std::to_string(elementBytes) + " bytes exceeds the " +
                                  std::to_string(reader.remaining()) + " bytes left");
        }
    }
    try {
        matrix.create(cv::Size(width, height), type);
    } catch (const cv::Exception& e) {
        // OpenCV reports memory that runs out as its own error; the library
        // reports it as every other allocation does.
        if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
        throw;
    }
    if (matrix.empty()) return;
    const std::size_t bytes = matrix.total() * matrix.elemSize();
    std::memcpy(matrix.data, reader.take(bytes, what), bytes);
}

std::size_t encodedMatrixSize(const cv::Mat& matrix)
{
    return 12 + (matrix.empty() ? 0 : matrix.total() * matrix.elemSize());
}

void encodeMatrix(ByteWriter& writer, const cv::Mat& matrix, const char* what)
{
    if (matrix.dims > 2) {
        throw EncodeError(what, "a matrix of " + std::to_string(matrix.dims) +
                                    " dimensions; a record holds matrices of two (width and height)");
    }
    writer.writeI32(matrix.type());
    writer.writeI32(matrix.cols);
    writer.writeI32(matrix.rows);
    if (matrix.empty()) return;
    if (matrix.isContinuous()) {
        writer.writeBytes(matrix.data, matrix.total() * matrix.elemSize());
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(matrix.cols) * matrix.elemSize();
    for (int row = 0; row < matrix.rows; ++row) writer.writeBytes(matrix.ptr(row), rowBytes);
}

int squareSide(std::size_t n)
{
    return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
}

}  // namespace corvane
