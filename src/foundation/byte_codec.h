// The byte encoding shared by every record: little-endian numbers, strings
// with a 64-bit byte count, lists with a 32-bit signed count, matrices with
// type, width and height. Records carry no length, so the reader carries the
// end of the record matrix's bytes (RecordMatrixBytes) and refuses every read
// that would pass it.
#ifndef CORVANE_FOUNDATION_BYTE_CODEC_H
#define CORVANE_FOUNDATION_BYTE_CODEC_H

#include "foundation/decode_error.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane {

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE binary32/64 expected");

// The encoding is little-endian and the codec copies numbers as their memory
// image; a big-endian host would need a byte swap on every read and write.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte codec needs a little-endian host");
#endif

// Reads a record from a fixed range of bytes (those of a record matrix come
// from RecordMatrixBytes). Every read goes through take(), the one place that
// decides "past the end"; a failed read throws DecodeError naming the field
// and the byte offset.
class ByteReader {
public:
    ByteReader(const std::uint8_t* begin, const std::uint8_t* end) : begin_(begin), pos_(begin), end_(end) {}

    std::size_t offset() const { return static_cast<std::size_t>(pos_ - begin_); }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }

    // Consumes n bytes and returns where they start.
    const std::uint8_t* take(std::size_t n, const char* what)
    {
        if (n > remaining()) failShort(what, n);
        const std::uint8_t* at = pos_;
        pos_ += n;
        return at;
    }

    void skip(std::size_t n, const char* what = "skip") { take(n, what); }

    void readU8(std::uint8_t& v, const char* what = "readU8") { v = *take(1, what); }
    void readBool(bool& v, const char* what = "readBool") { v = *take(1, what) != 0; }
    void readI32(std::int32_t& v, const char* what = "readI32") { readNumber(v, what); }
    void readU32(std::uint32_t& v, const char* what = "readU32") { readNumber(v, what); }
    void readI64(std::int64_t& v, const char* what = "readI64") { readNumber(v, what); }
    void readU64(std::uint64_t& v, const char* what = "readU64") { readNumber(v, what); }
    void readF32(float& v, const char* what = "readF32") { readNumber(v, what); }
    void readF64(double& v, const char* what = "readF64") { readNumber(v, what); }

    // Copies a plain block (numbers, points, fixed arrays) as its memory
    // image, padding included.
    template <class Block>
    void readBlock(Block& block, const char* what = "readBlock")
    {
        static_assert(std::is_trivially_copyable<Block>::value, "plain blocks only");
        std::memcpy(&block, take(sizeof(Block), what), sizeof(Block));
    }

    // Copies count elements of a plain number type into out.
    template <class Number>
    void readNumbers(Number* out, std::size_t count, const char* what)
    {
        static_assert(std::is_arithmetic<Number>::value, "numbers only");
        if (count > remaining() / sizeof(Number)) failShort(what, count * sizeof(Number));
        const std::uint8_t* at = take(count * sizeof(Number), what);
        if (count != 0) std::memcpy(out, at, count * sizeof(Number));
    }

    void readString(std::string& text, const char* what = "readString");

    // Reads a list count and checks it before anything is allocated: it may
    // not be negative, and minElementBytes * count must fit in what is left.
    // Inline, as it runs once per list; the failure is out of line.
    std::size_t readCount(std::size_t minElementBytes, const char* what)
    {
        std::int32_t count = 0;
        readI32(count, what);
        const std::size_t perElement = minElementBytes == 0 ? 1 : minElementBytes;
        if (count < 0 || static_cast<std::size_t>(count) > remaining() / perElement) {
            failCount(what, count, perElement);
        }
        return static_cast<std::size_t>(count);
    }

    [[noreturn]] void fail(const char* what, const std::string& reason) const;

    // The object whose fields are read now; failures name a field as
    // "scope.field". nullptr outside such an object.
    const char* scope() const { return scope_; }
    void setScope(const char* scope) { scope_ = scope; }

private:
    template <class Number>
    void readNumber(Number& v, const char* what)
    {
        v = loadLittleEndian<Number>(take(sizeof(Number), what));
    }

    template <class Number>
    static Number loadLittleEndian(const std::uint8_t* at)
    {
        Number v;
        std::memcpy(&v, at, sizeof(Number));
        return v;
    }

    [[noreturn]] void failAt(std::size_t at, const char* what, const std::string& reason) const;
    [[noreturn]] void failShort(const char* what, std::size_t needed) const;
    [[noreturn]] void failCount(const char* what, std::int32_t count, std::size_t perElement) const;

    const std::uint8_t* begin_;
    const std::uint8_t* pos_;
    const std::uint8_t* end_;
    const char* scope_ = nullptr;
};

