/*
 * Follows encoded classification records, one matrix per camera, to the single PCBImageInfo chosen
 * for a board. Helpers encode ClassifyResult values with the devkit and pass the matrices to
 * PCBClassifyCollectorImpl, whose constructor decodes, pools, picks and logs, so results can be
 * read right after construction. Scores pool per name, sub name and rotate flag; the highest mean
 * wins, and the first created candidate wins a tie. A random test holds pooling and ranking
 * against a linear search, and the last tests feed cut or inflated records that must throw
 * std::length_error.
 */
#include "classify/classify_collector.h"
#include "devkit/classify_encoder.h"
#include "support/log_capture.h"
#include "support/record_cuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace corvane {
namespace {

using test::LogCapture;
using test::LogLine;

ClassifyResult camera(std::int32_t id, std::int32_t state, std::vector<ProductScore> scores)
{
    ClassifyResult result;
    result.cameraId = id;
    result.resultState = state;
    result.productScores = std::move(scores);
    return result;
}

std::vector<cv::Mat> matricesOf(const std::vector<ClassifyResult>& cameras)
{
    std::vector<cv::Mat> inputs;
    for (const ClassifyResult& c : cameras) inputs.push_back(devkit::classifyRecordMatrix(c));
    return inputs;
}

// The collector is a temporary, so its imageInfo is returned by value to outlive it.
PCBImageInfo classify(const std::vector<ClassifyResult>& cameras)
{
    return PCBClassifyCollectorImpl(matricesOf(cameras)).imageInfo;
}

TEST(ClassifyRecords, DecodeSkipsTheReservedByteAndReadsEveryField)
{
    // The first entry has only rotated scores and the second has neither names nor scores, so
    // swapped lists or a mishandled zero length would fail below.
    ClassifyResult in = camera(-7, 3, {{"P", "S", {}, {0.1f, 0.2f, 0.3f}}, {"", "", {}, {}}});
    in.resultText = "text";
    in.resultParam1 = 11;
    in.resultParam2 = -12;
    for (const std::uint8_t reserved : {0x00, 0x5A, 0xFF}) {
        // The buffer has exactly the reported size, so remaining() being 0 after decoding shows
        // that size, encoder and decoder agree on the length.
        std::vector<std::uint8_t> bytes(devkit::encodedSize(in));
        ByteWriter w(bytes.data(), bytes.data() + bytes.size());
        devkit::encodeClassifyResult(w, in, reserved);
        EXPECT_EQ(bytes[5], 3);  // resultState starts at the sixth byte
        ByteReader r(bytes.data(), bytes.data() + bytes.size());
        ClassifyResult out;
        decodeClassifyResult(r, out);
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_EQ(out.cameraId, -7);
        EXPECT_EQ(out.resultState, 3);
        EXPECT_EQ(out.resultText, "text");
        EXPECT_EQ(out.resultParam1, 11);
        EXPECT_EQ(out.resultParam2, -12);
        ASSERT_EQ(out.productScores.size(), 2u);
        EXPECT_TRUE(out.productScores[0].scores.empty());
        EXPECT_EQ(out.productScores[0].rotatedScores, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    }
    // The fixed fields take 25 bytes (id 4, reserved 1, state 4, text length 8, two parameters of
    // 4) and the entry count 4. An empty entry is two 8-byte name lengths and two 4-byte score
    // counts.
    EXPECT_EQ(devkit::encodedSize(ClassifyResult{}), 29u);
    EXPECT_EQ(devkit::encodedSize(ProductScore{}), 24u);
}

TEST(ClassifyRecords, ImageInfoEncodesToTheByte)
{
    const PCBImageInfo empty;
    // One byte for valid, two 8-byte name lengths, 4 for confidence, 1 for rotate, an 8-byte text
    // length and two 4-byte values make 38. A 6 by 6 matrix holds only 36 bytes, hence 7 by 7.
    EXPECT_EQ(encodedSize(empty), 38u);
    const cv::Mat m = encodeToMatrix(empty);
    EXPECT_EQ(m.rows, 7);
    EXPECT_EQ(m.cols, 7);
    for (int i = 0; i < 38; ++i) EXPECT_EQ(m.data[i], 0) << i;

    PCBImageInfo info;
    info.valid = true;
    info.productName = "AB";
    info.confidence = 1.0f;
    // Four different bytes show the byte order: the low byte 4 comes first. In the same order
    // 1.0f, 0x3F800000, becomes 00 00 80 3F.
    info.reservedValue1 = 0x01020304;
    EXPECT_EQ(encodedSize(info), 40u);
    const cv::Mat encoded = encodeToMatrix(info);
    const std::vector<std::uint8_t> expected = {0x01, 2, 0, 0, 0, 0, 0, 0, 0, 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0,
                                                0x00, 0x00, 0x80, 0x3F, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                                                4, 3, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(encoded.data, encoded.data + 40), expected);
}

TEST(ClassifyCollector, PoolsScoresAcrossCamerasAndTakesTheBestMean)
{
    LogCapture log;
    const PCBClassifyCollectorImpl impl(
        matricesOf({camera(1, 1, {{"P1", "S1", {0.8f}, {}}}), camera(2, 1, {{"P1", "S1", {0.6f, 0.7f}, {}}})}));
    // Summed in camera order and in float because the comparison below is exact. Averaging each
    // camera first would give 0.8 and 0.65, and so 0.725 instead of 0.7.
    const float mean = (0.8f + 0.6f + 0.7f) / 3.0f;
    EXPECT_TRUE(impl.imageInfo.valid);
    EXPECT_EQ(impl.imageInfo.productName, "P1");
    EXPECT_EQ(impl.imageInfo.productSubName, "S1");
    EXPECT_EQ(impl.imageInfo.confidence, mean);
    EXPECT_FALSE(impl.imageInfo.rotate);
    const std::string tag = "PCBClassifyCollectorImpl";
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{tag, "collect 2 results"},
                                                 {tag, "result camera id 1"},
                                                 {tag, "result camera id 2"},
                                                 {tag, "Product: P1/S1, Confidence: 0.700000, Rotate: 0"}}));
    const cv::Mat serialized = impl.getSerialiedPCBImageInfo();
    EXPECT_EQ(serialized.rows, 7);  // 38 + 4 bytes of names
}

