// The record descriptions and the library's archives: blocks cover their
// memory image, measuring agrees with writing, decode errors name a field as
// the tool's JSON path does, and skipping lists of numbers reads as keeping
// them does.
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

// A result whose defects carry value lists and series in every place the
// querier meets them, with a priority list of its own.
PanelDefectResult resultWithValueLists()
{
    PanelDefectResult r;
    r.sourceId = 2;
    r.unitCountA = 1;
    DefectUnitA unit;
    unit.header = devkit::unitHeader(0, true);
    DefectGroup group;
    DefectRecordC c = devkit::defectIn<DefectRecordC>(3, {1, 2, 3, 4});
    c.values = {1.5, -2.0};
    c.series = {{1.0, 2.0}, {}, {3.0}};
    c.values2 = {4.0};
    group.defectsC.push_back(c);
    DefectRecordB b = devkit::defectIn<DefectRecordB>(15, {5, 6, 7, 8});
    b.values = {9.0};
    group.moreDefectsB.push_back(b);
    unit.groups.push_back(group);
    DefectRecordE e = devkit::defectIn<DefectRecordE>(21, {9, 9, 2, 2});
    e.series = {{5.0}};
    unit.defectsE.push_back(e);
    r.unitsA.push_back(unit);
    DefectRecordA a = devkit::defectIn<DefectRecordA>(3, {20, 20, 2, 2});
    a.values = {6.0, 7.0};
    a.values2 = {8.0};
    r.panelDefects.push_back(a);
    r.mergeSettings.priorityList = {{3, 15}, {21}};
    return r;
}

// What a decode of bytes gives: the record as the skipping reader keeps it,
// encoded again, and the bytes read; or the error's field, offset and reason.
std::string decodeOutcome(const Bytes& bytes, NumberLists numberLists)
{
    try {
        ByteReader reader(bytes.data(), bytes.data() + bytes.size());
        PanelDefectResult r;
        decodeRecord(reader, r, numberLists);
        const std::size_t read = reader.offset();
        if (numberLists == NumberLists::Kept) {
            const Bytes again = recordBytes(r);
            ByteReader second(again.data(), again.data() + again.size());
            decodeRecord(second, r, NumberLists::SkippedInElements);
        }
        const Bytes kept = recordBytes(r);
        return "read " + std::to_string(read) + ": " + std::string(kept.begin(), kept.end());
    } catch (const DecodeError& e) {
        return e.field() + " at " + std::to_string(e.offset()) + ": " + e.reason();
    }
}

TEST(RecordFields, SkippedNumberListsReadAsKeptOnes)
{
    const PanelDefectResult original = resultWithValueLists();
    const Bytes bytes = devkit::panelRecordBytes(original);

    PanelDefectResult skipped;
    ByteReader reader(bytes.data(), bytes.data() + bytes.size());
    decodeRecord(reader, skipped, NumberLists::SkippedInElements);
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(skipped.mergeSettings.priorityList, original.mergeSettings.priorityList);
    const DefectRecordC& c = skipped.unitsA.at(0).groups.at(0).defectsC.at(0);
    EXPECT_TRUE(c.values.empty() && c.series.empty() && c.values2.empty());
    EXPECT_EQ(c.rect, original.unitsA[0].groups[0].defectsC[0].rect);
    EXPECT_TRUE(skipped.unitsA[0].groups[0].moreDefectsB.at(0).values.empty());
    EXPECT_TRUE(skipped.unitsA[0].defectsE.at(0).series.empty());
    EXPECT_TRUE(skipped.panelDefects.at(0).values.empty() && skipped.panelDefects[0].values2.empty());

    // Every byte set to values that make counts negative, too large, zero or
    // one: the same error at the same field and offset, or the same record.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (const std::uint8_t value : {0x00, 0x01, 0x7F, 0xFF}) {
            Bytes changed = bytes;
            changed[at] = value;
            EXPECT_EQ(decodeOutcome(changed, NumberLists::SkippedInElements),
                      decodeOutcome(changed, NumberLists::Kept))
                << "byte " << at << " set to " << int{value};
        }
    }
    forEveryCut(bytes, [](const cv::Mat& matrix, std::size_t cut) {
        const Bytes prefix(matrix.data, matrix.data + cut);
        EXPECT_EQ(decodeOutcome(prefix, NumberLists::SkippedInElements), decodeOutcome(prefix, NumberLists::Kept))
            << "cut at " << cut;
    });
}

}  // namespace
}  // namespace corvane