// The bytes of a record matrix: its total() * elemSize() bytes, row after
// row, whatever larger matrix it may be a view of. The parent's bytes around
// a view are not the record's: a record longer than the view is cut short
// (DecodeError), never completed from the rows that follow the view.
//
// A matrix that is not continuous (a region narrower than its parent, a
// column) holds its rows in order, as clone(), copyTo() and the library's
// own matrix encoding see it: a record decodes from a view as it decodes
// from the view's clone, and a host need not know how its matrix is laid out
// in memory. Such a matrix is copied once into one buffer of its own size;
// a continuous one (every matrix allocated whole, any single row or range
// of rows of one) is read in place.
class RecordMatrixBytes {
public:
    explicit RecordMatrixBytes(const cv::Mat& matrix)
    {
        if (matrix.empty()) return;
        if (matrix.isContinuous()) {
            begin_ = matrix.data;
            end_ = matrix.data + matrix.total() * matrix.elemSize();
            return;
        }
        copyRows(matrix);
    }
    // The bytes may be this object's own: it stays where it is made.
    RecordMatrixBytes(const RecordMatrixBytes&) = delete;
    RecordMatrixBytes& operator=(const RecordMatrixBytes&) = delete;

    const std::uint8_t* begin() const { return begin_; }
    const std::uint8_t* end() const { return end_; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }

    // A reader at the first byte; it reads from this object, which must
    // outlive it (hence none from a temporary).
    ByteReader reader() const& { return ByteReader(begin_, end_); }
    ByteReader reader() const&& = delete;

private:
    void copyRows(const cv::Mat& matrix);

    std::vector<std::uint8_t> copy_;  // the rows of a matrix that is not continuous
    const std::uint8_t* begin_ = nullptr;
    const std::uint8_t* end_ = nullptr;
};

// Writes a record into a buffer that measuring the record sized beforehand. Writing
// past the end is a programming error and throws std::length_error.
class ByteWriter {
public:
    ByteWriter(std::uint8_t* begin, std::uint8_t* end) : begin_(begin), pos_(begin), end_(end) {}

    std::size_t offset() const { return static_cast<std::size_t>(pos_ - begin_); }

    std::uint8_t* put(std::size_t n);

    void writeU8(std::uint8_t v) { *put(1) = v; }
    void writeBool(bool v) { *put(1) = v ? 1 : 0; }
    void writeI32(std::int32_t v) { writeNumber(v); }
    void writeU32(std::uint32_t v) { writeNumber(v); }
    void writeI64(std::int64_t v) { writeNumber(v); }
    void writeU64(std::uint64_t v) { writeNumber(v); }
    void writeF32(float v) { writeNumber(v); }
    void writeF64(double v) { writeNumber(v); }

    template <class Block>
    void writeBlock(const Block& block)
    {
        static_assert(std::is_trivially_copyable<Block>::value, "plain blocks only");
        std::memcpy(put(sizeof(Block)), &block, sizeof(Block));
    }

    void writeBytes(const void* bytes, std::size_t n)
    {
        if (n != 0) std::memcpy(put(n), bytes, n);
    }

    void writeString(const std::string& text)
    {
        writeU64(text.size());
        writeBytes(text.data(), text.size());
    }

private:
    template <class Number>
    void writeNumber(Number v)
    {
        std::memcpy(put(sizeof(Number)), &v, sizeof(Number));
    }

    std::uint8_t* begin_;
    std::uint8_t* pos_;
    std::uint8_t* end_;
};

// Encoded sizes of the primitives; record types add their own overloads.
inline std::size_t encodedSize(const std::string& text) { return 8 + text.size(); }

// Reads a list: the int32 count, then count elements, each decoded in place
// into a default-constructed T by decodeOne(reader, element). minElementBytes
// is the smallest encoding of one element; it bounds the count.
template <class T, class DecodeOne>
void decodeList(ByteReader& reader, std::vector<T>& list, std::size_t minElementBytes, DecodeOne decodeOne,
                const char* what = "list")
{
    const std::size_t count = reader.readCount(minElementBytes, what);
    list.clear();
    // One allocation; each element is made and decoded while it is in cache.
    list.reserve(count);
    for (std::size_t k = 0; k < count; ++k) decodeOne(reader, list.emplace_back());
}