TEST(ClassifyCollector, ReductionRules)
{
    // Each expected winner has a single score, so its mean is exactly that literal and the floats
    // can be compared with EXPECT_EQ.
    struct Case {
        const char* name;
        std::vector<ClassifyResult> cameras;
        bool valid;
        std::string product;
        std::string sub;
        float confidence;
        bool rotate;
    };
    // P listed twice with 1.0 and 0.7 pools to 0.85 and loses to Q at 0.9, though its 1.0 alone
    // would win. AB/C and A/BC join to the same text, so a key made by joining the names would
    // wrongly pool them. A rotated winner still fills names and confidence while valid stays
    // false, but a best mean below zero, here -0.2, leaves the whole default.
    const Case cases[] = {
        {"rotated winner is recognised but not valid",
         {camera(1, 1, {{"P", "S", {0.5f}, {0.9f}}})}, false, "P", "S", 0.9f, true},
        {"as-lies beats rotated of the same entry on a tie",
         {camera(1, 1, {{"P", "S", {0.5f}, {0.5f}}})}, true, "P", "S", 0.5f, false},
        {"first created wins a tie across cameras",
         {camera(1, 1, {{"A", "x", {0.5f}, {}}}), camera(2, 1, {{"B", "x", {0.5f}, {}}})}, true, "A", "x", 0.5f, false},
        {"first created wins a tie within a camera",
         {camera(1, 1, {{"B", "x", {0.5f}, {}}, {"A", "x", {0.5f}, {}}})}, true, "B", "x", 0.5f, false},
        {"zero mean is accepted", {camera(1, 1, {{"Z", "", {0.0f}, {}}})}, true, "Z", "", 0.0f, false},
        {"negative winner leaves the default", {camera(1, 1, {{"N", "", {-0.5f}, {-0.2f}}})}, false, "", "", 0.0f,
         false},
        {"state other than 1 contributes nothing",
         {camera(1, 2, {{"HIGH", "", {0.99f}, {}}}), camera(2, 1, {{"LOW", "", {0.1f}, {}}})}, true, "LOW", "", 0.1f,
         false},
        {"same product twice in one camera pools into one candidate",
         {camera(1, 1, {{"P", "", {1.0f}, {}}, {"Q", "", {0.9f}, {}}, {"P", "", {0.7f}, {}}})}, true, "Q", "", 0.9f,
         false},
        {"names are compared as a pair", {camera(1, 1, {{"AB", "C", {0.2f}, {}}, {"A", "BC", {0.4f}, {}}})}, true, "A",
         "BC", 0.4f, false},
        {"a NaN never wins over a number",
         {camera(1, 1, {{"NAN", "", {std::nanf("")}, {}}, {"NUM", "", {0.1f}, {}}})}, true, "NUM", "", 0.1f, false},
        {"all NaN gives the default", {camera(1, 1, {{"NAN", "", {std::nanf("")}, {}}})}, false, "", "", 0.0f, false},
    };
    for (const Case& c : cases) {
        const PCBImageInfo info = classify(c.cameras);
        EXPECT_EQ(info.valid, c.valid) << c.name;
        EXPECT_EQ(info.productName, c.product) << c.name;
        EXPECT_EQ(info.productSubName, c.sub) << c.name;
        EXPECT_EQ(info.confidence, c.confidence) << c.name;
        EXPECT_EQ(info.rotate, c.rotate) << c.name;
        EXPECT_TRUE(info.reservedText.empty() && info.reservedValue1 == 0 && info.reservedValue2 == 0) << c.name;
    }
}

