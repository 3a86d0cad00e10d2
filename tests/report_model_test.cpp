// The review page's model of a board: the querier's account of the panel,
// the origin of every final defect, the marks of the learn values, and the
// page file written whole.
#include "report_model.h"
#include "file_output.h"
#include "report_page.h"
#include "records_io.h"

#include "devkit/defect_encoder.h"
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"
#include "query/querier.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> writePanelFiles(const std::string& folder, const std::vector<PanelDefectResult>& panel)
{
    std::vector<std::string> files;
    for (std::size_t i = 0; i < panel.size(); ++i) {
        const std::vector<std::uint8_t> bytes = devkit::panelRecordBytes(panel[i]);
        files.push_back(folder + "/result" + std::to_string(i + 1) + ".bin");
        test::writeBytes(files.back(), std::string(bytes.begin(), bytes.end()));
    }
    return files;
}

TEST(ReportModel, DropsAndFinalsAccountForEveryInputDefect)
{
    struct Case {
        const char* name;
        std::uint32_t seed;
        std::int32_t mergeType;
        int results;
    };
    const Case cases[] = {
        {"all passes", 3, 2, 3}, {"no priority pass", 4, 1, 3}, {"overlap only", 5, 0, 2}, {"one result", 6, 2, 1}};
    for (const Case& c : cases) {
        devkit::PanelShape shape;
        shape.mergeType = c.mergeType;
        shape.results = c.results;
        const std::vector<PanelDefectResult> panel = devkit::generatePanel(c.seed, shape);
        const std::vector<std::string> files = writePanelFiles(c.name, panel);
        const PanelReport report = panelReport(files);
        ASSERT_TRUE(report.error.empty()) << c.name << ": " << report.error;

        std::size_t dropped = 0;
        for (const DropCount& d : report.dropped) dropped += d.count;
        EXPECT_EQ(report.inputCount, dropped + report.finals.size()) << c.name;

        // The page's figures are the querier's account of the same records.
        PCBPanelResultQuerierImpl querier(devkit::panelRecordMatrices(panel), AccountDetail::Defects);
        const PanelAccount& account = querier.account;
        EXPECT_EQ(report.inputCount, account.reported) << c.name;
        std::vector<std::pair<std::string, std::size_t>> reasons;
        for (std::size_t k = 0; k < kDropKinds; ++k) {
            if (account.dropped[k] > 0) reasons.emplace_back(dropWords(static_cast<Drop>(k)), account.dropped[k]);
        }
        std::vector<std::pair<std::string, std::size_t>> shown;
        for (const DropCount& d : report.dropped) shown.emplace_back(d.reason, d.count);
        EXPECT_EQ(shown, reasons) << c.name;
        ASSERT_EQ(report.collected.size(), account.collectedDefects.size()) << c.name;
        for (std::size_t i = 0; i < report.collected.size(); ++i) {
            EXPECT_EQ(report.collected[i].base.rect, account.collectedDefects[i].before.rect) << c.name;
            EXPECT_EQ(report.collected[i].origin.sourceId, account.place(account.collectedDefects[i].ref).sourceId)
                << c.name;
        }
        const std::vector<const PCBDefectBase*> answer = querier.getAllDefectBasicInfos();
        ASSERT_EQ(report.finals.size(), answer.size()) << c.name;
        for (std::size_t i = 0; i < answer.size(); ++i) {
            EXPECT_EQ(report.finals[i].base.id, answer[i]->id) << c.name << " position " << i + 1;
            EXPECT_EQ(report.finals[i].base.rect, answer[i]->rect) << c.name << " position " << i + 1;
            const DefectPlace place = account.place(*account.lineageBegin(i));
            EXPECT_EQ(report.finals[i].origin.sourceId, place.sourceId) << c.name << " position " << i + 1;
            EXPECT_EQ(report.finals[i].origin.unitKind, place.unitKind) << c.name << " position " << i + 1;
        }
        EXPECT_GE(report.collected.size(), report.finals.size()) << c.name;
    }
}

