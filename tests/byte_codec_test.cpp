/*
 * Pins down the record format that the byte codec writes and reads. On the good paths, written()
 * lets a lambda fill a buffer of an exact size through a ByteWriter, and readerOf() puts a
 * ByteReader over the result, so that the layout and the round trip are checked on the same bytes.
 * Destinations often start with stale contents, which a decode has to replace. The error tests
 * mostly build headers by hand, because a writer would not produce them, and expect a length error
 * before memory is allocated or pixels are touched.
 */
#include "foundation/byte_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only two pointers into the vector are passed on, so the tests keep the bytes in a named local
// for as long as the reader is used.
ByteReader readerOf(const Bytes& bytes) { return ByteReader(bytes.data(), bytes.data() + bytes.size()); }

// The size n is a claim as well as a capacity: a lambda that writes fewer bytes fails the offset
// check, and one that writes more runs into the writer's own limit.
template <class Write>
Bytes written(std::size_t n, Write write)
{
    // The filler is not zero, so a byte that the writer skipped shows up as 0xEE instead of
    // passing for a written zero.
    Bytes bytes(n, 0xEE);
    ByteWriter writer(bytes.data(), bytes.data() + n);
    write(writer);
    EXPECT_EQ(writer.offset(), n);
    return bytes;
}

TEST(ByteCodec, PrimitivesAreLittleEndianWithoutPadding)
{
    // The sum is 38 bytes. The first 32-bit value starts at offset 2, so any alignment padding
    // would shift what follows and change the total.
    const Bytes bytes = written(1 + 1 + 4 + 4 + 8 + 8 + 4 + 8, [](ByteWriter& w) {
        w.writeU8(0xAB);
        w.writeBool(true);
        w.writeI32(-2);
        w.writeU32(0x01020304u);
        w.writeI64(-3);
        w.writeU64(0x0102030405060708ull);
        w.writeF32(1.0f);
        w.writeF64(-2.0);
    });
    // The bytes run from lowest to highest: -2 becomes FE FF FF FF, and 1.0f, whose bits are
    // 0x3F800000, becomes 00 00 80 3F.
    const Bytes expected = {0xAB, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFD, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00,
                            0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0};
    EXPECT_EQ(bytes, expected);

    // The fields carry no tags, so they must be read back in the order in which they were written.
    ByteReader r = readerOf(bytes);
    std::uint8_t u8 = 0;
    bool flag = false;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    float f32 = 0;
    double f64 = 0;
    r.readU8(u8);
    r.readBool(flag);
    r.readI32(i32);
    r.readU32(u32);
    r.readI64(i64);
    r.readU64(u64);
    r.readF32(f32);
    r.readF64(f64);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_TRUE(flag);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(i64, -3);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(f32, 1.0f);
    EXPECT_EQ(f64, -2.0);
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteCodec, BoolReadsAnyNonZeroByteAsTrue)
{
    const Bytes bytes = {0x00, 0x02, 0xFF};
    ByteReader r = readerOf(bytes);
    // The first flag starts as true and the others as false, so each read has to change its
    // variable to pass.
    bool a = true, b = false, c = false;
    r.readBool(a);
    r.readBool(b);
    r.readBool(c);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_TRUE(c);
}

