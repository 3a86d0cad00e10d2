// The record descriptions and the library's archives: blocks cover their
// memory image, measuring agrees with writing, and decode errors name a
// field as the tool's JSON path does.
#include "classify/classify_records.h"
#include "devkit/classify_encoder.h"
#include "devkit/defect_encoder.h"
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"
#include "learn/learn_records.h"
#include "query/defect_records.h"
#include "support/record_cuts.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Blocks are copied as their memory image: their fields must cover it.
TEST(RecordFields, BlocksCoverTheirMemoryImage)
{
    struct Case {
        const char* name;
        std::size_t measured;
        std::size_t size;
    };
    const Case cases[] = {
        {"PCBDefectBase", measure(PCBDefectBase{}), sizeof(PCBDefectBase)},
        {"UnitHeader", measure(UnitHeader{}), sizeof(UnitHeader)},
        {"cv::Point2f", measure(cv::Point2f{}), sizeof(cv::Point2f)},
        {"cv::Point", measure(cv::Point{}), sizeof(cv::Point)},
        {"ColorWeight", measure(ColorWeight{}), sizeof(ColorWeight)},
        {"GrayWeight", measure(GrayWeight{}), sizeof(GrayWeight)},
        {"BinarizationParams", measure(BinarizationParams{}), sizeof(BinarizationParams)},
        {"OnlinePanelParams", measure(OnlinePanelParams{}), sizeof(OnlinePanelParams)},
        {"HistStats", measure(HistStats{}), sizeof(HistStats)},
        {"ImageSize", measure(ImageSize{}), sizeof(ImageSize)},
        {"RegistrationKey", measure(RegistrationKey{}), sizeof(RegistrationKey)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.measured, c.size) << c.name;
}

// Writing a record fills exactly the bytes measuring it counted.
template <class Record>
void expectWritesWhatItMeasures(const Record& record, const char* name)
{
    Bytes bytes(measure(record) + 8, 0);
    ByteWriter writer(bytes.data(), bytes.data() + bytes.size());
    encodeRecord(writer, record);
    EXPECT_EQ(writer.offset(), measure(record)) << name;
}

TEST(RecordFields, WritingFillsWhatMeasuringCounts)
{
    for (const ClassifyResult& r : devkit::sampleClassifyBoard()) expectWritesWhatItMeasures(r, "classify");
    for (const PanelDefectResult& r : devkit::samplePanel()) expectWritesWhatItMeasures(r, "defects");
    LearnRecord record;
    record.stage = kStageTwo;
    record.stageTwo = devkit::generateStageTwoRun().results[0];
    expectWritesWhatItMeasures(record, "stage two");
    record.stage = kStageThree;
    record.stageThree = devkit::generateStageThreeRun().results[0];
    expectWritesWhatItMeasures(record, "stage three");
}

// The fields a record cut at every offset names in its errors. Each error
// carries the field, offset and reason that its message shows.
template <class Record>
std::set<std::string> labelsOfCuts(const Bytes& bytes)
{
    std::set<std::string> labels;
    forEveryCut(bytes, [&labels](const cv::Mat& matrix, std::size_t cut) {
        const RecordMatrixBytes matrixBytes(matrix);
        ByteReader reader = matrixBytes.reader();
        Record record;
        try {
            decodeRecord(reader, record);
            ADD_FAILURE() << "cut at " << cut << " decoded";
        } catch (const DecodeError& e) {
            EXPECT_EQ(std::string(e.what()),
                      e.field() + " at byte " + std::to_string(e.offset()) + ": " + e.reason());
            EXPECT_LE(e.offset(), cut) << e.what();
            labels.insert(e.field());
        }
    });
    return labels;
}

// A field of a part is named "part.field", as its JSON path names it; the
// fields of a nested record, a list element or a stage body keep their own.
TEST(RecordFields, ErrorsNameTheFieldAsItsJsonPath)
{
    const devkit::StageTwoRun two = devkit::generateStageTwoRun();
    const devkit::StageThreeRun three = devkit::generateStageThreeRun();
    struct Case {
        const char* name;
        std::set<std::string> labels;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"classify", labelsOfCuts<ClassifyResult>(devkit::classifyRecordBytes(devkit::sampleClassifyBoard()[0])),
         {"cameraId", "reservedByte", "resultState", "productScores", "productName", "scores"}},
        {"defects", labelsOfCuts<PanelDefectResult>(devkit::panelRecordBytes(devkit::generatePanel(1)[0])),
         {"sourceId", "unitsA", "header", "code", "center.x", "rect.height", "frameRect.width", "attr4", "params",
          "mergeDistance", "priorityList"}},
        {"stage two", labelsOfCuts<LearnRecord>(devkit::learnRecordBytes(two.cameras[0], two.results[0])),
         {"stage", "folderName", "groupParam", "etchSize.valid", "etchSize.padding", "etchSize.etchUnit",
          "colorWeight", "conductorHist1D", "histStats", "condutorRGB", "regisistorResult.valid",
          "regisistorResult.keys"}},
        {"stage three", labelsOfCuts<LearnRecord>(devkit::learnRecordBytes(three.cameras[0], three.results[0])),
         {"refOffset", "imageSize", "boardCorner.valid", "boardCorner.padding", "boardCorner.tablePoint",
          "boardCorner.tableToImage", "refCorner.point"}},
    };
    for (const Case& c : cases) {
        for (const std::string& label : c.expected) EXPECT_EQ(c.labels.count(label), 1u) << c.name << ": " << label;
    }
}

}  // namespace
}  // namespace corvane
