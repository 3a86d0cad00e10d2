/*
 * Tests how learn records are decoded from bytes: default values, field offsets, replacement of
 * old contents, and the length errors for damaged input. The devkit encoder builds a record, a
 * test may overwrite bytes in it, and decodeLearnRecord then reads it through a ByteReader into a
 * LearnRecord. The stage value selects which of stageOne, stageTwo or stageThree is filled after
 * the camera and base parts. The offset tests use records with empty strings, lists and matrices,
 * because only then does the stage body start at kBodyStart. Round trips cover generated records,
 * and the error tests cut records short or enlarge their counts.
 */
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "learn/learn_collector.h"
#include "learn/learn_records.h"
#include "support/record_cuts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace corvane {
namespace {

// Byte offsets of a record whose strings, lists and matrices are empty:
// stage value 4, camera 4 + 3 x 8, base 1 + 2 x 8 + 2 x 12 + 4.
constexpr std::size_t kBodyStart = 4 + 28 + 45;

// The type T decides how many bytes are overwritten: 1.5f writes four and 121.0 writes eight.
// Single bytes therefore need an explicit std::uint8_t, or an int literal would spill into the
// bytes after it. There is no bounds check, so at + sizeof(T) must lie within the vector.
template <class T>
void poke(std::vector<std::uint8_t>& bytes, std::size_t at, T value)
{
    // Copying bytes is required because the targets are not aligned: kBodyStart is 77, so a float
    // at body offset 4 lands on byte 81.
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Decodes a whole record and returns a copy of the part that Result names. Result must be one of
// the three stage types, since no other type has a return branch.
template <class Result>
Result decodeBody(const std::vector<std::uint8_t>& bytes, std::uint32_t expectedStage)
{
    ByteReader reader(bytes.data(), bytes.data() + bytes.size());
    LearnRecord record;
    decodeLearnRecord(reader, record);
    EXPECT_EQ(record.stage, expectedStage);
    // Nothing may be left over: a decoder that skips a trailing field could still get the earlier
    // values right, but would leave bytes unread here.
    EXPECT_EQ(reader.remaining(), 0u);
    if constexpr (std::is_same<Result, StageOneResult>::value) return record.stageOne;
    if constexpr (std::is_same<Result, StageTwoResult>::value) return record.stageTwo;
    if constexpr (std::is_same<Result, StageThreeResult>::value) return record.stageThree;
}

TEST(LearnRecords, FreshStructuresHoldTheirDefaults)
{
    const StageTwoResult two;
    EXPECT_EQ(two.firstGroup.groupDefault, 1);
    EXPECT_EQ(two.secondGroup.groupDefault, 1);
    EXPECT_EQ(two.state, 0);
    EXPECT_FALSE(two.etchSize.valid);
    EXPECT_EQ(two.colorWeight.red, 1.0f);
    EXPECT_EQ(two.colorWeight.green, 0.0f);
    EXPECT_EQ(two.colorWeight.scale, 1.0f);
    EXPECT_EQ(two.grayWeight.gray, 1.0f);
    EXPECT_EQ(two.grayWeight.bias, 0.0f);
    const BinarizationParams& b = two.Binarization;
    // The eight doubles are listed in one vector so that a single comparison covers them. Exact
    // equality is fine because these whole numbers have exact double representations.
    EXPECT_EQ((std::vector<double>{b.extraValue0, b.extraValue1, b.absoluteLowThresh, b.absoluteHighThresh,
                                   b.laminateLowGrayLevel, b.laminateHighGrayLevel, b.conductorGrayLevel,
                                   b.extraValue2}),
              (std::vector<double>{20.0, 15.0, 80.0, 120.0, 25.0, 90.0, 150.0, 50.0}));
    EXPECT_EQ((std::vector<int>{b.extraInt0, b.extraInt1, b.extraInt2, b.extraInt3}),
              (std::vector<int>{256, 16, 5, 5}));
    EXPECT_EQ(two.OnlinePanelInfo.laminateThresh, 65.0);
    EXPECT_EQ(two.OnlinePanelInfo.conductorThresh, 180.0);
    EXPECT_TRUE(two.conductorHist1D.empty());
    EXPECT_TRUE(two.regisistorResult.keys.empty());
    const StageThreeResult three;
    for (const double m : three.boardCorner.tableToImage) EXPECT_EQ(m, 0.0);
    EXPECT_FALSE(three.refCorner.valid);
}

TEST(LearnRecords, EmptyRecordsHaveTheTableSizes)
{
    const CameraInfo camera;
    // 40 is two 4-byte integers, two 8-byte doubles and two points of two floats: 8 + 16 + 16.
    EXPECT_EQ(devkit::learnRecordBytes(camera, StageOneResult{}).size(), kBodyStart + 40);
    // 281 is 148 bytes up to the matrices, 2 x 12 for two empty matrix headers, 56 of histogram
    // statistics, 2 x 24 for the RGB triples, one valid byte and a 4-byte key count.
    EXPECT_EQ(devkit::learnRecordBytes(camera, StageTwoResult{}).size(), kBodyStart + 281);
    // 108 is 32 bytes of offsets, lengths and image size, then 64 for boardCorner and 12 for
    // refCorner, both counted with their padding.
    EXPECT_EQ(devkit::learnRecordBytes(camera, StageThreeResult{}).size(), kBodyStart + 108);
    // A stage other than 1, 2 or 3 has neither base nor body, so only the 4-byte stage and the
    // 28-byte empty camera remain.
    EXPECT_EQ(devkit::learnRecordBytes(7, camera).size(), 32u);
}

// The encoder only supplies a record of the right length here; every value
// checked is placed at its offset in the record table, so a decoder that
// reads a field from the wrong place fails.
TEST(LearnRecords, StageTwoFieldsAreReadFromTheirTableOffsets)
{
    std::vector<std::uint8_t> bytes = devkit::learnRecordBytes(CameraInfo{}, StageTwoResult{});
    const std::size_t at = kBodyStart;
    poke<std::uint8_t>(bytes, at, 0x02);  // etchSize.valid: any non-zero byte is true
    // The flag takes one byte and the next float starts at offset 4. Junk in the gap makes a
    // decoder that starts the float too early return a wrong value.
    for (std::size_t pad = 1; pad < 4; ++pad) bytes[at + pad] = 0xEE;
    poke(bytes, at + 4, 1.5f);             // global
    poke(bytes, at + 8, 2.5f);             // local
    poke(bytes, at + 12, 3.5f);            // etchUnit
    poke<std::int32_t>(bytes, at + 16, 2);  // colorMode
    poke(bytes, at + 20, 0.5f);            // colorWeight.red
    poke(bytes, at + 20 + 12, 0.75f);      // colorWeight.bias
    poke(bytes, at + 20 + 16, 4.0f);       // colorWeight.scale
    poke(bytes, at + 44, -1.25f);          // grayWeight.bias
    poke(bytes, at + 48, 99.0f);           // binarizateThresh
    // Binarization starts at 52 with eight doubles, and this is the fourth, so it sits 3 x 8 = 24
    // bytes in. The four integers follow at 64, which puts the last one at 76.
    poke(bytes, at + 52 + 24, 121.0);      // absoluteHighThresh
    poke<std::int32_t>(bytes, at + 52 + 76, -4);  // extraInt3
    poke(bytes, at + 132 + 8, 181.0);      // conductorThresh
    const std::size_t stats = at + 148 + 24;  // after two empty matrices
    // These gaps follow 4-byte integers: two before doubles at 8 and 24, and one that fills the
    // block up to 56. The integers at 32 and 36 sit side by side, so the double at 40 needs no
    // gap.
    for (std::size_t pad : {4u, 20u, 52u}) {
        for (std::size_t i = 0; i < 4; ++i) bytes[stats + pad + i] = 0xEE;
    }
    poke<std::int32_t>(bytes, stats, 11);
    poke(bytes, stats + 8, 0.5);
    poke<std::int32_t>(bytes, stats + 16, 22);
    poke(bytes, stats + 24, 0.25);
    poke<std::int32_t>(bytes, stats + 32, 33);
    poke<std::int32_t>(bytes, stats + 36, 44);
    poke(bytes, stats + 40, 0.125);
    poke<std::int32_t>(bytes, stats + 48, 55);
    poke(bytes, stats + 56 + 16, 3.0);     // condutorRGB[2]
    poke(bytes, stats + 80, 4.0);          // laminateRGB[0]
    // A value with only the top bit set must still count as true. The key count follows directly
    // at stats + 105 without padding and is left at zero.
    poke<std::uint8_t>(bytes, stats + 104, 0x80);  // regisistorResult.valid

    const StageTwoResult r = decodeBody<StageTwoResult>(bytes, 2);
    EXPECT_TRUE(r.etchSize.valid);
    EXPECT_EQ(r.etchSize.global, 1.5f);
    EXPECT_EQ(r.etchSize.local, 2.5f);
    EXPECT_EQ(r.etchSize.etchUnit, 3.5f);
    EXPECT_EQ(r.colorMode, 2);
    EXPECT_EQ(r.colorWeight.bias, 0.75f);
    EXPECT_EQ(r.colorWeight.scale, 4.0f);
    EXPECT_EQ(r.colorWeight.red, 0.5f);
    EXPECT_EQ(r.grayWeight.bias, -1.25f);
    EXPECT_EQ(r.binarizateThresh, 99.0f);
    EXPECT_EQ(r.Binarization.absoluteHighThresh, 121.0);
    EXPECT_EQ(r.Binarization.extraInt3, -4);
    EXPECT_EQ(r.OnlinePanelInfo.conductorThresh, 181.0);
    EXPECT_EQ(r.histStats.conductorGL, 11);
    EXPECT_EQ(r.histStats.conductorAreaPCT, 0.5);
    EXPECT_EQ(r.histStats.lowLaminateGL, 22);
    EXPECT_EQ(r.histStats.lowLaminateAreaPCT, 0.25);
    EXPECT_EQ(r.histStats.lowLaminateLowerGL, 33);
    EXPECT_EQ(r.histStats.highLaminateGL, 44);
    EXPECT_EQ(r.histStats.highLaminateAreaPCT, 0.125);
    EXPECT_EQ(r.histStats.highLaminateUpperGL, 55);
    EXPECT_EQ(r.condutorRGB[2], 3.0);
    EXPECT_EQ(r.laminateRGB[0], 4.0);
    EXPECT_TRUE(r.regisistorResult.valid);
    EXPECT_TRUE(r.regisistorResult.keys.empty());
    // This field lies in the base part before the body, which was not overwritten, so it must
    // still carry its default.
    EXPECT_EQ(r.firstGroup.groupDefault, 1);
}

TEST(LearnRecords, StageOneAndThreeFieldsAreReadFromTheirTableOffsets)
{
    std::vector<std::uint8_t> one = devkit::learnRecordBytes(CameraInfo{}, StageOneResult{});
    poke<std::int32_t>(one, kBodyStart, 2048);
    poke<std::int32_t>(one, kBodyStart + 4, -7);
    poke(one, kBodyStart + 8, 0.5);
    poke(one, kBodyStart + 16, 3900.0);
    // Only one coordinate of each point is set. The zero expected in the other one exposes swapped
    // coordinates or swapped points.
    poke(one, kBodyStart + 28, 2.0f);  // matchRef.y
    poke(one, kBodyStart + 32, 3.0f);  // matchOnline.x
    const StageOneResult a = decodeBody<StageOneResult>(one, 1);
    EXPECT_EQ(a.imageWidth, 2048);
    EXPECT_EQ(a.cameraCenter, -7);
    EXPECT_EQ(a.offsetScale, 0.5);
    EXPECT_EQ(a.cameraOffset, 3900.0);
    EXPECT_EQ(a.matchRef, cv::Point2f(0.0f, 2.0f));
    EXPECT_EQ(a.matchOnline, cv::Point2f(3.0f, 0.0f));

    std::vector<std::uint8_t> three = devkit::learnRecordBytes(CameraInfo{}, StageThreeResult{});
    const std::size_t at = kBodyStart;
    poke<std::int32_t>(three, at + 4, -5);   // refOffset.y
    poke<std::int32_t>(three, at + 8, 6);    // refOffsetRotated.x
    poke(three, at + 16, 0.25f);             // thinLength
    poke(three, at + 20, 0.5f);              // drillThickness
    poke<std::int32_t>(three, at + 24, 4096);
    poke<std::int32_t>(three, at + 28, 3000);
    const std::size_t corner = at + 32;
    poke<std::uint8_t>(three, corner, 0xFF);
    // The flag is followed by three padding bytes, the point fills 4 to 11, and four more padding
    // bytes bring the first double to offset 16.
    for (std::size_t pad : {1u, 2u, 3u, 12u, 13u, 14u, 15u}) three[corner + pad] = 0xEE;
    poke(three, corner + 4, 7.5f);
    poke(three, corner + 8, -8.5f);
    poke(three, corner + 16, 20.0);      // m00
    // Matrix entries are stored row by row, so m12 is the sixth double: 16 + 5 x 8 = 56, the last
    // eight bytes of the 64-byte corner.
    poke(three, corner + 16 + 40, 60.0);  // m12
    const std::size_t ref = corner + 64;
    poke<std::uint8_t>(three, ref, 1);
    for (std::size_t pad : {1u, 2u, 3u}) three[ref + pad] = 0xEE;
    poke<std::int32_t>(three, ref + 4, 300);
    poke<std::int32_t>(three, ref + 8, -200);
    const StageThreeResult t = decodeBody<StageThreeResult>(three, 3);
    EXPECT_EQ(t.refOffset, cv::Point(0, -5));
    EXPECT_EQ(t.refOffsetRotated, cv::Point(6, 0));
    EXPECT_EQ(t.thinLength, 0.25f);
    EXPECT_EQ(t.drillThickness, 0.5f);
    EXPECT_EQ(t.imageSize.width, 4096);
    EXPECT_EQ(t.imageSize.height, 3000);
    EXPECT_TRUE(t.boardCorner.valid);
    EXPECT_EQ(t.boardCorner.tablePoint, cv::Point2f(7.5f, -8.5f));
    EXPECT_EQ(t.boardCorner.tableToImage, (std::array<double, 6>{20.0, 0.0, 0.0, 0.0, 0.0, 60.0}));
    EXPECT_TRUE(t.refCorner.valid);
    EXPECT_EQ(t.refCorner.point, cv::Point(300, -200));
}

// Decoding and re-encoding a full record gives its bytes back, whatever the
// padding held, so every field survives and padding is ignored.
TEST(LearnRecords, GeneratedRecordsRoundTripWhateverThePaddingHolds)
{
    const devkit::StageOneRun one = devkit::generateStageOneRun({7});
    const devkit::StageTwoRun two = devkit::generateStageTwoRun({7});
    const devkit::StageThreeRun three = devkit::generateStageThreeRun({7});
    for (const std::uint8_t padding : {0x00, 0xA5, 0xFF}) {
        for (std::size_t i = 0; i < two.results.size(); ++i) {
            const std::vector<std::uint8_t> bytes = devkit::learnRecordBytes(two.cameras[i], two.results[i], padding);
            ByteReader reader(bytes.data(), bytes.data() + bytes.size());
            LearnRecord record;
            decodeLearnRecord(reader, record);
            EXPECT_EQ(reader.remaining(), 0u);
            // Both sides are encoded again with the default padding. Comparing with bytes directly
            // would fail whenever the loop's padding differs from that default.
            EXPECT_EQ(devkit::learnRecordBytes(record.camera, record.stageTwo),
                      devkit::learnRecordBytes(two.cameras[i], two.results[i]));
            EXPECT_EQ(record.stageTwo.conductorHist1D.rows, 256);
            EXPECT_EQ(record.stageTwo.conductorHist1D.cols, 1);
            EXPECT_EQ(record.stageTwo.conductorHist1D.type(), CV_32FC1);
        }
        for (std::size_t i = 0; i < three.results.size(); ++i) {
            const std::vector<std::uint8_t> bytes =
                devkit::learnRecordBytes(three.cameras[i], three.results[i], padding);
            ByteReader reader(bytes.data(), bytes.data() + bytes.size());
            LearnRecord record;
            decodeLearnRecord(reader, record);
            EXPECT_EQ(devkit::learnRecordBytes(record.camera, record.stageThree),
                      devkit::learnRecordBytes(three.cameras[i], three.results[i]));
        }
    }
    // Stage one stays outside the padding loop because its fields fill the 40 bytes of the body
    // without gaps.
    for (std::size_t i = 0; i < one.results.size(); ++i) {
        const std::vector<std::uint8_t> bytes = devkit::learnRecordBytes(one.cameras[i], one.results[i]);
        ByteReader reader(bytes.data(), bytes.data() + bytes.size());
        LearnRecord record;
        decodeLearnRecord(reader, record);
        EXPECT_EQ(record.camera.extraName, one.cameras[i].extraName);
        EXPECT_EQ(devkit::learnRecordBytes(record.camera, record.stageOne),
                  devkit::learnRecordBytes(one.cameras[i], one.results[i]));
    }
}

// A LearnRecord may be reused, so decoding must replace what it held. Appending would turn the ids
// {1, 2, 3} into {1, 2, 3, 4} instead of {4}.
TEST(LearnRecords, DecodingReplacesLongerListsAndMatrices)
{
    StageTwoResult small;
    small.firstGroup.cameraIds = {4};
    small.regisistorResult.keys = {{9, {1.0f, 2.0f}, {3.0f, 4.0f}}};
    const std::vector<std::uint8_t> bytes = devkit::learnRecordBytes(CameraInfo{}, small);
    ByteReader reader(bytes.data(), bytes.data() + bytes.size());
    LearnRecord record;
    record.stageTwo.firstGroup.cameraIds = {1, 2, 3};
    record.stageTwo.secondGroup.cameraIds = {5, 6};
    record.stageTwo.regisistorResult.keys.resize(4);
    record.stageTwo.conductorHist1D = cv::Mat(2, 2, CV_8UC1, cv::Scalar(1));
    decodeLearnRecord(reader, record);
    EXPECT_EQ(record.stageTwo.firstGroup.cameraIds, (std::vector<std::int32_t>{4}));
    EXPECT_TRUE(record.stageTwo.secondGroup.cameraIds.empty());
    // This has to be an ASSERT, because the next lines index the first key and must not run on an
    // empty list.
    ASSERT_EQ(record.stageTwo.regisistorResult.keys.size(), 1u);
    EXPECT_EQ(record.stageTwo.regisistorResult.keys[0].id, 9);
    EXPECT_EQ(record.stageTwo.regisistorResult.keys[0].refPoint, cv::Point2f(3.0f, 4.0f));
    EXPECT_TRUE(record.stageTwo.conductorHist1D.empty());
}

// An unknown stage is not an error: the value is kept as read and the camera is still filled in.
TEST(LearnRecords, ARecordOfNoStageEndsAfterItsCamera)
{
    const CameraInfo camera{-3, "P1", "TOP", "x"};
    std::vector<std::uint8_t> bytes = devkit::learnRecordBytes(7, camera);
    ByteReader reader(bytes.data(), bytes.data() + bytes.size());
    LearnRecord record;
    decodeLearnRecord(reader, record);  // nothing behind the camera is needed
    EXPECT_EQ(record.stage, 7u);
    EXPECT_EQ(record.camera.cameraId, -3);
    EXPECT_EQ(record.camera.subFolderName, "TOP");
    EXPECT_EQ(record.camera.extraName, "x");
}

// Every proper prefix of a record is refused with a length error, also
// through the collector's constructor.
TEST(LearnRecordErrors, TruncatedRecordThrowsAtEveryOffset)
{
    const devkit::StageTwoRun two = devkit::generateStageTwoRun({3, 2});
    const devkit::StageOneRun one = devkit::generateStageOneRun({3, 2});
    const devkit::StageThreeRun three = devkit::generateStageThreeRun({3, 2});
    const std::vector<std::vector<std::uint8_t>> records = {
        devkit::learnRecordBytes(one.cameras[1], one.results[1]),
        devkit::learnRecordBytes(two.cameras[1], two.results[1]),
        devkit::learnRecordBytes(three.cameras[1], three.results[1]),
        devkit::learnRecordBytes(9, one.cameras[0]),
    };
    for (const std::vector<std::uint8_t>& bytes : records) {
        forEveryCut(bytes, [&bytes](const cv::Mat& matrix, std::size_t cut) {
            // The exception is expected from the constructor itself, so a collector is never
            // created from a cut record.
            EXPECT_THROW(PCBLearnCollectorImpl{std::vector<cv::Mat>{matrix}}, std::length_error)
                << cut << " of " << bytes.size();
        });
        // cv::Mat takes a non-const pointer and does not own or copy the data, so a writable copy
        // is needed that outlives the matrix. Accepting the full record also proves that the
        // throws above come from the cut and not from the record.
        std::vector<std::uint8_t> whole = bytes;
        const std::vector<cv::Mat> inputs = {cv::Mat(1, static_cast<int>(whole.size()), CV_8UC1, whole.data())};
        EXPECT_NO_THROW(PCBLearnCollectorImpl{inputs});
    }
}

TEST(LearnRecordErrors, BadCountsThrowBeforeAnythingIsAllocated)
{
    StageTwoResult two;
    two.firstGroup.cameraIds = {1, 2};
    two.regisistorResult.keys = {{1, {0, 0}, {0, 0}}};
    const std::vector<std::uint8_t> base = devkit::learnRecordBytes(CameraInfo{}, two);
    // The count of firstGroup.cameraIds is at byte 57: 32 bytes of stage and empty camera, then 25
    // bytes of base. It holds 2 before being overwritten.
    const std::size_t idsCount = 4 + 28 + 1 + 8 + 8 + 8;
    // Located from the end, because the two camera ids push the body beyond kBodyStart. The record
    // ends with the key count followed by its single key.
    const std::size_t keyCount = base.size() - 4 - kRegistrationKeyBytes;
    // As an id count this would ask for 2147483647 x 4 bytes, almost 8 GiB, so it has to be
    // compared with the remaining bytes before the list is resized.
    const std::int32_t huge = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* name;
        std::size_t at;
        std::int32_t count;
    };
    // A key count of 2 is the smallest excess, as the record holds exactly one key. The negative
    // counts must not turn into large unsigned sizes that get used.
    const Case cases[] = {
        {"negative camera id count", idsCount, -1},
        {"camera id count beyond the record", idsCount, huge},
        {"negative key count", keyCount, -2},
        {"key count the remaining bytes cannot hold", keyCount, 2},
        {"huge key count", keyCount, huge},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so just one count is wrong at a time.
        std::vector<std::uint8_t> bytes = base;
        poke(bytes, c.at, c.count);
        ByteReader reader(bytes.data(), bytes.data() + bytes.size());
        LearnRecord record;
        EXPECT_THROW(decodeLearnRecord(reader, record), std::length_error) << c.name;
    }
}

TEST(LearnRecordErrors, HistogramLargerThanTheRecordThrows)
{
    StageTwoResult two;
    two.conductorHist1D = cv::Mat(4, 1, CV_32FC1, cv::Scalar(1.0f));
    std::vector<std::uint8_t> bytes = devkit::learnRecordBytes(CameraInfo{}, two);
    // The histogram is the first matrix, at body offset 148, and its height is the last integer of
    // the 12-byte header. kBodyStart is valid here because the camera strings and id lists are
    // empty.
    const std::size_t height = kBodyStart + 148 + 8;
    // With width 1 and 4-byte floats, 1048576 rows claim 4 MiB, while the record carries only 16
    // bytes of histogram data.
    poke<std::int32_t>(bytes, height, 1 << 20);
    ByteReader reader(bytes.data(), bytes.data() + bytes.size());
    LearnRecord record;
    EXPECT_THROW(decodeLearnRecord(reader, record), std::length_error);
}

}  // namespace
}  // namespace corvane