TEST(ByteCodec, StringsCarryA64BitCountAndKeepEmbeddedZeros)
{
    // The length is given explicitly, since construction from the bare literal would stop at the
    // embedded zero and keep just "a".
    const std::string text("a\0bcd", 5);
    // The text takes 8 count bytes and 5 characters, 13 in all; the empty string takes its count
    // alone.
    const Bytes bytes = written(13 + 8, [&](ByteWriter& w) {
        w.writeString(text);
        w.writeString("");
    });
    EXPECT_EQ(encodedSize(text), 13u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{5, 0, 0, 0, 0, 0, 0, 0}));
    ByteReader r = readerOf(bytes);
    // Old contents show that a read replaces the string, also when the decoded string is empty.
    std::string a = "old", b = "old";
    r.readString(a);
    EXPECT_EQ(r.offset(), 13u);
    r.readString(b);
    EXPECT_EQ(a, text);
    EXPECT_EQ(b, "");
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteCodec, ListsReplaceTheirContents)
{
    const Bytes bytes = written(4 + 8 + 4 + 1, [](ByteWriter& w) {
        w.writeI32(2);
        w.writeF32(0.5f);
        w.writeF32(-1.5f);
        w.writeI32(0);
        w.writeU8(7);
    });
    ByteReader r = readerOf(bytes);
    // The target is longer than the two encoded values, so the decode has to shrink it and not
    // merely overwrite its front.
    std::vector<float> values = {9, 9, 9, 9};
    std::vector<float> empty = {1};
    decodeList(r, values);
    decodeList(r, empty);
    // The marker byte follows the count of the empty list directly. Reading 7 here shows that an
    // empty list uses up its 4 count bytes and no more.
    std::uint8_t next = 0;
    r.readU8(next);
    EXPECT_EQ(values, (std::vector<float>{0.5f, -1.5f}));
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(next, 7);
}

TEST(ByteCodec, ElementDecoderListsDecodeEachElementInOrder)
{
    const Bytes bytes = written(4 + 3 * 4, [](ByteWriter& w) {
        w.writeI32(3);
        for (std::int32_t v : {10, 20, 30}) w.writeI32(v);
    });
    ByteReader r = readerOf(bytes);
    // The elements in memory are 8 bytes wide but take 4 in the record, which is why the encoded
    // size is passed separately.
    std::vector<std::int64_t> list(7, -1);
    decodeList(r, list, 4, [](ByteReader& reader, std::int64_t& element) {
        std::int32_t v = 0;
        reader.readI32(v);
        // Doubling shows that the list holds what the callback stored, not the raw value.
        element = v * 2;
    });
    EXPECT_EQ(list, (std::vector<std::int64_t>{20, 40, 60}));
}

TEST(ByteCodec, MatricesCarryTypeWidthHeightAndRows)
{
    cv::Mat source(2, 3, CV_16UC1);
    // Row by row numbering: i = 4 lands in row 1, column 1 with the value 5.
    for (int i = 0; i < 6; ++i) source.at<std::uint16_t>(i / 3, i % 3) = static_cast<std::uint16_t>(i + 1);
    const Bytes bytes = written(encodedMatrixSize(source) + 12, [&](ByteWriter& w) {
        encodeMatrix(w, source);
        encodeMatrix(w, cv::Mat());
    });
    EXPECT_EQ(bytes.size(), 12u + 12u + 12u);
    // The width comes before the height, the reverse of the rows and columns order in which
    // cv::Mat was constructed above.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), (Bytes{CV_16UC1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0}));
    ByteReader r = readerOf(bytes);
    cv::Mat decoded, empty = cv::Mat::ones(4, 4, CV_8UC1);
    decodeMatrix(r, decoded);
    decodeMatrix(r, empty);
    // These two have to stop the test, because OpenCV throws when the comparison below gets
    // matrices of different size or type.
    ASSERT_EQ(decoded.type(), CV_16UC1);
    ASSERT_EQ(decoded.size(), cv::Size(3, 2));
    EXPECT_EQ(cv::countNonZero(decoded != source), 0);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteCodec, MatrixWithZeroSideTakesTwelveBytes)
{
    for (const auto& size : {std::pair<int, int>{0, 5}, {5, 0}, {0, 0}}) {
        const Bytes bytes = written(12 + 1, [&](ByteWriter& w) {
            w.writeI32(CV_32FC1);
            w.writeI32(size.first);
            w.writeI32(size.second);
            // A byte that belongs to whatever comes next; the offset of 12 shows that the decode
            // leaves it unread.
            w.writeU8(0x5A);
        });
        ByteReader r = readerOf(bytes);
        cv::Mat m;
        decodeMatrix(r, m);
        EXPECT_TRUE(m.empty());
        EXPECT_EQ(r.offset(), 12u);
    }
}

