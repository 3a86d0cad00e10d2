// Record descriptions and the library's archives.
//
// Each record type has one description, a function template
//     template <class A> void fields(A& a, Record& r)
// that lists the record's fields in encoded order, one call of a field kind
// per field, each with its label. The label names the field in decode errors
// ("label at byte N: ...") and is its key in the tool's JSON form. An archive
// is a class with one member per field kind; running a description with it
// decodes, encodes, measures or converts the record. Descriptions take the
// record by non-const reference; archives that only read the record (writer,
// measure) never change it.
//
// Field kinds:
//   i32 u32 i64 u64 f32 f64   a number
//   flag                      a bool stored as one byte, any non-zero byte true
//   presence                  a presence byte kept as it is (0 clear, other set)
//   spare                     one byte the library skips; written as the fill
//   padding(n)                n padding bytes the record does not hold
//   padding(bytes)            padding bytes the record holds
//   bytes                     a fixed run of bytes the record carries
//   text                      a string: 64-bit byte count, then the bytes
//   numbers                   a counted list of numbers
//   numberLists               a counted list of counted lists of numbers
//   list                      a counted list of records, each by its fields()
//   blocks                    a counted list of fixed blocks, read in one piece
//   fixed                     a std::array of numbers, no count
//   smallMatrix<R, C>         R x C doubles, row by row
//   smallMatrices<M, R, C>    M such matrices
//   matrix                    a cv::Mat: type, width, height, the pixels
//   object                    a part whose fields are named "label.field"
//   record                    a nested record whose fields keep their labels
//   block                     a fixed block read whole as its memory image
//   flat                      a fixed block whose fields stand in the
//                             enclosing record; copied whole when it is whole
//   none                      a member the record does not have
// A block's fields must cover its memory image exactly (tests check every
// block against the measured size).
#ifndef CORVANE_FOUNDATION_RECORD_FIELDS_H
#define CORVANE_FOUNDATION_RECORD_FIELDS_H

#include "foundation/byte_codec.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

// The reads of a field are compiled into the record description that names
// it, so that a description becomes the straight sequence of its reads.
#if defined(__GNUC__) || defined(__clang__)
#  define CORVANE_FIELD_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#  define CORVANE_FIELD_INLINE __forceinline
#else
#  define CORVANE_FIELD_INLINE inline
#endif

namespace corvane {

// The shapes shared by several records.
template <class A>
void fields(A& a, cv::Point2f& p)
{
    a.f32(p.x, "x");
    a.f32(p.y, "y");
}

template <class A>
void fields(A& a, cv::Point& p)
{
    a.i32(p.x, "x");
    a.i32(p.y, "y");
}

template <class A>
void fields(A& a, cv::Rect2f& r)
{
    a.f32(r.x, "x");
    a.f32(r.y, "y");
    a.f32(r.width, "width");
    a.f32(r.height, "height");
}

// Runs the description of record with archive a; archives call this for the
// parts they descend into.
template <class A, class Record>
void describe(A& a, Record& record)
{
    fields(a, record);
}

// The parts every archive that neither reads nor names fields descends into
// alike; Archive is the deriving archive.
template <class Archive>
class DescendingArchive {
public:
    template <class T>
    void object(T& part, const char*)
    {
        describe(self(), part);
    }
    template <class T>
    void record(T& part, const char*)
    {
        describe(self(), part);
    }
    template <class T>
    void block(T& part, const char*)
    {
        describe(self(), part);
    }
    template <class T>
    void flat(T& part)
    {
        describe(self(), part);
    }
    template <class Reason>
    void none(const char*, Reason)
    {
    }

private:
    Archive& self() { return static_cast<Archive&>(*this); }
};

// Counts the bytes a record encodes to.
class RecordSizer : public DescendingArchive<RecordSizer> {
public:
    std::size_t size() const { return size_; }

