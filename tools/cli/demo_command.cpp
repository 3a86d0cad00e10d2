/*
 * Runs the classification, defect query and learn collectors on boards made by the devkit
 * generators and prints their answers. The generated records are turned into matrices in memory
 * and handed to the collectors directly. The action stored by addDemoCommand calls the three parts
 * in turn; a part reports failure by its return code or by an exception, and the next one still
 * runs. The learn part also writes its records and the learn folder tree below demo-root.
 */
#include "commands.h"
#include "file_output.h"
#include "json_out.h"
#include "records_io.h"
#include "run_log.h"

#include "devkit/classify_encoder.h"
#include "devkit/defect_encoder.h"
#include "devkit/panel_generator.h"
#include "devkit/learn_generator.h"
#include "query/querier.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

namespace corvane::cli {

namespace {

// Prints on the current line with a leading space, so that calls can follow one another: 0.5 and
// 0.25 under "rotated" give " rotated [0.5, 0.25]". No values give empty brackets.
void printScores(const char* label, const std::vector<float>& values)
{
    std::cout << ' ' << label << " [";
    for (std::size_t i = 0; i < values.size(); ++i) std::cout << (i ? ", " : "") << values[i];
    std::cout << ']';
}

int runClassifyDemo()
{
    std::cout << "== Classification of a sample board ==\n";
    const std::vector<ClassifyResult> board = devkit::sampleClassifyBoard();
    std::vector<cv::Mat> inputs;
    for (const ClassifyResult& camera : board) {
        std::cout << "camera " << camera.cameraId << ", state " << camera.resultState
                  << (camera.resultState == 1 ? "" : " (not usable)") << '\n';
        for (const ProductScore& score : camera.productScores) {
            std::cout << "  " << score.productName << '/' << score.productSubName;
            printScores("as lies", score.scores);
            printScores("rotated", score.rotatedScores);
            std::cout << '\n';
        }
        // Cameras marked as not usable are passed on too, so the collector has to deal with them
        // itself.
        inputs.push_back(devkit::classifyRecordMatrix(camera));
    }
    inputs.emplace_back();  // a camera that delivered nothing
    std::cout << "camera without a record (empty matrix)\n";

    // Both the answer and its serialized matrix below come from this one collector.
    PCBClassifyCollector collector(inputs);
    const cv::Mat serialized = collector.getSerialiedPCBImageInfo();
    std::cout << "answer:\n" << formatJson(toJson(collector.getPCBImageInfo())) << '\n'
              << "serialized: " << serialized.rows << " x " << serialized.cols << " record matrix\n";
    return 0;
}

// Appends to the lists it is given, so the calls for kinds A, B and C build one text, such as "A0
// A1 B0". The header of a unit decides which of the two lists names it.
template <class Unit>
void listUnits(std::string& present, std::string& absent, const std::vector<Unit>& units, const char* kind)
{
    for (const Unit& unit : units) {
        std::string& into = unit.header.isPresent() ? present : absent;
        into += (into.empty() ? "" : " ") + std::string(kind) + std::to_string(unit.header.index);
    }
}

// Formats in a stream of its own, so the result does not depend on the formatting state of
// std::cout.
std::string formatBox(const cv::Rect2f& r)
{
    std::ostringstream out;
    out << '(' << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ')';
    return out.str();
}

int runQueryDemo()
{
    std::cout << "\n== Defect query of a sample panel ==\n";
    // The panel is kept beside the querier because the account names results by their position in
    // it.
    const std::vector<PanelDefectResult> panel = devkit::samplePanel();
    const PCBPanelResultQuerierImpl querier(devkit::panelRecordMatrices(panel));
    const PanelAccount& account = querier.account;
    // One matrix per result: the account's input positions are the panel's.
    for (const AccountResult& entry : account.results) {
        const PanelDefectResult& result = panel[entry.input];
        if (entry.fate == ResultFate::WithoutSource) {
            std::cout << "result without a source (" << entry.defects << " defect records): dropped\n";
            continue;
        }
        std::string present;
        std::string absent;
        listUnits(present, absent, result.unitsA, "A");
        listUnits(present, absent, result.unitsB, "B");
        listUnits(present, absent, result.unitsC, "C");
        std::cout << "result of source " << result.sourceId << ": " << entry.defects << " defect records, units present ["
                  << present << "], marked absent [" << absent << "]\n";
    }
    // front() is undefined on an empty vector, and there may be no results to take the settings
    // from.
    if (!querier.results.empty()) {
        const DefectMergeSettings& settings = querier.results.front().mergeSettings;
        std::cout << "merge type " << settings.mergeType << ", merge distance " << settings.mergeDistance << '\n';
    }
    // What collection left out, and what merging took, by reason.
    std::string notCollected;
    std::string merged;
    for (std::size_t k = 0; k < kDropKinds; ++k) {
        const Drop reason = static_cast<Drop>(k);
        // Records of results without a source were already printed above and are taken off the
        // total below, so listing them here would count them twice. Reasons with a count of zero
        // are left out.
        if (account.dropped[k] == 0 || reason == Drop::WithoutSource) continue;
        // These three reasons take records during merging; the others keep them from being
        // collected, so the two groups go into separate texts.
        const bool merging = reason == Drop::MergedOverlapping || reason == Drop::MergedNear || reason == Drop::Suppressed;
        std::string& into = merging ? merged : notCollected;
        into += (into.empty() ? "" : ", ") + std::to_string(account.dropped[k]) + " " + dropWords(reason);
    }
    // With 20 reported records, 3 of them in results without a source, this prints 17.
    std::cout << "defect records in the kept results: "
              << account.reported - account.droppedBy(Drop::WithoutSource) << "; not collected: "
              << (notCollected.empty() ? "none" : notCollected) << '\n'
              << "collected: " << account.collected << ", after merging: " << querier.getDefectCount() << " ("
              << (merged.empty() ? "none taken" : merged) << ")\n";
    const std::vector<const PCBDefectBase*> all = querier.getAllDefectBasicInfos();
    for (std::size_t k = 0; k < all.size(); ++k) {
        const PCBDefectBase& d = *all[k];
        std::cout << "  " << k + 1 << ". id " << d.id << ", type " << d.type << " (category "
                  << PCBPanelResultQuerier::getDefectTypeName(&d) << "), centre (" << d.center.x << ", " << d.center.y << "), rect " << formatBox(d.rect) << ", area "
                  << d.rect.width * d.rect.height << '\n';
    }
    return 0;
}

// Writes one learn run's records below root/records/<stage> (so that
// `corvane learn` can be tried on them) and collects and writes the run.
template <class Run>
bool runLearnStage(const char* stage, const Run& run, const std::string& root)
{
    std::cout << stage << ": cameras in input order";
    for (std::size_t i = 0; i < run.cameras.size(); ++i) {
        // cameras, results and the matrices made below are matched by index, so they have to keep
        // the same order.
        std::cout << ' ' << run.cameras[i].cameraId << " (state " << run.results[i].state << ')';
    }
    std::cout << '\n';
    const std::vector<cv::Mat> inputs = devkit::learnRunMatrices(run);
    const std::filesystem::path records = std::filesystem::path(root) / "records" / stage;
    createFolders(records.string());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The camera id makes the file name, for example demo-root/records/stage1/ccd2.bin for
        // camera 2. Ids within one run have to differ for each record to keep its own file.
        writeRecordOutput((records / ("ccd" + std::to_string(run.cameras[i].cameraId) + ".bin")).string(), inputs[i]);
    }
    PCBLearnCollector collector(inputs);
    // Writes below root itself, not below records. The stages share the root, so the tree printed
    // at the end shows them together.
    const bool written = collector.write(root.c_str());
    std::cout << "  write: " << (written ? "all files written" : "FAILED") << '\n';
    return written;
}

int runLearnDemo()
{
    std::cout << "\n== Learn runs of a sample board, one per stage ==\n";
    const std::string root = "demo-root";
    // One set of options for the three stages, so that they describe the same board.
    const devkit::LearnRunOptions options{11, 4, "PX-2041", "TOP"};
    bool ok = runLearnStage("stage1", devkit::generateStageOneRun(options), root);
    // The stage is called before ok is tested. With ok first, a failed stage1 would stop the &&
    // early and stage2 would not run.
    ok = runLearnStage("stage2", devkit::generateStageTwoRun(options), root) && ok;
    ok = runLearnStage("stage3", devkit::generateStageThreeRun(options), root) && ok;

    std::cout << "learn folder tree below " << root << ":\n";
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    // The overloads that take an error code do not throw on a file system error: a missing Learn
    // folder gives the end iterator and an empty listing.
    for (std::filesystem::recursive_directory_iterator it(std::filesystem::path(root) / "Learn", error), end;
         !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    // Directory iteration has no specified order; sorting makes the listing repeatable and puts a
    // folder before its contents.
    std::sort(entries.begin(), entries.end());
    for (const std::filesystem::path& path : entries) {
        std::cout << "  " << path.lexically_relative(root).generic_string();
        std::error_code e;
        if (std::filesystem::is_regular_file(path, e)) std::cout << "  (" << std::filesystem::file_size(path, e) << " bytes)";
        std::cout << '\n';
    }
    std::cout << "records for `corvane learn --root DIR FILE...` are in " << root << "/records\n";
    return ok ? 0 : kExitFailure;
}

}  // namespace

void addDemoCommand(CLI::App& app, Action& run)
{
    CLI::App* command = app.add_subcommand("demo", "Run the collectors on generated sample boards and show the answers");
    command->footer("Writes the learn runs' records and learn folder below demo-root in the current folder.\n" +
                    std::string(kLogHelp));
    command->callback([&run] {
        // Parsing only stores the action; the work starts when the caller invokes run. That is why
        // run is captured by reference and has to outlive the parse.
        run = [] {
            RunLog log;
            int code = 0;
            // Each part on its own: a failure of one is reported and the
            // others still run.
            for (int (*part)() : {runClassifyDemo, runQueryDemo, runLearnDemo}) {
                try {
                    // A part that succeeds leaves code alone, so an earlier failure still decides
                    // the exit code.
                    if (part() != 0) code = kExitFailure;
                } catch (const FileError& e) {
                    // A FileError carries a structured problem to report; other exceptions have
                    // just their text, which gets the prefix "demo: ".
                    code = reportFailure(e.problem);
                } catch (const std::exception& e) {
                    code = reportFailure("", std::string("demo: ") + e.what());
                }
                // Standard output is buffered, so it is flushed before the log lines are echoed;
                // otherwise they could appear ahead of the part they belong to.
                std::cout.flush();
                log.echo();
            }
            return code;
        };
    });
}

}  // namespace corvane::cli