TEST(ClassifyCollector, PoolsInCreationOrderAndMeansInSinglePrecision)
{
    const std::vector<ClassifyResult> cameras = {camera(1, 1, {{"P", "S", {0.1f, 0.2f}, {0.3f}}}),
                                                 camera(2, 1, {{"Q", "S", {0.4f}, {}}, {"P", "S", {0.5f}, {0.6f}}})};
    std::vector<ProductCandidate> candidates = poolCandidates(cameras);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].productName, "P");
    EXPECT_FALSE(candidates[0].rotate);
    EXPECT_EQ(candidates[0].scores, (std::vector<float>{0.1f, 0.2f, 0.5f}));
    EXPECT_TRUE(candidates[1].rotate);
    EXPECT_EQ(candidates[1].scores, (std::vector<float>{0.3f, 0.6f}));
    EXPECT_EQ(candidates[2].productName, "Q");
    // Ranking computes the means and sorts them in descending order: rotated P 0.45, Q 0.4, plain
    // P about 0.267. The indexes below therefore stand for other candidates than those above.
    rankCandidates(candidates);
    EXPECT_EQ(candidates[0].confidence, (0.3f + 0.6f) / 2.0f);
    // The sum starts at 0.0f and adds in pooled order; summing in double or in another order could
    // change the last bit and fail the exact comparison.
    EXPECT_EQ(candidates[2].confidence, ((0.0f + 0.1f) + 0.2f + 0.5f) / 3.0f);
}

// Pooling by a linear search over the candidates, the plainest form of the
// rule: the pooled candidates must equal it in order, keys and scores.
std::vector<ProductCandidate> poolByLinearSearch(const std::vector<ClassifyResult>& results)
{
    std::vector<ProductCandidate> candidates;
    for (const ClassifyResult& result : results) {
        if (result.resultState != 1) continue;
        for (const ProductScore& entry : result.productScores) {
            // Plain scores go before rotated ones, so when an entry creates both candidates the
            // plain one comes first and wins a tie between them.
            for (const bool rotate : {false, true}) {
                const std::vector<float>& values = rotate ? entry.rotatedScores : entry.scores;
                // An empty list must not create a candidate, since it would have no mean.
                if (values.empty()) continue;
                auto found = std::find_if(candidates.begin(), candidates.end(), [&](const ProductCandidate& c) {
                    return c.productName == entry.productName && c.productSubName == entry.productSubName &&
                           c.rotate == rotate;
                });
                if (found == candidates.end()) {
                    candidates.push_back({entry.productName, entry.productSubName, rotate, values, 0.0f});
                } else {
                    found->scores.insert(found->scores.end(), values.begin(), values.end());
                }
            }
        }
    }
    return candidates;
}

