/*
 * Checks the public collector handles from a caller's side. Sample boards are encoded into
 * matrices, a collector is built from them, and its answers are compared after the handle was
 * copied or moved or its original destroyed. Other tests check that two serialized answers have
 * separate memory, that a malformed record throws out of the constructor, and that an offline data
 * reference is valid once its pointer is set.
 */
#include "corvane/collect.h"
#include "devkit/classify_encoder.h"

#include <gtest/gtest.h>

namespace {

using corvane::ClassifyResult;

std::vector<cv::Mat> sampleInputs() { 
    std::vector<cv::Mat> inputs;
    for (const ClassifyResult& c : corvane::devkit::sampleClassifyBoard()) {
        inputs.push_back(corvane::devkit::classifyRecordMatrix(c));
    }
    return inputs;
}

TEST(ClassifyHandle, CopiesShareOneAnswerAndOutliveTheOriginal)
{
    std::vector<cv::Mat> inputs = sampleInputs();
    auto first = std::make_unique<PCBClassifyCollector>(inputs);
    const PCBImageInfo expected = first->getPCBImageInfo();
    EXPECT_EQ(expected.productName, "PX-2041");
    PCBClassifyCollector copy(*first);
    first.reset();
    EXPECT_EQ(copy.getPCBImageInfo().productName, expected.productName);
    EXPECT_EQ(copy.getPCBImageInfo().confidence, expected.confidence);

    copy = copy;  // self-assignment keeps the implementation
    EXPECT_EQ(copy.getPCBImageInfo().productName, expected.productName);

    PCBClassifyCollector moved(std::move(copy));
    EXPECT_EQ(moved.getPCBImageInfo().productName, expected.productName);
    std::vector<cv::Mat> none;
    // Built from no records, so the product name it gives after the move assignment can only have
    // come from moved.
    PCBClassifyCollector other(none);
    other = std::move(moved);
    EXPECT_EQ(other.getPCBImageInfo().productName, expected.productName);
}

TEST(ClassifyHandle, SerializedAnswersAreIndependentMatricesWithEqualBytes)
{
    std::vector<cv::Mat> inputs = sampleInputs();
    PCBClassifyCollector collector(inputs);
    cv::Mat a = collector.getSerialiedPCBImageInfo();
    const cv::Mat b = collector.getSerialiedPCBImageInfo();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(0, std::memcmp(a.data, b.data, a.total()));
    // Overwriting one matrix must leave the other as it was, which equal bytes alone would not
    // show.
    a.setTo(cv::Scalar(0xFF));
    EXPECT_NE(0, std::memcmp(a.data, b.data, a.total()));
}

TEST(ClassifyHandle, MalformedRecordLeavesTheConstructor)
{
    std::vector<cv::Mat> inputs = {cv::Mat(1, 3, CV_8UC1, cv::Scalar(0))};
    EXPECT_THROW(PCBClassifyCollector{inputs}, std::length_error);
}

TEST(OfflineDataRef, ValidOnlyWithData)
{
    EXPECT_FALSE(PCBOfflineDataRef{}.valid());
    const int payload = 1;
    PCBOfflineDataRef ref{};
    ref.data = &payload;
    EXPECT_TRUE(ref.valid());
}

}  // namespace
