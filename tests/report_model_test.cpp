// The review page's model of a board: the querier's account of the panel,
// the origin of every final defect, the marks of the learn values, the
// verdict files read back, and the page file written whole.
#include "report_model.h"
#include "file_output.h"
#include "report_page.h"
#include "report_verdicts.h"
#include "records_io.h"

#include "devkit/defect_encoder.h"
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"
#include "query/querier.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

// Writes one record file per result, numbered from 1, and returns the paths in the order of the
// results. Tests that compare a report with a querier fed from the same panel depend on that
// order.
std::vector<std::string> writePanelFiles(const std::string& folder, const std::vector<PanelDefectResult>& panel)
{
    std::vector<std::string> files;
    for (std::size_t i = 0; i < panel.size(); ++i) {
        const std::vector<std::uint8_t> bytes = devkit::panelRecordBytes(panel[i]);
        files.push_back(folder + "/result" + std::to_string(i + 1) + ".bin");
        // Built from iterators, so zero bytes inside the record are kept and do not end the
        // string.
        test::writeBytes(files.back(), std::string(bytes.begin(), bytes.end()));
    }
    return files;
}

// Runs the report on files and the querier on matrices of the same panel and compares them. The
// page may regroup the querier's figures but must not come to different ones.
TEST(ReportModel, DropsAndFinalsAccountForEveryInputDefect)
{
    struct Case {
        const char* name;
        // Fixed seeds make the generated panels repeatable, so a failure can be reproduced by the
        // name of its case.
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
        // The comparisons below index into the report's lists, so a report that failed to read its
        // files has to end the test here.
        ASSERT_TRUE(report.error.empty()) << c.name << ": " << report.error;

        std::size_t dropped = 0;
        for (const DropCount& d : report.dropped) dropped += d.count;
        // An input defect is either dropped for one reason or becomes a final one. A defect
        // counted under two reasons, or under none, breaks this sum.
        EXPECT_EQ(report.inputCount, dropped + report.finals.size()) << c.name;

        // The page's figures are the querier's account of the same records.
        PCBPanelResultQuerierImpl querier(devkit::panelRecordMatrices(panel), AccountDetail::Defects);
        // A reference into the querier, which therefore has to outlive its use. The Defects detail
        // is requested because the checks below read the single collected defects and not just the
        // counts.
        const PanelAccount& account = querier.account;
        EXPECT_EQ(report.inputCount, account.reported) << c.name;
        std::vector<std::pair<std::string, std::size_t>> reasons;
        for (std::size_t k = 0; k < kDropKinds; ++k) {
            // Reasons without a defect are skipped and the rest stay in the order of the Drop
            // values, so the page must leave out zero lines and keep that order too.
            if (account.dropped[k] > 0) reasons.emplace_back(dropWords(static_cast<Drop>(k)), account.dropped[k]);
        }
        std::vector<std::pair<std::string, std::size_t>> shown;
        for (const DropCount& d : report.dropped) shown.emplace_back(d.reason, d.count);
        EXPECT_EQ(shown, reasons) << c.name;
        ASSERT_EQ(report.collected.size(), account.collectedDefects.size()) << c.name;
        for (std::size_t i = 0; i < report.collected.size(); ++i) {
            // Compared with the box stored under before, so the collected list shows defects as
            // they came in and not as a later pass changed them.
            EXPECT_EQ(report.collected[i].base.rect, account.collectedDefects[i].before.rect) << c.name;
            EXPECT_EQ(report.collected[i].origin.sourceId, account.place(account.collectedDefects[i].ref).sourceId)
                << c.name;
        }
        const std::vector<const PCBDefectBase*> answer = querier.getAllDefectBasicInfos();
        ASSERT_EQ(report.finals.size(), answer.size()) << c.name;
        for (std::size_t i = 0; i < answer.size(); ++i) {
            EXPECT_EQ(report.finals[i].base.id, answer[i]->id) << c.name << " position " << i + 1;
            EXPECT_EQ(report.finals[i].base.rect, answer[i]->rect) << c.name << " position " << i + 1;
            // A final defect can stem from several inputs; the page takes its origin from the
            // first one of its lineage.
            const DefectPlace place = account.place(*account.lineageBegin(i));
            EXPECT_EQ(report.finals[i].origin.sourceId, place.sourceId) << c.name << " position " << i + 1;
            EXPECT_EQ(report.finals[i].origin.unitKind, place.unitKind) << c.name << " position " << i + 1;
        }
        // Merging can reduce the collected defects but not add to them.
        EXPECT_GE(report.collected.size(), report.finals.size()) << c.name;
    }
}