TEST(ClassifyCollector, PoolingAndWinnerMatchTheLinearFormOnRandomBoards)
{
    // Cameras list overlapping product sets in shifted, shuffled or repeated
    // order, with empty lists, unusable states, NaN and tied scores, so that
    // the entry at a camera's position k is sometimes, not always, the
    // product the previous camera had there.
    std::mt19937 random(7);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Multiples of 0.25 keep these short sums exact in float, so ties are real ones, and 0.5 is
    // listed twice and drawn twice as often.
    const float values[] = {0.25f, 0.5f, 0.75f, -1.0f, 0.0f, std::nanf(""), 0.5f};
    for (int board = 0; board < 300; ++board) {
        const int products = 1 + below(60);
        std::vector<ClassifyResult> cameras;
        for (int c = 0, count = 1 + below(6); c < count; ++c) {
            std::vector<ProductScore> entries;
            const int shift = below(3) == 0 ? below(products) : 0;
            for (int k = 0; k < products; ++k) {
                if (below(8) == 0) continue;
                // The shift wraps around: with 10 products and a shift of 3, position 8 lists
                // product 1. About one draw in ten ignores the order and can repeat a product
                // within the camera.
                const int p = below(10) == 0 ? below(products) : (k + shift) % products;
                // Products share 23 names: 5 is P5 without a sub name, while 28 and 51 are both
                // P5/B, so one camera can hold the same key at distant positions.
                ProductScore entry{"P" + std::to_string(p % 23), p >= 23 ? "B" : "", {}, {}};
                for (int n = below(3); n > 0; --n) entry.scores.push_back(values[below(7)]);
                for (int n = below(3); n > 0; --n) entry.rotatedScores.push_back(values[below(7)]);
                entries.push_back(entry);
            }
            cameras.push_back(camera(c, below(6) == 0 ? 2 : 1, entries));
        }
        std::vector<ProductCandidate> pooled = poolCandidates(cameras);
        const std::vector<ProductCandidate> expected = poolByLinearSearch(cameras);
        ASSERT_EQ(pooled.size(), expected.size()) << board;
        for (std::size_t k = 0; k < pooled.size(); ++k) {
            EXPECT_EQ(pooled[k].productName, expected[k].productName) << board;
            EXPECT_EQ(pooled[k].productSubName, expected[k].productSubName) << board;
            EXPECT_EQ(pooled[k].rotate, expected[k].rotate) << board;
            // Bitwise, so that NaN scores compare too.
            ASSERT_EQ(pooled[k].scores.size(), expected[k].scores.size()) << board;
            EXPECT_EQ(std::memcmp(pooled[k].scores.data(), expected[k].scores.data(),
                                  pooled[k].scores.size() * sizeof(float)),
                      0)
                << board;
        }
        // Unusable states or empty lists can leave a board without candidates, and front() of an
        // empty vector is undefined.
        if (pooled.empty()) continue;
        // Ranking reorders its input, so it gets a copy, while leadingCandidate returns an index
        // into the candidates in creation order once computeConfidences has filled in their means.
        std::vector<ProductCandidate> ranked = pooled;
        rankCandidates(ranked);
        computeConfidences(pooled);
        const ProductCandidate& leader = pooled[leadingCandidate(pooled)];
        EXPECT_EQ(leader.productName, ranked.front().productName) << board;
        EXPECT_EQ(leader.productSubName, ranked.front().productSubName) << board;
        EXPECT_EQ(leader.rotate, ranked.front().rotate) << board;
    }
}

TEST(ClassifyCollector, StableAmongManyEqualCandidates)
{
    // With more than 32 candidates the order among equals is still creation order.
    std::vector<ProductScore> scores;
    // This makes 200 candidates, a plain and a rotated one per product, all with mean 0.5; an
    // unstable sort could put another one first.
    for (int i = 0; i < 100; ++i) scores.push_back({"P" + std::to_string(i), "", {0.5f}, {0.5f}});
    EXPECT_EQ(classify({camera(1, 1, scores)}).productName, "P0");
}