    void i32(const std::int32_t&, const char*) { size_ += 4; }
    void u32(const std::uint32_t&, const char*) { size_ += 4; }
    void i64(const std::int64_t&, const char*) { size_ += 8; }
    void u64(const std::uint64_t&, const char*) { size_ += 8; }
    void f32(const float&, const char*) { size_ += 4; }
    void f64(const double&, const char*) { size_ += 8; }
    void flag(const bool&, const char*) { size_ += 1; }
    void presence(const std::uint8_t&, const char*) { size_ += 1; }
    void spare(const char*) { size_ += 1; }
    void padding(std::size_t n) { size_ += n; }
    template <std::size_t N>
    void padding(const std::uint8_t (&)[N])
    {
        size_ += N;
    }
    void bytes(const std::uint8_t*, std::size_t n, const char*) { size_ += n; }
    void text(const std::string& s, const char*) { size_ += 8 + s.size(); }
    template <class Number>
    void numbers(const std::vector<Number>& v, const char*)
    {
        size_ += 4 + v.size() * sizeof(Number);
    }
    template <class Number>
    void numberLists(const std::vector<std::vector<Number>>& v, const char*)
    {
        size_ += 4;
        for (const std::vector<Number>& row : v) size_ += 4 + row.size() * sizeof(Number);
    }
    template <class T>
    void list(std::vector<T>& v, const char*)
    {
        size_ += 4;
        for (T& element : v) describe(*this, element);
    }
    template <class T>
    void blocks(std::vector<T>& v, const char* label)
    {
        list(v, label);
    }
    template <class Number, std::size_t N>
    void fixed(const std::array<Number, N>&, const char*)
    {
        size_ += N * sizeof(Number);
    }
    template <std::size_t R, std::size_t C>
    void smallMatrix(const double*, const char*)
    {
        size_ += R * C * 8;
    }
    template <std::size_t M, std::size_t R, std::size_t C>
    void smallMatrices(const double*, const char*)
    {
        size_ += M * R * C * 8;
    }
    void matrix(const cv::Mat& m, const char*) { size_ += encodedMatrixSize(m); }

private:
    std::size_t size_ = 0;
};

// The encoded size of a record.
template <class Record>
std::size_t measure(const Record& record)
{
    RecordSizer sizer;
    describe(sizer, const_cast<Record&>(record));
    return sizer.size();
}

// The smallest encoding of a record of type T, that of a default T (empty
// texts, lists and matrices); it bounds the count of a list of T.
template <class T>
std::size_t minimumSize()
{
    static const std::size_t size = measure(T{});
    return size;
}

// What a RecordReader does with the lists of plain numbers (numbers and
// numberLists fields): keeps them; or checks their counts and bytes as it
// would to keep them and leaves them empty (Skipped), for a reader that never
// looks at them and need not allocate them; or skips them only inside the
// elements of list fields (SkippedInElements: the record's own are kept).
enum class NumberLists { Kept, Skipped, SkippedInElements };

// Decodes a record from a ByteReader: every read bounded by it, each failure
// naming the field and its offset.
class RecordReader {
public:
    explicit RecordReader(ByteReader& reader, NumberLists numberLists = NumberLists::Kept)
        : r_(reader), numberLists_(numberLists)
    {
    }

