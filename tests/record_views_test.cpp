// Record matrices that are views of larger matrices. A record's bytes are the
// view's own total() * elemSize() bytes, its rows in order, whatever it is a
// view of: the parent's bytes around the view are never part of the record.
#include "classify/classify_collector.h"
#include "devkit/classify_encoder.h"
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "learn/learn_collector.h"
#include "query/querier.h"
#include "support/panel_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One collector: a record of its kind, and the bytes of what the collector
// decoded from the matrices (the decoded records encoded again).
struct Collector {
    const char* name;
    Bytes record;
    std::function<Bytes(const std::vector<cv::Mat>&)> decoded;
};

Bytes joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Collector> collectors()
{
    ClassifyResult camera;
    camera.cameraId = 3;
    camera.resultState = 1;
    camera.resultText = "ok";
    camera.productScores = {{"PX", "TOP", {0.5f, 0.25f}, {0.75f}}, {"Q", "", {}, {0.1f}}};
    const devkit::StageTwoRun run = devkit::generateStageTwoRun();
    return {
        {"classify", devkit::classifyRecordBytes(camera),
         [](const std::vector<cv::Mat>& inputs) {
             return recordBytes(PCBClassifyCollectorImpl(inputs).results.at(0));
         }},
        {"querier", devkit::panelRecordBytes(test::fullResult()),
         [](const std::vector<cv::Mat>& inputs) {
             return recordBytes(PCBPanelResultQuerierImpl(inputs).results.at(0));
         }},
        {"learn", devkit::learnRecordBytes(run.cameras[0], run.results[0]),
         [](const std::vector<cv::Mat>& inputs) {
             const PCBLearnCollectorImpl collector(inputs);
             return joined(recordBytes(collector.stageTwoCameras.at(0)), recordBytes(collector.stageTwoResults.at(0)));
         }},
    };
}

// A matrix whose every byte is 0xFF: read as a count or a length, such a
// byte refuses the record, so a decoder that strays into it shows.
cv::Mat filled(int rows, int cols, int type)
{
    cv::Mat m(rows, cols, type);
    std::memset(m.data, 0xFF, m.total() * m.elemSize());
    return m;
}

// Writes bytes into the view's rows in order, as far as the view holds them.
cv::Mat putInRows(cv::Mat view, const Bytes& bytes)
{
    const std::size_t rowBytes = static_cast<std::size_t>(view.cols) * view.elemSize();
    std::size_t at = 0;
    for (int row = 0; row < view.rows && at < bytes.size(); ++row) {
        const std::size_t n = std::min(rowBytes, bytes.size() - at);
        std::memcpy(view.ptr(row), bytes.data() + at, n);
        at += n;
    }
    return view;
}

// Writes bytes from the view's first byte on, through the parent's memory:
// the part of the record the view does not hold lies right after it.
cv::Mat putFromStart(cv::Mat view, const Bytes& bytes)
{
    std::memcpy(view.data, bytes.data(), bytes.size());
    return view;
}

struct ViewCase {
    const char* name;
    std::function<cv::Mat(const Bytes&)> view;
    bool continuous;
    bool decodes;  // else std::length_error
};

// n is the record's size.
const ViewCase kViews[] = {
    {"a row holding exactly the record",
     [](const Bytes& b) { return putInRows(filled(3, static_cast<int>(b.size()), CV_8UC1).row(1), b); }, true, true},
    {"a 4-byte row, the record going on in the rows after it",
     [](const Bytes& b) { return putFromStart(filled(static_cast<int>(b.size()) / 4 + 2, 4, CV_8UC1).row(0), b); },
     true, false},
    {"two 4-byte rows, the record going on after them",
     [](const Bytes& b) {
         return putFromStart(filled(static_cast<int>(b.size()) / 4 + 2, 4, CV_8UC1).rowRange(0, 2), b);
     },
     true, false},
    {"a region (not continuous) holding the record in its rows",
     [](const Bytes& b) {
         const int rows = static_cast<int>(b.size()) / 7 + 1;
         return putInRows(filled(rows + 2, 16, CV_8UC1)(cv::Rect(3, 1, 7, rows)), b);
     },
     false, true},
    {"a region a row short of the record",
     [](const Bytes& b) {
         const int rows = (static_cast<int>(b.size()) - 1) / 7;
         return putInRows(filled(rows + 4, 16, CV_8UC1)(cv::Rect(3, 1, 7, rows)), b);
     },
     false, false},
    {"a column holding the record and two bytes more",
     [](const Bytes& b) { return putInRows(filled(static_cast<int>(b.size()) + 2, 3, CV_8UC1).col(1), b); }, false,
     true},
    {"a column holding exactly the record",
     [](const Bytes& b) {
         const int n = static_cast<int>(b.size());
         return putInRows(filled(n + 2, 3, CV_8UC1).col(1).rowRange(0, n), b);
     },
     false, true},
    {"a column one byte short of the record",
     [](const Bytes& b) {
         const int n = static_cast<int>(b.size());
         return putInRows(filled(n + 2, 3, CV_8UC1).col(1).rowRange(0, n - 1), b);
     },
     false, false},
    {"a row of a three-channel float matrix, the record going on after it",
     [](const Bytes& b) { return putFromStart(filled(static_cast<int>(b.size()) / 12 + 2, 1, CV_32FC3).row(0), b); },
     true, false},
    {"a region of a two-channel 16-bit matrix",
     [](const Bytes& b) {
         const int rows = static_cast<int>(b.size()) / 20 + 1;
         return putInRows(filled(rows + 2, 9, CV_16UC2)(cv::Rect(2, 1, 5, rows)), b);
     },
     false, true},
    {"a column of a 64-bit float matrix",
     [](const Bytes& b) { return putInRows(filled(static_cast<int>(b.size()) / 8 + 2, 3, CV_64FC1).col(2), b); },
     false, true},
};

TEST(RecordViews, AViewHoldsItsOwnBytesInRowOrderForEveryCollector)
{
    for (const Collector& c : collectors()) {
        Bytes record = c.record;
        const Bytes plain = c.decoded({cv::Mat(1, static_cast<int>(record.size()), CV_8UC1, record.data())});
        for (const ViewCase& v : kViews) {
            const cv::Mat view = v.view(c.record);
            ASSERT_EQ(view.isContinuous(), v.continuous) << v.name;
            if (v.decodes) {
                try {
                    EXPECT_EQ(c.decoded({view}), plain) << c.name << ": " << v.name;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << c.name << ": " << v.name << ": " << e.what();
                }
            } else {
                EXPECT_THROW(c.decoded({view}), std::length_error) << c.name << ": " << v.name;
            }
        }
    }
}

}  // namespace
}  // namespace corvane