TEST(ReportModel, FinalDefectsNameTheirResultAndUnit)
{
    PanelDefectResult first;
    first.sourceId = 5;
    first.unitCountA = 3;
    DefectUnitA unit;
    unit.header = devkit::unitHeader(1, true);
    unit.defectsD.push_back(devkit::defectIn<DefectRecordD>(7, {10, 10, 4, 4}));
    first.unitsA.push_back(unit);
    PanelDefectResult second;
    second.sourceId = 2;
    second.unitCountA = 3;
    second.panelDefects.push_back(devkit::defectIn<DefectRecordA>(3, {100, 100, 9, 9}));
    const PanelReport report = panelReport(writePanelFiles("origins", {first, second}));
    ASSERT_EQ(report.finals.size(), 2u);
    // Largest box first: the panel-level defect of source 2.
    EXPECT_EQ(report.finals[0].origin.sourceId, 2);
    EXPECT_EQ(report.finals[0].origin.unitKind, 0);
    EXPECT_EQ(report.finals[1].origin.sourceId, 5);
    EXPECT_EQ(report.finals[1].origin.unitKind, 'A');
    EXPECT_EQ(report.finals[1].origin.unitIndex, 1);
}

TEST(ReportModel, RecordThatDoesNotDecodeIsReportedWithItsFile)
{
    std::vector<std::uint8_t> bytes = devkit::panelRecordBytes(devkit::samplePanel()[0]);
    bytes.resize(bytes.size() / 2);
    test::writeBytes("broken/result1.bin", std::string(bytes.begin(), bytes.end()));
    const PanelReport report = panelReport({"broken/result1.bin"});
    EXPECT_NE(report.error.find("broken/result1.bin"), std::string::npos) << report.error;
    EXPECT_TRUE(report.finals.empty());
}

TEST(ReportModel, CopiedLearnValuesEqualTheReferenceCamera)
{
    const devkit::StageTwoRun run = devkit::generateStageTwoRun({});
    std::vector<std::string> files;
    for (std::size_t i = 0; i < run.cameras.size(); ++i) {
        const std::vector<std::uint8_t> bytes = devkit::learnRecordBytes(run.cameras[i], run.results[i]);
        files.push_back("learn/ccd" + std::to_string(i) + ".bin");
        test::writeBytes(files.back(), std::string(bytes.begin(), bytes.end()));
    }
    const LearnReport report = learnReport("stage2", files);
    ASSERT_EQ(report.stage, 2);
    ASSERT_GE(report.reference, 0);
    EXPECT_EQ(run.results[static_cast<std::size_t>(report.reference)].state, 2);
    std::size_t copied = 0;
    for (const std::vector<LearnCell>& row : report.rows) {
        EXPECT_EQ(row[static_cast<std::size_t>(report.reference)].mark == LearnMark::Copied, false);
        for (const LearnCell& cell : row) {
            if (cell.mark != LearnMark::Copied) continue;
            ++copied;
            EXPECT_EQ(cell.text, row[static_cast<std::size_t>(report.reference)].text);
        }
    }
    EXPECT_GT(copied, 0u);
    EXPECT_EQ(report.histograms.size(), run.cameras.size());
}

TEST(ReportPage, TextsFromRecordsAreEscaped)
{
    BoardReport board;
    board.name = "<b>board</b>";
    board.hasClassify = true;
    board.classify.info.valid = true;
    board.classify.info.productName = "</script><img src=x>";
    board.classify.info.confidence = std::numeric_limits<float>::quiet_NaN();
    const std::string page = boardPage(board);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>board"), std::string::npos);
    EXPECT_NE(page.find("&lt;/script&gt;&lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"nan\">NaN</td>"), std::string::npos);
    // The script block ends once, at its end.
    const std::size_t open = page.rfind("<script>");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(page.find("</script>", open), page.size() - std::string("</script></body></html>\n").size());
}

TEST(ReportPage, PageFileIsReplacedWholeOrNotAtAll)
{
    test::writeBytes("./page.html", "old page");
    writeFileWhole("page.html", "new page", 8);
    EXPECT_EQ(test::readBytes("page.html"), "new page");
    // A folder in the way: the write fails and leaves nothing behind.
    fs::create_directories("taken.html/inside");
    EXPECT_THROW(writeFileWhole("taken.html", "page", 4), FileError);
    EXPECT_TRUE(fs::is_directory("taken.html/inside"));
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(".")) entries += entry.path().filename() != "DebugMessage";
    EXPECT_EQ(entries, 2u);  // page.html and taken.html
}

}  // namespace
}  // namespace corvane::cli