TEST(ByteCodec, SquareSideIsTheCeilingOfTheSquareRoot)
{
    // The cases sit on both sides of perfect squares: 49 fits a side of 7 while 50 needs 8, and
    // 1024 fits 32 while 1025 needs 33.
    const std::pair<std::size_t, int> cases[] = {{1, 1}, {38, 7}, {48, 7}, {49, 7}, {50, 8},
                                                 {64, 8}, {65, 9}, {1000, 32}, {1024, 32}, {1025, 33}};
    for (const auto& [n, side] : cases) EXPECT_EQ(squareSide(n), side) << n;
}

TEST(ByteCodec, EncodeToMatrixWritesTheRecordAtTheStartAndZeroesTheTail)
{
    const cv::Mat m = encodeToMatrix(50, [](ByteWriter& w) {
        // The values start at 1, so no record byte can be mistaken for the 14 zero bytes that fill
        // the 8 x 8 matrix after byte 50.
        for (int i = 0; i < 50; ++i) w.writeU8(static_cast<std::uint8_t>(i + 1));
    });
    ASSERT_EQ(m.type(), CV_8UC1);
    ASSERT_EQ(m.rows, 8);
    ASSERT_EQ(m.cols, 8);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(m.data[i], i < 50 ? i + 1 : 0) << i;
}

TEST(ByteCodec, RecordInAnyMatrixTypeDecodesFromItsBytes)
{
    cv::Mat floats(1, 2, CV_32FC3, cv::Scalar(0));
    std::int32_t value = 0x11223344;
    // The copy uses the byte order of the host, which agrees with the record's on a little-endian
    // machine.
    std::memcpy(floats.data, &value, 4);
    const RecordMatrixBytes bytes(floats);
    ByteReader r = bytes.reader();
    EXPECT_EQ(r.remaining(), 24u);
    std::int32_t read = 0;
    r.readI32(read);
    EXPECT_EQ(read, value);
}

// A continuous matrix is read where it lies; the rows of one that is not
// are read from a copy, in order.
TEST(ByteCodec, RecordMatrixBytesAreTheRowsInOrderCopiedOnlyWhenNotContinuous)
{
    cv::Mat parent(4, 6, CV_8UC1);
    for (int i = 0; i < 24; ++i) parent.data[i] = static_cast<std::uint8_t>(i);
    // Whole rows lie next to each other in the parent, so this view is continuous: bytes 6 to 17.
    const cv::Mat rows = parent.rowRange(1, 3);
    const RecordMatrixBytes inPlace(rows);
    EXPECT_EQ(inPlace.begin(), rows.data);
    EXPECT_EQ(inPlace.size(), 12u);

    // Columns 1 and 2 of rows 1 to 3. Each byte holds its own index, 6 * row + column, so the
    // first row gives 7 and 8.
    const cv::Mat region = parent(cv::Rect(1, 1, 2, 3));
    const RecordMatrixBytes copied(region);
    EXPECT_EQ(Bytes(copied.begin(), copied.end()), (Bytes{7, 8, 13, 14, 19, 20}));

    // Of more than two dimensions too: the bytes of its clone.
    const int sizes[] = {2, 3, 4};
    cv::Mat cube(3, sizes, CV_16UC1);
    for (std::size_t i = 0; i < cube.total(); ++i) {
        reinterpret_cast<std::uint16_t*>(cube.data)[i] = static_cast<std::uint16_t>(i);
    }
    const cv::Range ranges[] = {cv::Range::all(), cv::Range(1, 3), cv::Range(1, 3)};
    const cv::Mat part = cube(ranges);
    ASSERT_FALSE(part.isContinuous());
    const cv::Mat clone = part.clone();
    const RecordMatrixBytes partBytes(part);
    EXPECT_EQ(Bytes(partBytes.begin(), partBytes.end()),
              Bytes(clone.data, clone.data + clone.total() * clone.elemSize()));

    // The braces matter: with parentheses this line would declare a function.
    const RecordMatrixBytes none{cv::Mat()};
    EXPECT_EQ(none.size(), 0u);
}