TEST(ClassifyCollector, NoCandidateLogsNoValidResult)
{
    struct Case {
        const char* name;
        std::vector<cv::Mat> inputs;
        std::vector<std::string> lines;
    };
    // Empty matrices count in the first line and log a line of their own, while a decoded record
    // logs its camera id even if its state or empty lists leave nothing to pool.
    const Case cases[] = {
        {"no input", {}, {"collect 0 results", "No valid result!"}},
        {"only empty matrices", {cv::Mat(), cv::Mat()}, {"collect 2 results", "result empty!", "result empty!", "No valid result!"}},
        {"only empty score lists",
         matricesOf({camera(4, 1, {{"P", "", {}, {}}})}),
         {"collect 1 results", "result camera id 4", "No valid result!"}},
        {"unusable state",
         matricesOf({camera(-3, 0, {{"P", "", {1.0f}, {}}})}),
         {"collect 1 results", "result camera id -3", "No valid result!"}},
    };
    for (const Case& c : cases) {
        // Made before the collector, whose constructor does the logging, and anew for each case so
        // that messages do not mix.
        LogCapture log;
        const PCBClassifyCollectorImpl impl(c.inputs);
        EXPECT_EQ(log.messages(), c.lines) << c.name;
        EXPECT_FALSE(impl.imageInfo.valid) << c.name;
        EXPECT_TRUE(impl.imageInfo.productName.empty()) << c.name;
    }
}

TEST(ClassifyCollector, ClosingLineOfANegativeWinnerHasEmptyNames)
{
    LogCapture log;
    PCBClassifyCollectorImpl impl(matricesOf({camera(2, 1, {{"N", "M", {-1.0f}, {}}})}));
    // A candidate exists, so the closing line is the product line and not "No valid result!", but
    // its mean of -1 leaves the default info to be printed.
    EXPECT_EQ(log.messages().back(), "Product: /, Confidence: 0.000000, Rotate: 0");
}

TEST(ClassifyCollectorErrors, TruncatedRecordThrowsAtEveryOffset)
{
    ClassifyResult in = camera(1, 1, {{"PX", "TOP", {0.5f, 0.25f}, {0.75f}}, {"Q", "", {}, {0.1f}}});
    in.resultText = "ok";
    const std::vector<std::uint8_t> bytes = devkit::classifyRecordBytes(in);
    // An empty matrix is no record at all.
    EXPECT_NO_THROW(PCBClassifyCollectorImpl{std::vector<cv::Mat>{cv::Mat(1, 0, CV_8UC1)}});
    forEveryCut(bytes, [](const cv::Mat& matrix, std::size_t cut) {
        EXPECT_THROW(PCBClassifyCollectorImpl{std::vector<cv::Mat>{matrix}}, std::length_error) << cut;
    });
    // The matrix wraps the bytes without copying them, so they must outlive it, and cv::Mat takes
    // a non-const pointer, hence the cast. The uncut record passing shows that the cuts caused the
    // errors above.
    const std::vector<cv::Mat> whole = {
        cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<std::uint8_t*>(bytes.data()))};
    EXPECT_NO_THROW(PCBClassifyCollectorImpl{whole});
}

TEST(ClassifyCollectorErrors, HugeCountsInASmallRecordThrowWithoutAllocating)
{
    ClassifyResult in = camera(1, 1, {{"P", "", {0.5f}, {}}});
    std::vector<std::uint8_t> bytes = devkit::classifyRecordBytes(in);
    const std::int32_t huge = std::numeric_limits<std::int32_t>::max();
    std::vector<std::uint8_t> entries = bytes;
    std::memcpy(entries.data() + 25, &huge, 4);  // productScores count
    std::vector<std::uint8_t> scores = bytes;
    // The entry starts at 29, after the list count. Its name takes 8 length bytes and the letter
    // P, its empty sub name 8 more, which puts this count at offset 46.
    std::memcpy(scores.data() + 29 + 9 + 8, &huge, 4);  // scores count of the entry
    for (auto* record : {&entries, &scores}) {
        cv::Mat m(1, static_cast<int>(record->size()), CV_8UC1, record->data());
        const std::vector<cv::Mat> inputs = {m};
        // The error must be std::length_error and not std::bad_alloc: 2147483647 floats would take
        // about 8 GB, far beyond what the record's few bytes can hold.
        EXPECT_THROW(PCBClassifyCollectorImpl{inputs}, std::length_error);
    }
}

}  // namespace
}  // namespace corvane
