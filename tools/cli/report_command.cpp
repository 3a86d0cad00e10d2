// corvane report OUT.html: the review page of one board, or of a run of
// boards with a summary first.
#include "commands.h"
#include "file_output.h"
#include "progress.h"
#include "records_io.h"
#include "report_page.h"
#include "run_log.h"

#include <filesystem>
#include <iostream>
#include <memory>

namespace corvane::cli {

namespace {

// Filled by the option parser and read by runReport. A non-empty boards selects the run page;
// otherwise the lists by kind may be combined with board and replace its files of that kind.
struct ReportOptions {
    std::string out;
    std::vector<std::string> classify;
    std::vector<std::string> defects;
    std::vector<std::string> learn;
    std::string board;
    std::vector<std::string> boards;
    std::vector<std::string> verdicts;
};

// The error-code overload makes a missing or unreachable path answer false instead of throwing.
bool isFolder(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The records of a board that did not decode, each a warning: the page
// shows them, and the user sees them without opening it.
std::vector<Problem> undecoded(const BoardReport& board)
{
    // A non-empty error text marks a part that failed; its failure member holds the problem to
    // show.
    std::vector<Problem> problems;
    if (!board.classify.error.empty()) problems.push_back(board.classify.failure);
    if (!board.panel.error.empty()) problems.push_back(board.panel.failure);
    for (const LearnReport& learn : board.learn) {
        if (!learn.error.empty()) problems.push_back(learn.failure);
    }
    return problems;
}

// Warnings, or with --strict errors that fail the run once the page is
// written; the exit code.
int tell(const std::vector<Problem>& problems)
{
    // Strict mode reports all the problems, not just the first. The code is only returned, so the
    // caller can still write its page before it exits with it.
    for (const Problem& p : problems) {
        if (messageSettings().strict) {
            reportFailure(p);
        } else {
            warn(p);
        }
    }
    return messageSettings().strict && !problems.empty() ? kExitFailure : 0;
}

// Every record file of the board, of every kind.
std::vector<std::string> allFiles(const BoardFiles& files)
{
    // The learn files are grouped by stage, so each group's list is appended in turn.
    std::vector<std::string> all = files.classify;
    all.insert(all.end(), files.defects.begin(), files.defects.end());
    for (const auto& stage : files.learn) all.insert(all.end(), stage.second.begin(), stage.second.end());
    return all;
}

// Why none of the files can be read, one problem each; empty when one can.
std::vector<Problem> noneReadable(const std::vector<std::string>& files)
{
    // Stops at the first file that opens and drops the problems gathered so far. An empty list
    // gives an empty result too, so the caller has to rule out "no files" separately. Only opening
    // is tested, not decoding.
    std::vector<Problem> problems;
    for (const std::string& file : files) {
        try {
            checkOpens(file);
            return {};
        } catch (const FileError& e) {
            problems.push_back(e.problem);
        }
    }
    return problems;
}

// The verdicts of the files for the page's boards; a file that cannot be
// read, and verdicts that fit no board, are warnings.
std::vector<std::vector<Verdict>> readVerdicts(const std::vector<std::string>& files,
                                               const std::vector<BoardReport>& boards, std::vector<Problem>& problems)
{
    // Each file's verdicts stay paired with its path for the matching. A file that cannot be read
    // adds a problem and the others still count.
    std::vector<std::pair<std::string, std::vector<BoardVerdicts>>> read;
    for (const std::string& file : files) {
        try {
            read.emplace_back(file, readVerdictFile(file));
        } catch (const FileError& e) {
            problems.push_back(e.problem);
        }
    }
    return matchVerdicts(boards, read, problems);
}

std::string boardsText(std::size_t n) { return std::to_string(n) + (n == 1 ? " board" : " boards"); }

// Has two paths: a run of board folders with a summary, or a single board put together from a
// folder and lists by kind. Both gather problems while building, settle the exit code with tell,
// write the page and then return that code.
int runReport(const ReportOptions& options)
{
    RunLog log;
    try {
        if (!options.boards.empty()) {
            // All folders are checked before any is read, so a mistyped last name does not cost
            // the work on the ones before it.
            for (const std::string& folder : options.boards) {
                if (!isFolder(folder)) return reportFailure(folder, "not a folder");
            }
            std::vector<BoardReport> boards;
            std::vector<Problem> problems;
            std::size_t empty = 0;
            Progress progress("report", options.boards.size());
            for (const std::string& folder : options.boards) {
                const BoardFiles files = boardFilesIn(folder);
                if (allFiles(files).empty()) {
                    problems.push_back({folder, "no record files in classify/, defects/ or learn/"});
                    // A folder without records still gets its entry in boards and only adds a
                    // problem; the count decides below whether anything is left to show.
                    ++empty;
                }
                boards.push_back(boardReport(folderName(folder), files));
                boards.back().folder = folder;
                for (Problem& p : undecoded(boards.back())) problems.push_back(std::move(p));
                // Stepped after the push, so the size is the number of boards finished.
                progress.step(boards.size());
                log.echo();
            }
            // Gives up only when every folder was empty: with 3 folders and 2 empty ones, the page
            // is still written.
            if (empty == boards.size()) {
                for (const Problem& p : problems) reportFailure(p);
                return reportFailure("", "no record files in any board folder; no page written");
            }
            // Comes before tell, so that problems with verdict files are reported and counted
            // toward the exit code as well.
            const std::vector<std::vector<Verdict>> verdicts = readVerdicts(options.verdicts, boards, problems);
            // The code is held until the page is written, so a strict run that fails on its
            // records still leaves a page.
            const int code = tell(problems);
            {
                const std::string page = runPage(boards, verdicts);
                writeFileWhole(options.out, page.data(), page.size());
            }
            // Reached only after the write has returned without a FileError, so the note does not
            // announce a page that failed.
            note("review page of " + boardsText(boards.size()) + " written to " + options.out);
            return code;
        }
        BoardFiles files;
        // Stands as the board's name when the files come only from lists by kind.
        std::string name = "board";
        if (!options.board.empty()) {
            if (!isFolder(options.board)) return reportFailure(options.board, "not a folder");
            files = boardFilesIn(options.board);
            name = folderName(options.board);
        }
        // A folder given by kind means the record files in it, as everywhere in the tool.
        if (!options.classify.empty()) files.classify = expandInputs(options.classify);
        // The list replaces the folder's files of this kind instead of adding to them.
        if (!options.defects.empty()) files.defects = expandInputs(options.defects);
        // All learn files given this way form one group named "learn", in place of every stage
        // found in the board folder.
        if (!options.learn.empty()) files.learn = {{"learn", expandInputs(options.learn)}};
        // expandInputs returns at least one path for a non-empty list or throws, so this is the
        // case of a --board folder without records.
        if (files.classify.empty() && files.defects.empty() && files.learn.empty()) {
            return reportFailure(options.board, "no record files in classify/, defects/ or learn/");
        }
        // Files named that are all missing make no page: there is nothing to show.
        const std::vector<Problem> unreadable = noneReadable(allFiles(files));
        // Each file's own reason is printed first, then one line saying that no page was made.
        if (!unreadable.empty()) {
            for (const Problem& p : unreadable) reportFailure(p);
            return reportFailure("", "none of the record files can be read; no page written");
        }
        // The verdict matching takes a vector of boards, so the single board sits in one. The
        // reference below points into it, so the vector must not grow while the reference is in
        // use.
        std::vector<BoardReport> one(1);
        BoardReport& board = one.front();
        board = boardReport(name, files);
        log.echo();
        // Set after boardReport, whose result replaces the whole object.
        board.folder = options.board;
        std::vector<Problem> problems = undecoded(board);
        const std::vector<std::vector<Verdict>> verdicts = readVerdicts(options.verdicts, one, problems);
        const int code = tell(problems);
        // The verdicts are held per board, and front() is the entry of the only one.
        const std::string page = boardPage(board, verdicts.front());
        writeFileWhole(options.out, page.data(), page.size());
        note("review page of " + name + " (" + std::to_string(board.panel.finals.size()) +
             " final defects) written to " + options.out);
        return code;
    } catch (const FileError& e) {
        // Also catches what expandInputs and the page write throw, so a bad input name or output
        // path ends as a reported failure.
        return reportFailure(e.problem);
    }
}

}  // namespace

void addReportCommand(CLI::App& app, Action& run)
{
    // Shared, because parsing fills the options after this function has returned and the stored
    // action reads them later still.
    auto options = std::make_shared<ReportOptions>();
    CLI::App* command = app.add_subcommand(
        "report", "Write a review page (one self-contained HTML file) of one board or of a run of boards");
    command->add_option("out", options->out, "The page to write (.html; - stdout)")->required()->check(kNotEmpty);
    CLI::Option* classify =
        command->add_option("--classify", options->classify, "Classification record files, one per camera");
    CLI::Option* defects = command->add_option("--defects", options->defects, "Defect result files of the panel");
    CLI::Option* learn = command->add_option("--learn", options->learn, "Learn record files of one stage");
    CLI::Option* board = command->add_option(
        "--board", options->board, "A board folder as corvane sample writes it (classify/, defects/, learn/STAGE/)");
    CLI::Option* boards = command->add_option("--boards", options->boards,
                                              "A run of board folders, one per board: the page opens on a summary");
    // Makes the parser reject --boards together with an option that describes a single board.
    boards->excludes(classify)->excludes(defects)->excludes(learn)->excludes(board);
    command->add_option("--verdicts", options->verdicts,
                        "Verdict files that the page exported (CSV or JSON): the page shows them, and a run's "
                        "summary its false-call rates and yields with them");
    command->footer("Files given by kind take the place of that kind's folder of --board. Records that do not "
                    "decode are shown on the page with the reason and named on stderr; the page is written all the same. "
                    "Verdicts of a verdict file go to the board of its name whose final defects they were given on; "
                    "others are named on stderr.\n" +
                    std::string(kLogHelp) + "\n" + kFileOrderHelp);
    // run is captured by reference and must outlive the parsing; the option pointers belong to the
    // app and are copied.
    command->callback([&run, options, classify, defects, learn, board, boards] {
        // --verdicts is not counted, since verdicts alone give no board to show.
        if (classify->count() + defects->count() + learn->count() + board->count() + boards->count() == 0) {
            throw CLI::RequiredError("--classify, --defects, --learn, --board or --boards");
        }
        // Only stores the work. The action holds its own share of the options, so it can run after
        // the parser's callback is gone.
        run = [options] { return runReport(*options); };
    });
}

}  // namespace corvane::cli
