/*
 * Runs the panel defect querier on the result files of one panel and prints its answer as JSON, or
 * draws it as a picture. addQueryCommand declares the options and, once they are parsed, stores an
 * action that calls runQuery. That reads and decodes the files into an intake, moves the intake
 * into the querier, and then reports from the querier's defects and account. The picture is
 * written before any JSON is printed, because the full answer includes its figures.
 */
#include "account_json.h"
#include "commands.h"
#include "file_output.h"
#include "json_out.h"
#include "pictures.h"
#include "records_io.h"
#include "report_model.h"
#include "run_log.h"

#include "query/querier.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

namespace corvane::cli {

namespace {

// The parsed command line. position has a usable default of 1, so hasPosition alone tells whether
// one defect or the whole list was asked for.
struct QueryOptions {
    std::vector<std::string> files;
    bool hasPosition = false;
    int position = 1;
    std::string render;
    bool showInput = false;
    std::string region;
};

// "X,Y,W,H" in panel coordinates, W and H above zero.
std::optional<cv::Rect2d> parseRegion(const std::string& text)
{
    double x = 0, y = 0, w = 0, h = 0;
    char end = 0;
    // The trailing %c matches only if something follows the fourth number, so exactly 4
    // conversions means a complete text: "0,0,10,5" passes, "0,0,10,5x" gives 5 and "0,0,10" gives
    // 3.
    if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf%c", &x, &y, &w, &h, &end) != 4) return std::nullopt;
    // Written as negated comparisons so that a NaN width or height is refused too; the sum is not
    // finite as soon as one of the four is not.
    if (!(w > 0) || !(h > 0) || !std::isfinite(x + y + w + h)) return std::nullopt;
    return cv::Rect2d(x, y, w, h);
}

// Draws and writes the picture, tells the user on the message channel what went into it, and
// returns the figures for the answer's "picture" member. A region that is absent gives nullopt
// from parseRegion, which makes renderPanel show the panel without a cut.
Json renderQuery(const QueryOptions& options, const PCBPanelResultQuerierImpl& querier)
{
    // The collected defects as they were before merging.
    std::vector<PCBDefectBase> collected;
    collected.reserve(querier.account.collectedDefects.size());
    for (const CollectedDefect& d : querier.account.collectedDefects) collected.push_back(d.before);
    const PanelPicture picture = renderPanel(querier.defects, collected, parseRegion(options.region));
    writePicture(options.render, picture.image);
    std::string line = "picture of " + std::to_string(picture.drawn) + " defects";
    if (picture.outside > 0) line += " (" + std::to_string(picture.outside) + " outside the region)";
    if (options.showInput) line += " over " + std::to_string(collected.size()) + " collected input defects";
    note(line + " written to " + options.render);
    if (!picture.unlabelled.empty()) {
        note(std::to_string(picture.unlabelled.size()) +
             " defects drawn without a label (listed in the JSON; --region X,Y,W,H shows a part larger)");
    }
    Json unlabelled = Json::array();
    for (const std::size_t position : picture.unlabelled) unlabelled.push_back(position);
    return {{"file", textToJson(options.render)},
            {"drawn", picture.drawn},
            {"outsideRegion", picture.outside},
            {"unlabelled", unlabelled}};
}

// The results the querier left out of its inputs, and why; allDropped
// names the reasons when it left out every one, as the review page flags it.
Json droppedJson(const PanelAccount& account)
{
    // An empty reason means that not everything was dropped for one; it becomes JSON null below,
    // so readers can test for null instead of an empty string.
    const std::string all = allDroppedReason(account.outcome, account.resultsWith(ResultFate::WithoutSource));
    return {{"allDropped", all.empty() ? Json() : Json(all)},
            {"inputs", account.inputs},
            {"emptyInputs", account.emptyInputs},
            {"withoutSource", account.resultsWith(ResultFate::WithoutSource)},
            {"differentUnitLayout", account.resultsWith(ResultFate::LayoutDiffers)},
            {"kept", account.resultsWith(ResultFate::Kept)}};
}

Json categoriesJson(const std::vector<const PCBDefectBase*>& defects)
{
    // Counts start at zero and the output walks the category table, so a category without defects
    // still appears, with 0. The type value indexes the array directly and must therefore lie
    // below kDefectCategoryCount.
    std::array<std::size_t, kDefectCategoryCount> counts{};
    for (const PCBDefectBase* d : defects) ++counts[static_cast<std::size_t>(PCBPanelResultQuerier::getDefectTypeName(d))];
    Json json = Json::object();
    for (const DefectCategoryInfo& c : kDefectCategories) json[c.name] = counts[static_cast<std::size_t>(c.value)];
    return json;
}

// Returns the exit code: 0 once the answer or picture is out, otherwise what reportFailure gives.
// Exceptions derived from std::exception end here as a reported failure.
int runQuery(const QueryOptions& options)
{
    // Declared outside the try block so that the handlers can still echo what was logged before a
    // failure.
    RunLog log;
    try {
        const std::vector<std::string> files = expandInputs(options.files);
        const std::vector<cv::Mat> inputs = readRecordFiles(files);
        // Each record decoded once, on its own, so that a bad one is named.
        PanelIntake intake(inputs);
        // Fills the intake record by record; this has to be finished before the intake is moved
        // into the querier.
        checkEachRecord(files, inputs, [&intake](ByteReader& reader) { intake.decodeNext(reader); });
        const bool showInput = !options.render.empty() && options.showInput;
        // The individual collected defects are asked for only when they will be drawn; otherwise
        // the account is requested with counts.
        const PCBPanelResultQuerierImpl querier(std::move(intake),
                                                showInput ? AccountDetail::Defects : AccountDetail::Counts);
        const PanelAccount& account = querier.account;
        log.echo();
        const std::size_t withoutSource = account.resultsWith(ResultFate::WithoutSource);
        if (withoutSource > 0) note("results without a source, dropped: " + std::to_string(withoutSource));
        const std::string allDropped = allDroppedReason(account.outcome, withoutSource);
        if (!allDropped.empty()) warn({"", allDropped + ": the querier collects no defect"});
        const Json picture = options.render.empty() ? Json() : renderQuery(options, querier);
        // Leaves before both JSON outputs, so --position prints nothing either when the picture
        // goes to stdout.
        if (isStandardStream(options.render)) return 0;  // stdout holds the picture
        if (options.hasPosition) {
            const std::size_t n = querier.defects.size();
            // With 5 defects, position 9 is reported as clamped to 5 and position 0 as clamped to
            // 1. An empty panel has no range to clamp to, so it gets no warning.
            if (n > 0 && (options.position < 1 || static_cast<std::size_t>(options.position) > n)) {
                warn({"", "--position " + std::to_string(options.position) + " is outside 1.." + std::to_string(n) +
                              "; clamped to " + std::to_string(options.position < 1 ? 1 : n)});
            }
            const PCBDefectBase* defect = querier.getDefectBasicInfoById(options.position);
            std::size_t position = 0;
            // Finds the position by pointer identity, so the JSON names the place of the defect
            // actually returned, not the number asked for. It stays 0 when the returned pointer is
            // not in the list.
            for (std::size_t k = 0; k < n; ++k) {
                if (querier.defects[k] == defect) position = k + 1;
            }
            std::cout << formatJson(toJson(defect, position)) << '\n';
            return 0;
        }
        Json defects = Json::array();
        for (std::size_t k = 0; k < querier.defects.size(); ++k) defects.push_back(toJson(querier.defects[k], k + 1));
        const Json answer = {{"count", querier.defects.size()},
                             {"collected", account.collected},
                             {"categories", categoriesJson(querier.defects)},
                             {"dropped", droppedJson(account)},
                             {"account", accountJson(account)},
                             {"picture", picture},
                             {"defects", defects}};
        std::cout << formatJson(answer) << '\n';
        return 0;
    } catch (const FileError& e) {
        // A failure while reading or decoding skips the echo in the main path, so it is done here,
        // ahead of the error message.
        log.echo();
        return reportFailure(e.problem);
    } catch (const std::exception& e) {
        log.echo();
        return reportFailure("", std::string("defect results rejected: ") + e.what());
    }
}

}  // namespace

void addQueryCommand(CLI::App& app, Action& run)
{
    // Shared ownership, because the options are filled and read by parsing and by the action, both
    // after this function has returned.
    auto options = std::make_shared<QueryOptions>();
    CLI::App* command =
        app.add_subcommand("query", "Run the panel defect querier on the defect result files of one panel");
    command->add_option("files", options->files, "Defect result files (raw bytes, .png, .tif; - stdin; a folder: its files)")->required();
    CLI::Option* position = command->add_option("-p,--position", options->position,
                        "Print only the defect at this 1-based position of the area-ordered list (clamped; null "
                        "when the panel has no defect)");
    CLI::Option* render = command->add_option(
        "--render", options->render,
        "Also draw the final defects as boxes at their rect, coloured by category, into this image (.png; - stdout "
        "instead of the JSON)")
        ->check(kNotEmpty);
    command->add_flag("--show-input", options->showInput,
                      "With --render: draw the collected input defects faintly under the final ones")
        ->needs(render);
    command->add_option("--region", options->region,
                        "With --render: draw only the part X,Y,W,H of the panel (panel coordinates), larger")
        ->needs(render)
        ->check(CLI::Validator(
            [](const std::string& text) {
                // A CLI11 validator accepts with an empty string and refuses with a message, so a
                // malformed region stops at parsing and never reaches renderQuery.
                return parseRegion(text) ? std::string() : text + ": not X,Y,W,H with W and H above zero";
            },
            "", "region"));
    command->footer(std::string(kLogHelp) + "\n" + kFileOrderHelp);
    // Only stores the action; the query itself starts when the caller invokes run. run is captured
    // by reference and must outlive the parsing, while the stored action holds its own share of
    // options.
    command->callback([&run, options, position] {
        options->hasPosition = position->count() > 0;
        run = [options] { return runQuery(*options); };
    });
}

}  // namespace corvane::cli
