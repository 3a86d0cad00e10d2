/*
 * Pins the byte layout of encoded defect records and the decoder's answer to damaged ones. The
 * layout tests encode a record into a buffer of encodedSize bytes and then read single fields at
 * fixed offsets, or decode the whole and encode it again; the unit header test goes the other way
 * and builds its bytes by hand. The error tests start from the record of fullResult(), cut it
 * short or overwrite one list count at a time, and expect std::length_error. countOffsets finds
 * those counts by adding up the sizes of what stands before them. Default values and type
 * categories are checked as well.
 */
#include "query/defect_records.h"
#include "query/querier.h"
#include "support/panel_fixture.h"
#include "support/record_cuts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::defectIn;
using test::fullResult;
using test::panelResult;

// Copies through memcpy because fields are packed without regard to alignment: the result holds a
// 64-bit count at offset 4, where a cast pointer would be misaligned. The value is read in the
// host's byte order, and the offset is not checked against the size.
template <class T>
T at(const Bytes& bytes, std::size_t offset)
{
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

// Overwrites bytes in place and never grows the buffer, so offset + sizeof(T) must lie within it.
template <class T>
void put(Bytes& bytes, std::size_t offset, T v)
{
    std::memcpy(bytes.data() + offset, &v, sizeof(T));
}

// The writer is given the end of a buffer of exactly encodedSize bytes, so the size calculation
// and the encoder are tested against each other.
template <class Record, class Encode>
Bytes encoded(const Record& record, Encode encode)
{
    Bytes bytes(devkit::encodedSize(record));
    ByteWriter writer(bytes.data(), bytes.data() + bytes.size());
    encode(writer, record);
    return bytes;
}

// The reader gets raw pointers into bytes, so keep the vector in a named variable, unchanged in
// size, for as long as the reader is used.
ByteReader readerOf(const Bytes& bytes) { return ByteReader(bytes.data(), bytes.data() + bytes.size()); }

TEST(DefectRecords, EmptyRecordsHaveTheirFixedSizes)
{
    PanelDefectResult empty;
    // A new result starts with the default priority lists, which would add to the 68 bytes.
    empty.mergeSettings.priorityList.clear();
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t expected;
    };
    // 68 is 4 for sourceId, three times 8 + 4 for a unit count and its list count, 4 for the
    // panelDefects count, 8 + 8 + 4 for resultValue, mergeDistance and mergeType, and 4 for the
    // priorityList count. DefectUnitA is a 256-byte header and three list counts, 268; DefectGroup
    // is code, param and four list counts, 24. A new field changes these sums and the minimum
    // sizes below together.
    const Case cases[] = {
        {"PanelDefectResult with every list empty", devkit::encodedSize(empty), 68},
        {"DefectRecordA", devkit::encodedSize(DefectRecordA{}), 96},
        {"DefectRecordB", devkit::encodedSize(DefectRecordB{}), 104},
        {"DefectRecordC", devkit::encodedSize(DefectRecordC{}), 108},
        {"DefectRecordD", devkit::encodedSize(DefectRecordD{}), 88},
        {"DefectRecordE", devkit::encodedSize(DefectRecordE{}), 96},
        {"DefectRecordF", devkit::encodedSize(DefectRecordF{}), 88},
        {"DefectRecordG", devkit::encodedSize(DefectRecordG{}), 80},
        {"DefectUnitB", devkit::encodedSize(DefectUnitB{}), 260},
        {"DefectUnitA", devkit::encodedSize(DefectUnitA{}), 268},
        {"DefectGroup", devkit::encodedSize(DefectGroup{}), 24},
    };
    for (const Case& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
    // The minimum sizes that bound list counts are the real smallest encodings.
    EXPECT_EQ(minimumSize<DefectRecordB>(), 104u);
    EXPECT_EQ(minimumSize<DefectRecordC>(), 108u);
    EXPECT_EQ(minimumSize<DefectRecordD>(), 88u);
    EXPECT_EQ(minimumSize<DefectRecordE>(), 96u);
    EXPECT_EQ(minimumSize<DefectRecordF>(), 88u);
    EXPECT_EQ(minimumSize<DefectUnitA>(), 268u);
    EXPECT_EQ(minimumSize<DefectGroup>(), 24u);

    const Bytes bytes = encoded(empty, devkit::encodePanelDefectResult);
    ByteReader reader = readerOf(bytes);
    // Starts with the default priority lists, so the last check also shows that decoding an empty
    // list replaces what was there.
    PanelDefectResult decoded;
    decodePanelDefectResult(reader, decoded);
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_TRUE(decoded.mergeSettings.priorityList.empty());
}

TEST(DefectRecords, DefaultsFollowTheRecordTables)
{
    const PCBDefectBase base;
    EXPECT_EQ(base.id, -1);
    EXPECT_EQ(base.attr1, -1);
    EXPECT_EQ(base.type, 0);
    EXPECT_EQ(base.frameId, -1);
    EXPECT_EQ(base.attr2, -1);
    EXPECT_EQ(base.attr3, -1);
    EXPECT_EQ(base.attr4, 1);
    const DefectGroup group;
    EXPECT_EQ(group.code, 0);
    EXPECT_EQ(group.param, 4);
    const UnitHeader header;
    EXPECT_EQ(header.index, -1);
    EXPECT_FALSE(header.isPresent());
    EXPECT_EQ(header.code, -1);
    // Each transform is six doubles, two rows of three, and starts as the identity with no shift.
    for (const auto& m : header.transforms) {
        EXPECT_EQ(std::vector<double>(m, m + 6), (std::vector<double>{1, 0, 0, 0, 1, 0}));
    }
    const DefectMergeSettings settings;
    EXPECT_EQ(settings.mergeDistance, 0.0);
    EXPECT_EQ(settings.mergeType, 2);
    // The order of the lists is part of the default: suppression lets an earlier list remove near
    // defects of a later one.
    EXPECT_EQ(settings.priorityList, (PriorityList{{20, 21, 22, 23, 24, 25, 26, 27, 28, 29},
                                                   {5, 4, 3, 2, 1},
                                                   {15},
                                                   {10, 11, 12, 13, 14},
                                                   {6, 7, 8, 9},
                                                   {16, 17, 18},
                                                   {19}}));
}

TEST(DefectRecords, BaseBlockAndOwnFieldsSitAtTheirOffsets)
{
    DefectRecordA a;
    a.id = 0x11;
    a.attr1 = 0x22;
    a.type = 0x33;
    a.center = {1.5f, 2.5f};
    a.rect = {3, 4, 5, 6};
    a.frameId = 0x44;
    a.frameCenter = {7.5f, 8.5f};
    a.frameRect = {9, 10, 11, 12};
    a.attr2 = 0x55;
    a.attr3 = 0x66;
    a.attr4 = 0x77;
    // One entry here and none in values2 make the variable part easy to follow: count at 76, value
    // at 80, values2 count at 88, params from 92 to 104. The field values all differ, so two
    // swapped fields would show.
    a.values = {13.0};
    a.values2 = {};
    a.params = {14, 15, 16};
    const Bytes bytes = encoded(a, devkit::encodeDefectRecordA);
    // An ASSERT, since the reads below do not check their offsets.
    ASSERT_EQ(bytes.size(), 76u + 12 + 4 + 12);
    EXPECT_EQ(at<std::int32_t>(bytes, 0), 0x11);
    EXPECT_EQ(at<std::int32_t>(bytes, 4), 0x22);
    EXPECT_EQ(at<std::int32_t>(bytes, 8), 0x33);
    EXPECT_EQ(at<float>(bytes, 12), 1.5f);
    EXPECT_EQ(at<float>(bytes, 16), 2.5f);
    EXPECT_EQ(at<float>(bytes, 20), 3.0f);
    EXPECT_EQ(at<float>(bytes, 32), 6.0f);
    EXPECT_EQ(at<std::int32_t>(bytes, 36), 0x44);
    EXPECT_EQ(at<float>(bytes, 40), 7.5f);
    EXPECT_EQ(at<float>(bytes, 48), 9.0f);
    EXPECT_EQ(at<float>(bytes, 60), 12.0f);
    EXPECT_EQ(at<std::int32_t>(bytes, 64), 0x55);
    EXPECT_EQ(at<std::int32_t>(bytes, 68), 0x66);
    EXPECT_EQ(at<std::int32_t>(bytes, 72), 0x77);
    EXPECT_EQ(at<std::int32_t>(bytes, 76), 1);  // values count
    EXPECT_EQ(at<double>(bytes, 80), 13.0);
    EXPECT_EQ(at<std::int32_t>(bytes, 88), 0);  // values2 count
    EXPECT_EQ(at<std::int32_t>(bytes, 92), 14);
    EXPECT_EQ(at<std::int32_t>(bytes, 100), 16);

    // The base block is also the memory image of the public struct.
    EXPECT_EQ(std::memcmp(bytes.data(), static_cast<const PCBDefectBase*>(&a), 76), 0);
}

TEST(DefectRecords, ResultFieldsSitAtTheirOffsets)
{
    PanelDefectResult r = panelResult(-9, 1, 2, 3);
    r.resultValue = 0.5;
    r.mergeSettings.mergeDistance = 1.25;
    r.mergeSettings.mergeType = 7;
    r.mergeSettings.priorityList = {{4}};
    const Bytes bytes = encoded(r, devkit::encodePanelDefectResult);
    // The extra 8 bytes are the one priority list: its length at 68 and its single code 4 at 72.
    // The unit counts stand 12 bytes apart, at 4, 16 and 28, because an empty list's 4-byte count
    // follows each 8-byte unit count.
    ASSERT_EQ(bytes.size(), 68u + 8);
    EXPECT_EQ(at<std::int32_t>(bytes, 0), -9);
    EXPECT_EQ(at<std::uint64_t>(bytes, 4), 1u);
    EXPECT_EQ(at<std::uint64_t>(bytes, 16), 2u);
    EXPECT_EQ(at<std::uint64_t>(bytes, 28), 3u);
    EXPECT_EQ(at<double>(bytes, 44), 0.5);
    EXPECT_EQ(at<double>(bytes, 52), 1.25);
    EXPECT_EQ(at<std::int32_t>(bytes, 60), 7);
    EXPECT_EQ(at<std::int32_t>(bytes, 64), 1);
    EXPECT_EQ(at<std::int32_t>(bytes, 68), 1);
    EXPECT_EQ(at<std::int32_t>(bytes, 72), 4);
}

TEST(DefectRecords, UnitHeaderIsReadAsItsBlockImage)
{
    // A 256-byte header block, then 4 zero bytes for an empty defectsF. In the block, index is at
    // 0, the present byte at 4, code at 8, payload from 12 to 75, transforms from 80 and trailer
    // from 224 to 255. The last double, transforms[2][5], is number 17 counted from 0: 80 + 17 * 8
    // = 216.
    Bytes bytes(256 + 4, 0);
    put<std::int32_t>(bytes, 0, 7);
    bytes[4] = 2;  // any non-zero byte marks the unit present
    for (std::size_t i : {5, 6, 7, 76, 77, 78, 79}) bytes[i] = 0xAB;  // padding is ignored
    put<std::int32_t>(bytes, 8, -3);
    bytes[12] = 0x11;
    bytes[75] = 0x22;
    put<double>(bytes, 80, 2.5);
    put<double>(bytes, 216, -1.0);
    bytes[224] = 0x33;
    bytes[255] = 0x44;
    ByteReader reader = readerOf(bytes);
    DefectUnitB unit;
    decodeRecord(reader, unit);
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(unit.header.index, 7);
    EXPECT_TRUE(unit.header.isPresent());
    EXPECT_EQ(unit.header.code, -3);
    EXPECT_EQ(unit.header.payload[0], 0x11);
    EXPECT_EQ(unit.header.payload[63], 0x22);
    EXPECT_EQ(unit.header.transforms[0][0], 2.5);
    EXPECT_EQ(unit.header.transforms[2][5], -1.0);
    EXPECT_EQ(unit.header.trailer[0], 0x33);
    EXPECT_EQ(unit.header.trailer[31], 0x44);
    EXPECT_TRUE(unit.defectsF.empty());

    // Bytes 5 to 7 still hold 0xAB, so this also shows that the flag is read from byte 4 alone and
    // not from a four-byte word. unit is reused, so decoding has to clear the flag it set before.
    bytes[4] = 0;
    ByteReader again = readerOf(bytes);
    decodeRecord(again, unit);
    EXPECT_FALSE(unit.header.isPresent());
}

TEST(DefectRecords, FullResultRoundTripsByteForByte)
{
    PanelDefectResult in = fullResult();
    in.unitsC[0].defectsG[0].extra = {1, 2, 3};  // not part of the encoding
    const Bytes bytes = devkit::panelRecordBytes(in);
    ByteReader reader = readerOf(bytes);
    PanelDefectResult out;
    decodePanelDefectResult(reader, out);
    EXPECT_EQ(reader.remaining(), 0u);
    // Comparing the encodings covers each encoded field without listing them, and leaves out
    // extra, which would make the structs differ. An encoder and a decoder that swap the same two
    // fields would still agree here, which is why single fields are checked below.
    EXPECT_EQ(devkit::panelRecordBytes(out), bytes);

    // Spot checks that the decoder puts each field where it belongs.
    ASSERT_EQ(out.unitsA.size(), 2u);
    ASSERT_EQ(out.unitsA[0].groups.size(), 2u);
    const DefectGroup& group = out.unitsA[0].groups[0];
    EXPECT_EQ(group.code, 3);
    EXPECT_EQ(group.param, 9);
    EXPECT_EQ(group.defectsC[0].series, (Series{{1.0, 2.0}, {}, {3.0}}));
    EXPECT_EQ(group.defectsC[0].values2, (std::vector<double>{-4.0}));
    EXPECT_EQ(group.defectsB.size(), 2u);
    EXPECT_EQ(group.moreDefectsB.size(), 1u);
    EXPECT_EQ(group.defectsA[0].type, 3);
    EXPECT_EQ(out.unitsA[0].defectsE[0].value, 0.125);
    EXPECT_EQ(out.unitsA[0].defectsD[0].params[0], 12);
    EXPECT_FALSE(out.unitsA[1].header.isPresent());
    EXPECT_EQ(out.unitsB[0].defectsF[0].value, -1234567890123LL);
    EXPECT_EQ(out.unitsC[0].defectsG[0].series, (Series{{}, {4.0, 5.0}}));
    EXPECT_TRUE(out.unitsC[0].defectsG[0].extra.empty());
    EXPECT_EQ(out.panelDefects[1].type, 42);
    EXPECT_EQ(out.panelDefects[0].rect, cv::Rect2f(29, 30, 31, 32));
    EXPECT_EQ(out.resultValue, 0.75);
    EXPECT_EQ(out.mergeSettings.mergeDistance, 2.5);
    EXPECT_EQ(out.mergeSettings.mergeType, 1);
    EXPECT_EQ(out.mergeSettings.priorityList, (PriorityList{{1, 2}, {}, {3}}));
}

TEST(DefectRecords, CategoryOfEveryTypeRange)
{
    // Both ends of each range are tried, so a limit moved by one shows up. Types below 1 and above
    // 41 give 0, out to the ends of the 32-bit range.
    const std::pair<std::int32_t, int> cases[] = {
        {std::numeric_limits<std::int32_t>::min(), 0}, {-1, 0}, {0, 0}, {1, 1}, {5, 1}, {6, 3}, {9, 3},
        {10, 2}, {14, 2}, {15, 8}, {16, 6}, {18, 6}, {19, 7}, {20, 9}, {31, 9}, {32, 5}, {33, 5}, {34, 1},
        {35, 1}, {36, 10}, {37, 10}, {38, 4}, {41, 4}, {42, 0}, {43, 0}, {std::numeric_limits<std::int32_t>::max(), 0},
    };
    for (const auto& [type, category] : cases) {
        EXPECT_EQ(defectTypeName(type), category) << type;
        PCBDefectBase defect;
        defect.type = type;
        EXPECT_EQ(PCBPanelResultQuerier::getDefectTypeName(&defect), category) << type;
    }
    EXPECT_EQ(PCBPanelResultQuerier::getDefectTypeName(nullptr), 0);
}

// Offsets of list counts inside fullResult(), computed from the encoded
// sizes of what precedes them.
struct CountAt {
    const char* name;
    std::size_t offset;
};

// r needs at least one unit in unitsA and in unitsB, and the first unit of unitsA a group with an
// entry in defectsC. The offsets point at the first element on each level: unitsA at 4 + 8 = 12,
// groups past its count and one header at 12 + 4 + 256 = 272, defectsC past code and param at 272
// + 4 + 8 = 284.
std::vector<CountAt> countOffsets(const PanelDefectResult& r)
{
    const std::size_t unitsA = 4 + 8;
    const std::size_t groups = unitsA + 4 + 256;
    const std::size_t defectsC = groups + 4 + 8;
    // Past the defectsC count come the 76-byte base block, the count of values and the values
    // themselves; the series count is next.
    const std::size_t series = defectsC + 4 + 76 + 4 + 8 * r.unitsA[0].groups[0].defectsC[0].values.size();
    std::size_t unitsB = unitsA + 4;
    for (const DefectUnitA& u : r.unitsA) unitsB += devkit::encodedSize(u);
    // The 8 bytes are the unit count that stands before the list of unitsB; the same step comes
    // before unitsC below.
    unitsB += 8;
    std::size_t defectsF = unitsB + 4 + 256;
    std::size_t panel = unitsB + 4;
    for (const DefectUnitB& u : r.unitsB) panel += devkit::encodedSize(u);
    panel += 8 + 4;
    for (const DefectUnitC& u : r.unitsC) panel += devkit::encodedSize(u);
    // The priority lists end the record, so their start is the total size less their own. Four
    // bytes on is the length of the first inner list.
    const std::size_t priority = devkit::encodedSize(r) - devkit::encodedSize(r.mergeSettings.priorityList);
    return {{"unitsA", unitsA},     {"groups", groups},     {"defectsC", defectsC}, {"series", series},
            {"unitsB", unitsB},     {"defectsF", defectsF}, {"panelDefects", panel}, {"priorityList", priority},
            {"priority codes", priority + 4}};
}

TEST(DefectRecordsErrors, TruncatedRecordThrowsAtEveryOffset)
{
    const Bytes bytes = devkit::panelRecordBytes(fullResult());
    // A reader over no bytes at all, which the cuts below leave to this check.
    ByteReader nothing(bytes.data(), bytes.data());
    PanelDefectResult none;
    EXPECT_THROW(decodePanelDefectResult(nothing, none), std::length_error);
    // An empty matrix holds no record and is skipped; every other cut throws.
    forEveryCut(bytes, [](const cv::Mat& matrix, std::size_t cut) {
        const RecordMatrixBytes bytes(matrix);
        ByteReader reader = bytes.reader();
        PanelDefectResult result;
        EXPECT_THROW(decodePanelDefectResult(reader, result), std::length_error) << cut;
        EXPECT_THROW(PCBPanelResultQuerierImpl{std::vector<cv::Mat>{matrix}}, std::length_error) << cut;
    });
    // cv::Mat wants a non-const pointer and does not copy the data, so the record is copied into
    // whole, which has to outlive inputs. This uncut record is the counterpart to the cuts: it has
    // to be accepted.
    Bytes whole = bytes;
    const std::vector<cv::Mat> inputs = {cv::Mat(1, static_cast<int>(whole.size()), CV_8UC1, whole.data())};
    EXPECT_NO_THROW(PCBPanelResultQuerierImpl{inputs});
}

TEST(DefectRecordsErrors, NegativeOrHugeCountsThrowWithoutAllocating)
{
    const PanelDefectResult r = fullResult();
    const Bytes bytes = devkit::panelRecordBytes(r);
    const std::vector<CountAt> counts = countOffsets(r);
    for (const CountAt& count : counts) {
        // The offsets are right: each holds the count that was encoded.
        EXPECT_GE(at<std::int32_t>(bytes, count.offset), 0) << count.name;
        // The two negative values test the sign. The others are positive but far beyond what the
        // record can hold: 1 << 24 entries of even 4 bytes would take 64 MiB.
        for (const std::int32_t bad : {-1, std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max(), 1 << 24}) {
            // A fresh copy for each value, so that just one count is wrong and the name in the
            // message can be tied to it.
            Bytes broken = bytes;
            put(broken, count.offset, bad);
            ByteReader reader = readerOf(broken);
            PanelDefectResult result;
            try {
                decodePanelDefectResult(reader, result);
                ADD_FAILURE() << count.name << " = " << bad << " decoded";
            } catch (const std::length_error& e) {
                // An inner list of codes has no name of its own in the message; its error is
                // expected under priorityList.
                EXPECT_NE(std::string(e.what()).find(count.name == std::string("priority codes") ? "priorityList"
                                                                                                : count.name),
                          std::string::npos)
                    << e.what();
            }
        }
    }
    // A wrong offset could still hit a value that is not negative, such as a zero, and pass the
    // check in the loop. These compare with the list sizes of fullResult(); the indexes follow the
    // order in which countOffsets returns its entries, so change both together.
    EXPECT_EQ(at<std::int32_t>(bytes, counts[0].offset), 2);       // unitsA
    EXPECT_EQ(at<std::int32_t>(bytes, counts[4].offset), 1);       // unitsB
    EXPECT_EQ(at<std::int32_t>(bytes, counts[6].offset), 2);       // panelDefects
    EXPECT_EQ(at<std::int32_t>(bytes, counts[7].offset), 3);       // priorityList
}

}  // namespace
}  // namespace corvane