// --- bad input ---

TEST(ByteCodecErrors, ReadsPastTheEndThrowAndNameTheFieldAndOffset)
{
    const Bytes bytes = {1, 2, 3, 4, 5, 6};
    ByteReader r = readerOf(bytes);
    std::int32_t v = 0;
    r.readI32(v, "cameraId");
    // Caught by hand, since EXPECT_THROW would not give access to the message and the parts
    // checked below.
    try {
        r.readI32(v, "resultState");
        FAIL() << "no throw";
    } catch (const DecodeError& e) {
        EXPECT_EQ(std::string(e.what()), "resultState at byte 4: needs 4 bytes, 2 left in the record matrix");
        EXPECT_EQ(e.field(), "resultState");
        EXPECT_EQ(e.offset(), 4u);
        EXPECT_EQ(e.reason(), "needs 4 bytes, 2 left in the record matrix");
        // Thrown and caught as the standard type it is, and copied without throwing.
        static_assert(std::is_base_of<std::length_error, DecodeError>::value, "a length error");
        static_assert(std::is_nothrow_copy_constructible<DecodeError>::value, "copied without throwing");
    }
    // The failed read has not moved the reader; it still stands where the field begins.
    EXPECT_EQ(r.offset(), 4u);
}

TEST(ByteCodecErrors, CountsAreCheckedBeforeAnythingIsAllocated)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const auto count = [](std::int32_t n, std::size_t payload) {
        Bytes bytes(4 + payload, 0);
        std::memcpy(bytes.data(), &n, 4);
        return bytes;
    };
    // With 100 payload bytes, 26 floats would need 104. The largest count times 4 no longer fits
    // in 32 bits.
    const Case cases[] = {
        {"negative", count(-1, 100)},
        {"more floats than bytes", count(26, 100)},
        {"huge", count(std::numeric_limits<std::int32_t>::max(), 16)},
    };
    for (const Case& c : cases) {
        ByteReader r = readerOf(c.bytes);
        std::vector<float> list;
        EXPECT_THROW(decodeList(r, list), std::length_error) << c.name;
        // A capacity of zero shows that the count was refused before the list reserved anything.
        EXPECT_EQ(list.capacity(), 0u) << c.name;
    }
    // Exactly enough bytes is fine.
    const Bytes exact = count(25, 100);
    ByteReader r = readerOf(exact);
    std::vector<float> list;
    decodeList(r, list);
    EXPECT_EQ(list.size(), 25u);
}

TEST(ByteCodecErrors, ElementListCountIsBoundedByTheSmallestElement)
{
    Bytes bytes(4 + 40, 0);
    const std::int32_t n = 6;  // 6 elements of at least 8 bytes do not fit in 40
    std::memcpy(bytes.data(), &n, 4);
    ByteReader r = readerOf(bytes);
    std::vector<int> list;
    // Six elements of sizeof(int), usually 4, would fit in 40 bytes, so the throw depends on the
    // size passed here being used for the bound.
    EXPECT_THROW(decodeList(r, list, 8, [](ByteReader& reader, int&) { reader.skip(8); }), std::length_error);
}