// A random-access view of numbers stored back to back in the encoding, read
// through memcpy, so that the bytes need no alignment.
template <class Number>
class StoredNumbers {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Number;
    using difference_type = std::ptrdiff_t;
    using pointer = const Number*;
    using reference = Number;

    explicit StoredNumbers(const std::uint8_t* at) : at_(at) {}
    Number operator*() const
    {
        Number v;
        std::memcpy(&v, at_, sizeof(Number));
        return v;
    }
    Number operator[](difference_type n) const { return *(*this + n); }
    StoredNumbers& operator+=(difference_type n)
    {
        at_ += n * static_cast<difference_type>(sizeof(Number));
        return *this;
    }
    StoredNumbers& operator-=(difference_type n) { return *this += -n; }
    StoredNumbers& operator++() { return *this += 1; }
    StoredNumbers& operator--() { return *this -= 1; }
    StoredNumbers operator++(int)
    {
        const StoredNumbers old = *this;
        *this += 1;
        return old;
    }
    StoredNumbers operator--(int)
    {
        const StoredNumbers old = *this;
        *this -= 1;
        return old;
    }
    friend StoredNumbers operator+(StoredNumbers it, difference_type n) { return it += n; }
    friend StoredNumbers operator+(difference_type n, StoredNumbers it) { return it += n; }
    friend StoredNumbers operator-(StoredNumbers it, difference_type n) { return it -= n; }
    friend difference_type operator-(StoredNumbers a, StoredNumbers b)
    {
        return (a.at_ - b.at_) / static_cast<difference_type>(sizeof(Number));
    }
    friend bool operator==(StoredNumbers a, StoredNumbers b) { return a.at_ == b.at_; }
    friend bool operator!=(StoredNumbers a, StoredNumbers b) { return a.at_ != b.at_; }
    friend bool operator<(StoredNumbers a, StoredNumbers b) { return a.at_ < b.at_; }
    friend bool operator>(StoredNumbers a, StoredNumbers b) { return a.at_ > b.at_; }
    friend bool operator<=(StoredNumbers a, StoredNumbers b) { return a.at_ <= b.at_; }
    friend bool operator>=(StoredNumbers a, StoredNumbers b) { return a.at_ >= b.at_; }

private:
    const std::uint8_t* at_;
};

// Reads a list of plain numbers (int32, float, double) in one copy.
template <class Number>
void decodeList(ByteReader& reader, std::vector<Number>& list, const char* what = "list")
{
    static_assert(std::is_arithmetic<Number>::value, "numbers only; use the element decoder form");
    const std::size_t count = reader.readCount(sizeof(Number), what);
    const std::uint8_t* at = reader.take(count * sizeof(Number), what);
    // Allocated once at its size and filled straight from the bytes.
    list.assign(StoredNumbers<Number>(at), StoredNumbers<Number>(at + count * sizeof(Number)));
}

// Reads a matrix: type code, width, height, then the pixel bytes of a
// non-empty matrix, row after row.
void decodeMatrix(ByteReader& reader, cv::Mat& matrix, const char* what = "matrix");

// Writes a matrix in the encoding decodeMatrix reads. Throws EncodeError for
// a matrix of more than two dimensions, which the encoding cannot hold.
void encodeMatrix(ByteWriter& writer, const cv::Mat& matrix, const char* what = "matrix");
std::size_t encodedMatrixSize(const cv::Mat& matrix);

// Side of the square record matrix that holds n bytes: ceil(sqrt(n)).
int squareSide(std::size_t n);

// A new square CV_8UC1 record matrix holding n bytes written by
// writeRecord(ByteWriter&); the tail after the record is zero.
template <class WriteRecord>
cv::Mat encodeToMatrix(std::size_t n, WriteRecord writeRecord)
{
    const int side = squareSide(n);
    cv::Mat matrix;
    matrix.create(cv::Size(side, side), CV_8UC1);
    if (!matrix.empty()) matrix.setTo(cv::Scalar(0));
    ByteWriter writer(matrix.data, matrix.data + std::min(n, matrix.total()));
    writeRecord(writer);
    return matrix;
}

}  // namespace corvane

#endif  // CORVANE_FOUNDATION_BYTE_CODEC_H