// Two results with one defect each, one inside a unit and one at panel level, so that the two
// forms of origin can be told apart after sorting.
TEST(ReportModel, FinalDefectsNameTheirResultAndUnit)
{
    PanelDefectResult first;
    first.sourceId = 5;
    first.unitCountA = 3;
    DefectUnitA unit;
    // Index 1 lies within the 3 slots declared above and the unit is marked present; otherwise its
    // defect would be left out and the report would have one final defect.
    unit.header = devkit::unitHeader(1, true);
    unit.defectsD.push_back(devkit::defectIn<DefectRecordD>(7, {10, 10, 4, 4}));
    first.unitsA.push_back(unit);
    PanelDefectResult second;
    second.sourceId = 2;
    // Has to equal the unit count of the first result, even though this one has no units: results
    // with differing counts are dropped.
    second.unitCountA = 3;
    second.panelDefects.push_back(devkit::defectIn<DefectRecordA>(3, {100, 100, 9, 9}));
    const PanelReport report = panelReport(writePanelFiles("origins", {first, second}));
    ASSERT_EQ(report.finals.size(), 2u);
    // Largest box first: the panel-level defect of source 2.
    EXPECT_EQ(report.finals[0].origin.sourceId, 2);
    // 0 stands for no unit at all. The areas decide the order: 9 x 9 = 81 for this defect against
    // 4 x 4 = 16 for the one in unit A.
    EXPECT_EQ(report.finals[0].origin.unitKind, 0);
    EXPECT_EQ(report.finals[1].origin.sourceId, 5);
    EXPECT_EQ(report.finals[1].origin.unitKind, 'A');
    EXPECT_EQ(report.finals[1].origin.unitIndex, 1);
}

TEST(ReportModel, RecordThatDoesNotDecodeIsReportedWithItsFile)
{
    std::vector<std::uint8_t> bytes = devkit::panelRecordBytes(devkit::samplePanel()[0]);
    // Half of a valid record begins correctly and then runs out, so the failure comes while
    // decoding and not when opening the file.
    bytes.resize(bytes.size() / 2);
    test::writeBytes("broken/result1.bin", std::string(bytes.begin(), bytes.end()));
    const PanelReport report = panelReport({"broken/result1.bin"});
    // panelReport() returns the failure in the error text instead of throwing, and the text must
    // name the file, since a board can have several.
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
    // Must come before the casts below: a negative reference turned into std::size_t would be a
    // huge index.
    ASSERT_GE(report.reference, 0);
    EXPECT_EQ(run.results[static_cast<std::size_t>(report.reference)].state, 2);
    std::size_t copied = 0;
    for (const std::vector<LearnCell>& row : report.rows) {
        // The reference camera is the source of copied values, so its own column must not carry
        // the mark.
        EXPECT_EQ(row[static_cast<std::size_t>(report.reference)].mark == LearnMark::Copied, false);
        for (const LearnCell& cell : row) {
            if (cell.mark != LearnMark::Copied) continue;
            ++copied;
            // Compares the text the page shows, which is what a reader sees when a cell claims to
            // be a copy.
            EXPECT_EQ(cell.text, row[static_cast<std::size_t>(report.reference)].text);
        }
    }
    // Without a copied cell the comparison in the loop would not run once and the test would pass
    // without checking anything.
    EXPECT_GT(copied, 0u);
    EXPECT_EQ(report.histograms.size(), run.cameras.size());
}