    CORVANE_FIELD_INLINE void i32(std::int32_t& v, const char* label) { r_.readI32(v, label); }
    CORVANE_FIELD_INLINE void u32(std::uint32_t& v, const char* label) { r_.readU32(v, label); }
    CORVANE_FIELD_INLINE void i64(std::int64_t& v, const char* label) { r_.readI64(v, label); }
    CORVANE_FIELD_INLINE void u64(std::uint64_t& v, const char* label) { r_.readU64(v, label); }
    CORVANE_FIELD_INLINE void f32(float& v, const char* label) { r_.readF32(v, label); }
    CORVANE_FIELD_INLINE void f64(double& v, const char* label) { r_.readF64(v, label); }
    CORVANE_FIELD_INLINE void flag(bool& v, const char* label) { r_.readBool(v, label); }
    CORVANE_FIELD_INLINE void presence(std::uint8_t& v, const char* label) { r_.readU8(v, label); }
    CORVANE_FIELD_INLINE void spare(const char* label) { r_.skip(1, label); }
    CORVANE_FIELD_INLINE void padding(std::size_t n) { r_.skip(n, "padding"); }
    template <std::size_t N>
    CORVANE_FIELD_INLINE void padding(std::uint8_t (&bytes)[N])
    {
        r_.readNumbers(bytes, N, "padding");
    }
    CORVANE_FIELD_INLINE void bytes(std::uint8_t* out, std::size_t n, const char* label) { r_.readNumbers(out, n, label); }
    CORVANE_FIELD_INLINE void text(std::string& s, const char* label) { r_.readString(s, label); }
    template <class Number>
    CORVANE_FIELD_INLINE void numbers(std::vector<Number>& v, const char* label)
    {
        if (numberLists_ != NumberLists::Skipped) {
            decodeList(r_, v, label);
            return;
        }
        v.clear();
        skipNumbers(sizeof(Number), label);
    }
    template <class Number>
    CORVANE_FIELD_INLINE void numberLists(std::vector<std::vector<Number>>& v, const char* label)
    {
        if (numberLists_ != NumberLists::Skipped) {
            decodeList(r_, v, 4, [label](ByteReader& r, std::vector<Number>& row) { decodeList(r, row, label); },
                       label);
            return;
        }
        v.clear();
        const std::size_t rows = r_.readCount(4, label);
        for (std::size_t k = 0; k < rows; ++k) skipNumbers(sizeof(Number), label);
    }
    template <class T>
    void list(std::vector<T>& v, const char* label)
    {
        const NumberLists inElements =
            numberLists_ == NumberLists::SkippedInElements ? NumberLists::Skipped : numberLists_;
        decodeList(r_, v, minimumSize<T>(), [inElements](ByteReader& r, T& element) {
            // Each element is a record of its own: its fields keep their labels.
            const char* scope = r.scope();
            r.setScope(nullptr);
            RecordReader nested(r, inElements);
            describe(nested, element);
            r.setScope(scope);
        }, label);
    }
    template <class T>
    CORVANE_FIELD_INLINE void blocks(std::vector<T>& v, const char* label)
    {
        static_assert(std::is_trivially_copyable<T>::value, "blocks are plain numbers");
        const std::size_t count = r_.readCount(sizeof(T), label);
        const std::uint8_t* at = r_.take(count * sizeof(T), label);
        v.resize(count);
        if (count != 0) std::memcpy(v.data(), at, count * sizeof(T));
    }
    template <class Number, std::size_t N>
    CORVANE_FIELD_INLINE void fixed(std::array<Number, N>& v, const char* label)
    {
        r_.readNumbers(v.data(), N, label);
    }
    template <std::size_t R, std::size_t C>
    CORVANE_FIELD_INLINE void smallMatrix(double* v, const char* label)
    {
        r_.readNumbers(v, R * C, label);
    }
    template <std::size_t M, std::size_t R, std::size_t C>
    CORVANE_FIELD_INLINE void smallMatrices(double* v, const char* label)
    {
        r_.readNumbers(v, M * R * C, label);
    }
    CORVANE_FIELD_INLINE void matrix(cv::Mat& m, const char* label) { decodeMatrix(r_, m, label); }
    template <class T>
    void object(T& part, const char* label)
    {
        const char* scope = r_.scope();
        r_.setScope(label);
        describe(*this, part);
        r_.setScope(scope);
    }
    template <class T>
    void record(T& part, const char*)
    {
        describe(*this, part);
    }
    template <class T>
    CORVANE_FIELD_INLINE void block(T& part, const char* label)
    {
        r_.readBlock(part, label);
    }
    template <class T>
    CORVANE_FIELD_INLINE void flat(T& part)
    {
        // Whole, the block is copied in one piece; cut short, it is read
        // field by field so that the error names the field.
        static_assert(std::is_trivially_copyable<T>::value, "flat blocks are plain numbers");
        if (r_.remaining() >= sizeof(T)) {
            std::memcpy(&part, r_.take(sizeof(T), "block"), sizeof(T));
            return;
        }
        describe(*this, part);
    }
    template <class Reason>
    void none(const char*, Reason)
    {
    }

private:
    // The reads of decodeList for a list of numbers, without the list.
    void skipNumbers(std::size_t numberBytes, const char* label)
    {
        const std::size_t count = r_.readCount(numberBytes, label);
        r_.take(count * numberBytes, label);
    }