TEST(ByteCodecErrors, ImpossibleStringLengthsThrow)
{
    // One more than the 8 bytes left, a value that is negative when read as signed, and one that
    // wraps around when a small offset is added to it.
    for (const std::uint64_t n : {std::uint64_t{9}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
        Bytes bytes(8 + 8, 'x');
        std::memcpy(bytes.data(), &n, 8);
        ByteReader r = readerOf(bytes);
        std::string s;
        EXPECT_THROW(r.readString(s), std::length_error) << n;
    }
}

TEST(ByteCodecErrors, MatrixSizeIsCheckedAgainstTheBytesLeft)
{
    const auto header = [](std::int32_t type, std::int32_t w, std::int32_t h, std::size_t payload) {
        Bytes bytes(12 + payload, 0);
        std::memcpy(bytes.data(), &type, 4);
        std::memcpy(bytes.data() + 4, &w, 4);
        std::memcpy(bytes.data() + 8, &h, 4);
        return bytes;
    };
    // Pixel bytes beyond the record, and sizes whose product overflows.
    for (const Bytes& bytes : {header(CV_32FC1, 1, 257, 1024), header(CV_64FC4, 0x7FFFFFFF, 0x7FFFFFFF, 64),
                               header(CV_8UC(512), 0x10000, 0x10000, 64)}) {
        // The first matrix needs 1028 bytes and has 1024. The second overflows even 64 bits, and
        // the third has 2^32 pixels, a count that becomes 0 in 32 bits.
        ByteReader r = readerOf(bytes);
        cv::Mat m;
        EXPECT_THROW(decodeMatrix(r, m), std::length_error);
    }
    // A negative side, with the other side zero or not, is refused before
    // OpenCV sees it, as a decode error at the byte after the header.
    for (const auto& [w, h] : {std::pair<int, int>{-1, 4}, {4, -1}, {-3, 0}, {0, -3}, {INT32_MIN, INT32_MIN}}) {
        // The sign of the product would not reveal these sizes: -3 x 0 gives zero, and two
        // INT32_MIN sides give a positive number.
        const Bytes negative = header(CV_8UC1, w, h, 64);
        ByteReader r = readerOf(negative);
        cv::Mat m;
        try {
            decodeMatrix(r, m, "conductorHist1D");
            ADD_FAILURE() << w << " x " << h;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.field(), "conductorHist1D");
            EXPECT_EQ(e.offset(), 12u);
            EXPECT_EQ(e.reason(),
                      "matrix of " + std::to_string(w) + " x " + std::to_string(h) + " has a negative side");
        }
    }
}

// Memory that runs out while a matrix is made is std::bad_alloc, as for any
// other allocation, and not OpenCV's own error.
TEST(ByteCodecErrors, MatrixThatFindsNoMemoryIsBadAlloc)
{
    // Fails the way OpenCV reports exhausted memory, with a cv::Exception of code StsNoMem, which
    // the decode has to translate.
    struct NoMemory : cv::MatAllocator {
        cv::UMatData* allocate(int, const int*, int, void*, size_t*, cv::AccessFlag, cv::UMatUsageFlags) const override
        {
            CV_Error(cv::Error::StsNoMem, "no memory left");
        }
        bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
        void deallocate(cv::UMatData*) const override {}
    };
    // The type stays 0, which is CV_8UC1, and 4 x 4 pixels match the 16 payload bytes, so the size
    // checks pass and the decode gets as far as the allocation.
    Bytes bytes(12 + 16, 0);
    const std::int32_t side = 4;
    std::memcpy(bytes.data() + 4, &side, 4);
    std::memcpy(bytes.data() + 8, &side, 4);
    ByteReader r = readerOf(bytes);
    cv::Mat m;
    NoMemory none;
    cv::MatAllocator* const standard = cv::Mat::getDefaultAllocator();
    cv::Mat::setDefaultAllocator(&none);
    EXPECT_THROW(decodeMatrix(r, m), std::bad_alloc);
    // The default allocator is global and points to a local object until this line. The check
    // above is an EXPECT and not an ASSERT, because an early return would leave it in place for
    // later tests.
    cv::Mat::setDefaultAllocator(standard);
}

TEST(ByteCodecErrors, WriterRefusesToPassTheEndOfItsBuffer)
{
    Bytes bytes(3);
    ByteWriter w(bytes.data(), bytes.data() + bytes.size());
    EXPECT_THROW(w.writeI32(1), std::length_error);
}

}  // namespace
}  // namespace corvane