TEST(ReportModel, BoardWhoseResultsAreAllDroppedIsFlagged)
{
    struct Case {
        const char* name;
        // One source per result; 0 means the result has none and is dropped.
        std::int32_t sources[3];
        std::uint64_t unitCounts[3];
        bool defects;
        // Serves as the expected text and as the expected flag, so an unflagged board must also
        // leave the reason empty.
        const char* reason;  // empty: not flagged
    };
    // In the first case the third result is dropped for want of a source, yet two others remain,
    // so the board is not flagged. Where sources 5 and 4 disagree on 2 and 3 units nothing
    // remains, and both reasons are joined with a semicolon.
    const Case cases[] = {
        {"kept", {5, 4, 0}, {2, 2, 2}, true, ""},
        {"no source", {0, 0, 0}, {2, 2, 2}, true, "all results dropped: result without a source"},
        // Nothing was inspected, though no defect was lost.
        {"no source, no defects", {0, 0, 0}, {2, 2, 2}, false, "all results dropped: result without a source"},
        {"layouts differ", {5, 4, 0}, {2, 3, 2}, true,
         "all results dropped: result without a source; unit counts differ between the results"},
        {"layouts differ, all sourced", {5, 4, 3}, {2, 3, 2}, true,
         "all results dropped: unit counts differ between the results"},
        {"kept, no defects", {5, 4, 0}, {2, 2, 2}, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<PanelDefectResult> panel(3);
        for (std::size_t i = 0; i < panel.size(); ++i) {
            panel[i].sourceId = c.sources[i];
            panel[i].unitCountA = c.unitCounts[i];
            // The boxes start at x = 10, 30 and 50 with a width of 4, so they do not overlap and
            // merging plays no part in the outcome.
            if (c.defects) panel[i].panelDefects.push_back(
                devkit::defectIn<DefectRecordA>(3, {10.0f + 20.0f * static_cast<float>(i), 10, 4, 4}));
        }
        BoardReport board;
        board.name = c.name;
        board.hasPanel = true;
        board.panel = panelReport(writePanelFiles(c.name, panel));
        std::string reason;
        // Tests the first character of the reason: an empty text begins with its terminator 0 and
        // stands for not flagged.
        EXPECT_EQ(boardFlagged(board, false, &reason), *c.reason != 0) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

// Three boards, two of one name: verdicts go to the board whose defects they
// were given on.
std::vector<BoardReport> verdictBoards()
{
    // Defect k of a board gets id k + 1 and type 3 + k, so the valid triples of position, id and
    // type are 1, 1, 3 then 2, 2, 4 then 3, 3, 5. The tests below use these numbers.
    std::vector<BoardReport> boards(3);
    const char* names[] = {"b1", "b1", "b2"};
    for (std::size_t i = 0; i < boards.size(); ++i) {
        boards[i].name = names[i];
        boards[i].hasPanel = true;
        for (int k = 0; k < 3; ++k) {
            ReportDefect d;
            d.base.id = k + 1;
            d.base.type = 3 + k;
            // The width is 5, 6 or 7 depending on the board. This is all that separates the
            // defects of the two boards named b1, and so it is what makes their hashes differ.
            d.base.rect = {10.0f * static_cast<float>(k), 0.0f, 5.0f + static_cast<float>(i), 5.0f};
            boards[i].panel.finals.push_back(d);
        }
    }
    return boards;
}

// The same three verdicts are written in three forms and must read back alike. The board name has
// a comma and quotes in it, which need quoting in CSV and escaping in JSON.
TEST(ReportVerdicts, FilesOfThePageReadBackInEitherForm)
{
    const std::string hash = "00112233445566aa";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"csv", "board,defectsHash,position,id,type,category,Verification\n"
                "\"a, \"\"quoted\"\" board\"," + hash + ",1,7,3,1,DefectConfirmed\n"
                "\"a, \"\"quoted\"\" board\"," + hash + ",2,8,40,4,DefectRejected\n"
                "\"a, \"\"quoted\"\" board\"," + hash + ",3,9,0,0,NotVerifiedYet\n"},
        // As a spreadsheet saves it: a byte order mark, CR LF, columns moved.
        {"spreadsheet", "\xEF\xBB\xBFVerification,type,id,position,defectsHash,board\r\n"
                        "DefectConfirmed,3,7,1," + hash + ",\"a, \"\"quoted\"\" board\"\r\n"
                        "DefectRejected,40,8,2," + hash + ",\"a, \"\"quoted\"\" board\"\r\n"
                        "NotVerifiedYet,0,9,3," + hash + ",\"a, \"\"quoted\"\" board\"\r\n"},
        {"json", "{\"boards\": [{\"board\": \"a, \\\"quoted\\\" board\", \"defectsHash\": \"" + hash +
                     "\", \"defects\": [{\"position\": 1, \"id\": 7, \"type\": 3, \"Verification\": \"DefectConfirmed\"},"
                     "{\"position\": 2, \"id\": 8, \"type\": 40, \"category\": 4, \"Verification\": \"DefectRejected\"},"
                     "{\"position\": 3, \"id\": 9, \"type\": 0, \"Verification\": \"NotVerifiedYet\"}]}]}"},
    };
    for (const Case& c : cases) {
        // The files have no extension, so the reader has to tell CSV from JSON by the content.
        const std::string file = std::string("./") + c.name;
        test::writeBytes(file, c.text);
        const std::vector<BoardVerdicts> read = readVerdictFile(file);
        // Rows of one board and hash are gathered into a single entry, although the CSV forms
        // repeat both on each line.
        ASSERT_EQ(read.size(), 1u) << c.name;
        EXPECT_EQ(read[0].board, "a, \"quoted\" board") << c.name;
        EXPECT_EQ(read[0].defectsHash, hash) << c.name;
        ASSERT_EQ(read[0].defects.size(), 3u) << c.name;
        const Verdict expected[] = {Verdict::DefectConfirmed, Verdict::DefectRejected, Verdict::NotVerifiedYet};
        for (std::size_t k = 0; k < 3; ++k) {
            // Positions count from 1 and ids run from 7 to 9, so a reader that swapped the moved
            // columns of the spreadsheet form would be caught.
            EXPECT_EQ(read[0].defects[k].position, k + 1) << c.name;
            EXPECT_EQ(read[0].defects[k].id, static_cast<std::int32_t>(k + 7)) << c.name;
            EXPECT_EQ(read[0].defects[k].verdict, expected[k]) << c.name;
        }
    }
}

TEST(ReportVerdicts, MalformedFilesNameTheLineOrMember)
{
    const std::string head = "board,defectsHash,position,id,type,Verification\n";
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // The numbers sit just past the limits: 2147483648 is one more than the largest 32-bit id, and
    // 18446744073709551615 must be reported as it was written and not wrap to -1. Position 0 is
    // refused because positions start at 1.
    const Case cases[] = {
        {"empty", "", "not a verdict file: no header line"},
        {"no column", "board,defectsHash,position,id,type\n", "not a verdict file: line 1: the column Verification is missing"},
        {"bad position", head + "b,h,1,1,1,DefectConfirmed\nb,h,0,1,1,DefectConfirmed\n",
         "not a verdict file: line 3: position: \"0\" is not a whole number in range"},
        {"bad id", head + "b,h,1,2147483648,1,DefectConfirmed\n",
         "not a verdict file: line 2: id: \"2147483648\" is not a whole number in range"},
        {"fields", head + "b,h,1,1,DefectConfirmed\n", "not a verdict file: line 2: 5 fields, the header has 6"},
        {"verdict", head + "b,h,1,1,1,Confirmed\n",
         "not a verdict file: line 2: Verification: \"Confirmed\" is not NotVerifiedYet, DefectConfirmed or DefectRejected"},
        {"open quote", head + "\"b,h,1,1,1,DefectConfirmed\n", "not a verdict file: line 2: a quoted field does not end"},
        {"not json", "{\"boards\": [", "not a verdict file: not JSON: "},
        {"no boards", "{\"board\": []}", "not a verdict file: $: the member \"boards\" is missing"},
        {"position 0", "{\"boards\": [{\"board\": \"b\", \"defectsHash\": \"h\", \"defects\": [{\"position\": 0, "
                       "\"id\": 1, \"type\": 1, \"Verification\": \"DefectConfirmed\"}]}]}",
         "not a verdict file: $.boards[0].defects[0].position: 0 is out of range"},
        {"id too large", "{\"boards\": [{\"board\": \"b\", \"defectsHash\": \"h\", \"defects\": [{\"position\": 1, "
                         "\"id\": 18446744073709551615, \"type\": 1, \"Verification\": \"DefectConfirmed\"}]}]}",
         "not a verdict file: $.boards[0].defects[0].id: 18446744073709551615 is out of range"},
        {"json member", "{\"boards\": [{\"board\": \"b\", \"defectsHash\": \"h\", \"defects\": [{\"position\": 1, "
                        "\"id\": 1, \"type\": 1, \"Verification\": \"DefectConfirmed\"}, {\"position\": -1, \"id\": 1, "
                        "\"type\": 1, \"Verification\": \"DefectConfirmed\"}]}]}",
         "not a verdict file: $.boards[0].defects[1].position: -1 is out of range"},
    };
    for (const Case& c : cases) {
        const std::string file = std::string("./") + c.name;
        test::writeBytes(file, c.text);
        try {
            readVerdictFile(file);
            // Reached when a malformed file was accepted. ADD_FAILURE does not return, so the
            // remaining cases still run.
            ADD_FAILURE() << c.name << ": read";
        } catch (const FileError& e) {
            EXPECT_EQ(e.problem.file, file);
            // Compares the beginning only, because after "not JSON: " the parser's own words
            // follow, and those are not fixed here.
            EXPECT_EQ(e.problem.reason.rfind(c.reason, 0), 0u) << c.name << ": " << e.problem.reason;
        }
    }
    // A file that cannot be opened gives the same exception type as a malformed one, so callers
    // need a single handler.
    EXPECT_THROW(readVerdictFile("missing.csv"), FileError);
}

TEST(ReportVerdicts, OnlyTheBoardWithTheSameDefectsTakesThem)
{
    const std::vector<BoardReport> boards = verdictBoards();
    // The verdict files below carry the hash of the first board, also where they name b2 or b9, to
    // show that name and hash must both match.
    const std::string first = defectsHash(boards[0].panel.finals);
    // If the two boards named b1 had equal hashes, the expectation that the second one stays
    // untouched would mean nothing.
    ASSERT_NE(first, defectsHash(boards[1].panel.finals));
    const auto v = [](std::size_t position, std::int32_t id, std::int32_t type, Verdict verdict) {
        return DefectVerdict{position, id, type, verdict};
    };
    // Of the three verdicts for b1 the last gives id 9 where the board has 3, so it names no
    // defect and is left out while the other two are taken.
    const std::vector<std::pair<std::string, std::vector<BoardVerdicts>>> files = {
        {"one.json",
         {{"b1", first, {v(1, 1, 3, Verdict::DefectConfirmed), v(2, 2, 4, Verdict::DefectRejected), v(3, 9, 5, Verdict::DefectConfirmed)}},
          {"b2", first, {v(1, 1, 3, Verdict::DefectConfirmed)}},
          {"b9", first, {v(1, 1, 3, Verdict::DefectConfirmed)}}}},
        // A later file replaces a verdict of an earlier one.
        {"two.csv", {{"b1", first, {v(2, 2, 4, Verdict::NotVerifiedYet), v(9, 1, 3, Verdict::DefectConfirmed)}}}},
    };
    std::vector<Problem> problems;
    const std::vector<std::vector<Verdict>> verdicts = matchVerdicts(boards, files, problems);
    ASSERT_EQ(verdicts.size(), 3u);
    // The second defect was rejected by one.json and set back by two.csv, since files apply in
    // their order. The third keeps its starting value because its verdict did not match.
    EXPECT_EQ(verdicts[0], (std::vector<Verdict>{Verdict::DefectConfirmed, Verdict::NotVerifiedYet, Verdict::NotVerifiedYet}));
    // This board shares the name b1 but not the hash, so it gets nothing, and that raises no
    // problem because the verdicts found their board.
    EXPECT_EQ(verdicts[1], std::vector<Verdict>(3, Verdict::NotVerifiedYet));
    EXPECT_EQ(verdicts[2], std::vector<Verdict>(3, Verdict::NotVerifiedYet));
    std::vector<std::string> said;
    for (const Problem& p : problems) said.push_back(p.file + ": " + p.reason);
    // Problems come in the order of the files and of the boards within them, and state how many
    // verdicts were left out, so a user can tell that nothing was lost silently.
    EXPECT_EQ(said, (std::vector<std::string>{
                        "one.json: board b1: 1 verdict names no final defect of it (position, id and type): left out",
                        "one.json: board b2: the page's final defects are not the ones the verdicts were given on "
                        "(defects hash " + first + "): 1 verdict left out",
                        "one.json: board b9 is not on the page: 1 verdict left out",
                        "two.csv: board b1: 1 verdict names no final defect of it (position, id and type): left out"}));
}

TEST(ReportVerdicts, DefectsHashTellsListsApartByEveryField)
{
    const std::vector<ReportDefect> base = verdictBoards()[0].panel.finals;
    const std::string hash = defectsHash(base);
    EXPECT_EQ(hash.size(), 16u);
    EXPECT_EQ(defectsHash(base), hash);
    // Six copies of one list, each changed in one respect below, so an equal hash points to the
    // field or property that the hash ignores.
    std::vector<std::vector<ReportDefect>> changed(6, base);
    changed[0][1].base.id = 7;
    // The smallest step a float can take from 5. A hash made from rounded or shortened numbers
    // would miss it.
    changed[1][1].base.rect.height = std::nextafter(5.0f, 6.0f);
    changed[2][1].origin.unitKind = 'A';
    changed[3][1].origin.sourceId = 2;
    // A shorter list and, in the next line, the same defects in another order must differ as well,
    // because verdicts refer to defects by position.
    changed[4].pop_back();
    std::swap(changed[5][0], changed[5][1]);
    for (std::size_t k = 0; k < changed.size(); ++k) EXPECT_NE(defectsHash(changed[k]), hash) << k;
}

// Record texts and board names come from outside the program and end up in HTML and in a script
// block, where different escaping rules apply. The two pages built here check one each.
TEST(ReportPage, TextsFromRecordsAreEscaped)
{
    BoardReport board;
    board.name = "<b>board</b>";
    board.hasClassify = true;
    board.classify.info.valid = true;
    board.classify.info.productName = "</script><img src=x>";
    // NaN has no JSON or plain number form, so the page has to give it a cell of its own.
    board.classify.info.confidence = std::numeric_limits<float>::quiet_NaN();
    const std::string page = boardPage(board);
    // No raw image tag may appear anywhere in the page; the escaped form is checked below, so
    // dropping the text altogether would fail too.
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>board"), std::string::npos);
    EXPECT_NE(page.find("&lt;/script&gt;&lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"nan\">NaN</td>"), std::string::npos);
    // In the data blocks the board's name is JSON that reads back whole.
    board.name = "</script><b>\"\\board\n";
    // The second page has a panel so that it holds the data block searched for below; the page
    // above was built without one.
    board.hasPanel = true;
    const std::string withPanel = boardPage(board);
    const std::size_t data = withPanel.find("<script type=\"application/json\" class=\"board-data\">");
    ASSERT_NE(data, std::string::npos);
    const std::size_t from = withPanel.find('>', data) + 1;
    // Takes the text from the end of the opening tag to the first closing script tag. If the
    // name's own closing tag were written raw, the block would end inside the name and parsing
    // would throw.
    const nlohmann::json parsed = nlohmann::json::parse(withPanel.substr(from, withPanel.find("</script>", from) - from));
    EXPECT_EQ(parsed["board"]["name"], board.name);
    // The script block ends once, at its end.
    const std::size_t open = page.rfind("<script>");
    // Searches the first page for the tag without attributes, which is the code block and not a
    // data block.
    ASSERT_NE(open, std::string::npos);
    // The first closing tag after it must be the one in the page's last line. A closing tag inside
    // the script would be found earlier and give a smaller position.
    EXPECT_EQ(page.find("</script>", open), page.size() - std::string("</script></body></html>\n").size());
}

TEST(ReportPage, PageFileIsReplacedWholeOrNotAtAll)
{
    test::writeBytes("./page.html", "old page");
    // The length is passed separately and has to match the text: 8 bytes for "new page". The old
    // file has the same length, so the comparison below rests on the content.
    writeFileWhole("page.html", "new page", 8);
    EXPECT_EQ(test::readBytes("page.html"), "new page");
    // A folder in the way: the write fails and leaves nothing behind.
    fs::create_directories("taken.html/inside");
    EXPECT_THROW(writeFileWhole("taken.html", "page", 4), FileError);
    // The folder that blocked the write must survive with its content, so failing may not clear
    // the way by deleting it.
    EXPECT_TRUE(fs::is_directory("taken.html/inside"));
    std::size_t entries = 0;
    // A temporary file left by the failed write would be counted as a third entry. The number
    // holds only if the test starts in an empty working folder; DebugMessage is left out of the
    // count.
    for (const auto& entry : fs::directory_iterator(".")) entries += entry.path().filename() != "DebugMessage";
    EXPECT_EQ(entries, 2u);  // page.html and taken.html
}

}  // namespace
}  // namespace corvane::cli