    ByteReader& r_;
    NumberLists numberLists_;
};

// Reads one record from reader.
template <class Record>
void decodeRecord(ByteReader& reader, Record& record, NumberLists numberLists = NumberLists::Kept)
{
    RecordReader archive(reader, numberLists);
    describe(archive, record);
}

// Encodes a record into a ByteWriter. Bytes the record does not hold
// (padding, spare bytes) are written as the fill byte. Throws EncodeError
// for what the encoding cannot hold (a list longer than a count says, a
// matrix of more than two dimensions).
class RecordWriter : public DescendingArchive<RecordWriter> {
public:
    explicit RecordWriter(ByteWriter& writer, std::uint8_t fill = 0) : w_(writer), fill_(fill) {}

    void i32(const std::int32_t& v, const char*) { w_.writeI32(v); }
    void u32(const std::uint32_t& v, const char*) { w_.writeU32(v); }
    void i64(const std::int64_t& v, const char*) { w_.writeI64(v); }
    void u64(const std::uint64_t& v, const char*) { w_.writeU64(v); }
    void f32(const float& v, const char*) { w_.writeF32(v); }
    void f64(const double& v, const char*) { w_.writeF64(v); }
    void flag(const bool& v, const char*) { w_.writeBool(v); }
    void presence(const std::uint8_t& v, const char*) { w_.writeU8(v); }
    void spare(const char*) { w_.writeU8(fill_); }
    void padding(std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) w_.writeU8(fill_);
    }
    template <std::size_t N>
    void padding(const std::uint8_t (&bytes)[N])
    {
        w_.writeBytes(bytes, N);
    }
    void bytes(const std::uint8_t* in, std::size_t n, const char*) { w_.writeBytes(in, n); }
    void text(const std::string& s, const char*) { w_.writeString(s); }
    template <class Number>
    void numbers(const std::vector<Number>& v, const char* label)
    {
        count(v.size(), label);
        w_.writeBytes(v.data(), v.size() * sizeof(Number));
    }
    template <class Number>
    void numberLists(const std::vector<std::vector<Number>>& v, const char* label)
    {
        count(v.size(), label);
        for (const std::vector<Number>& row : v) numbers(row, label);
    }
    template <class T>
    void list(std::vector<T>& v, const char* label)
    {
        count(v.size(), label);
        for (T& element : v) describe(*this, element);
    }
    template <class T>
    void blocks(std::vector<T>& v, const char* label)
    {
        list(v, label);
    }
    template <class Number, std::size_t N>
    void fixed(const std::array<Number, N>& v, const char*)
    {
        w_.writeBytes(v.data(), N * sizeof(Number));
    }
    template <std::size_t R, std::size_t C>
    void smallMatrix(const double* v, const char*)
    {
        w_.writeBytes(v, R * C * 8);
    }
    template <std::size_t M, std::size_t R, std::size_t C>
    void smallMatrices(const double* v, const char*)
    {
        w_.writeBytes(v, M * R * C * 8);
    }
    void matrix(const cv::Mat& m, const char* label) { encodeMatrix(w_, m, label); }

private:
    // A list count is a signed 32-bit number: a longer list would be
    // written with a count that says another length.
    void count(std::size_t n, const char* label)
    {
        if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw EncodeError(label, std::to_string(n) + " elements exceed the 2147483647 a list count holds");
        }
        w_.writeI32(static_cast<std::int32_t>(n));
    }

    ByteWriter& w_;
    std::uint8_t fill_;
};

// Writes a record into writer, the bytes it does not hold as fill.
template <class Record>
void encodeRecord(ByteWriter& writer, const Record& record, std::uint8_t fill = 0)
{
    RecordWriter archive(writer, fill);
    describe(archive, const_cast<Record&>(record));
}

// The encoded record as plain bytes.
template <class Record>
std::vector<std::uint8_t> recordBytes(const Record& record, std::uint8_t fill = 0)
{
    std::vector<std::uint8_t> bytes(measure(record));
    ByteWriter writer(bytes.data(), bytes.data() + bytes.size());
    encodeRecord(writer, record, fill);
    return bytes;
}

// The encoded record in a new square CV_8UC1 record matrix.
template <class Record>
cv::Mat recordMatrix(const Record& record, std::uint8_t fill = 0)
{
    return encodeToMatrix(measure(record), [&](ByteWriter& writer) { encodeRecord(writer, record, fill); });
}

}  // namespace corvane

#endif  // CORVANE_FOUNDATION_RECORD_FIELDS_H
