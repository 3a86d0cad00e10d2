#include "commands.h"
#include "file_output.h"
#include "json_form.h"
#include "pictures.h"
#include "record_forms.h"
#include "records_io.h"
#include "run_log.h"

#include "learn/learn_collector.h"
#include "learnio/learn_writer.h"
#include "platform/file_system.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

struct LearnOptions {
    std::string root;
    std::string plot;
    std::vector<std::string> files;
};

// What a file in a learn folder was before the write, to tell the files
// this run wrote from those of earlier runs.
struct FileState {
    fs::file_time_type time;
    std::uintmax_t size = 0;
};
using FolderState = std::map<std::string, FileState>;

FolderState stateOf(const std::string& folder)
{
    FolderState state;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code e;
        if (!entry.is_regular_file(e)) continue;
        state[entry.path().filename().string()] = {entry.last_write_time(e), entry.file_size(e)};
    }
    return state;
}

// The files in folder that are new or changed since before; prefix goes in
// front of each name.
void changedFiles(const std::string& folder, const FolderState& before, const std::string& prefix,
                  const std::set<std::string>& failed, Json& files)
{
    for (const auto& [name, now] : stateOf(folder)) {
        const auto old = before.find(name);
        if (old != before.end() && old->second.time == now.time && old->second.size == now.size) continue;
        const std::string path = (fs::path(folder) / name).string();
        if (failed.count(path)) continue;
        files.push_back(textToJson(prefix + name));
    }
}

// The library's standard-output lines during a call, kept for stderr.
class CapturedStdout {
public:
    CapturedStdout() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CapturedStdout() { std::cout.rdbuf(previous_); }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

// The path of a "save PATH failed!" line, in the form of this system.
bool failedSave(const std::string& message, std::string& path)
{
    const std::string head = "save ";
    const std::string tail = " failed!";
    if (message.size() < head.size() + tail.size() || message.compare(0, head.size(), head) != 0 ||
        message.compare(message.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    path = platform::nativePath(message.substr(head.size(), message.size() - head.size() - tail.size()));
    return true;
}

// A path of this system as the tool prints it, the same text on every
// system.
std::string shownPath(const std::string& path) { return platform::genericPath(path); }

// Draws one chart of each stage-two camera's histograms into folder, as
// ccd<id>_histograms.png; the paths written go to charts, the failures to
// failed, the first failure's reason to error unless it holds one.
void plotStageTwo(const PCBLearnCollectorImpl& collector, const std::string& folder, Json& charts, Json& failed,
                  Json& error)
{
    createFolders(folder);
    for (std::size_t i = 0; i < collector.stageTwoResults.size(); ++i) {
        const CameraInfo& camera = collector.stageTwoCameras[i];
        const std::string name = "ccd" + std::to_string(camera.cameraId) + "_histograms.png";
        const std::string path = (fs::path(folder) / name).generic_string();  // printed alike everywhere
        try {
            writePicture(path, plotHistograms(camera, collector.stageTwoResults[i]).image);
            charts.push_back(textToJson(path));
        } catch (const FileError& e) {
            reportFailure(e.problem);
            failed.push_back(textToJson(path));
            if (error.is_null()) error = textToJson(e.what());
        }
    }
}

// Prints a line the library wrote on standard output ("save PATH failed!")
// on stderr, with --json-errors as an error object naming the file.
void relayLibraryLine(const std::string& line)
{
    std::string path;
    if (messageSettings().jsonErrors && failedSave(line, path)) {
        reportFailure(Problem{shownPath(path), line});
        return;
    }
    std::cerr << line << '\n';
}

// Writes the stage below root and fills the answer's folder, written, files,
// failed and error; false when not every file was written.
bool writeStage(const PCBLearnCollectorImpl& collector, const std::string& root, RunLog& log, Json& answer)
{
    const int stage = collector.collectedStage();
    const std::string libraryFolder =
        stageFolderPath(learnFolderPath(root.c_str(), collector.collectedCameras().front()), stage);
    const std::string stageFolder = platform::nativePath(libraryFolder);
    const std::string dataFolder = platform::nativePath(dataFolderPath(libraryFolder, 1));
    const FolderState stageBefore = stateOf(stageFolder);

    bool written = false;
    std::string printed;
    LearnWriteFailure failure;
    {
        const CapturedStdout capture;
        LearnWriteOptions options;
        options.failure = &failure;
        written = writeLearnStage(collector, root.c_str(), options);
        printed = capture.text();
    }
    // The library's own lines for the files it could not save, on stderr.
    std::set<std::string> failed;
    std::string path;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        relayLibraryLine(line);
        if (failedSave(line, path)) failed.insert(path);
    }
    // Why: the first system call that failed, then the library's reasons.
    std::vector<Problem> reasons;
    if (!failure.path.empty()) {
        const std::string shown = shownPath(failure.path);
        reasons.push_back(failure.folder ? folderProblem(shown, failure.reason) : writeProblem(shown, failure.reason));
    }
    for (const LogLine& line : log.lines()) {
        if (failedSave(line.message, path)) failed.insert(path);
        if (line.message.compare(0, 7, "error: ") == 0) reasons.push_back(Problem{"", line.message.substr(7)});
    }
    for (const Problem& reason : reasons) reportFailure(reason);
    log.echo();

    Json files = Json::array();
    changedFiles(stageFolder, stageBefore, "", failed, files);
    changedFiles(dataFolder, {}, "data1/", failed, files);
    answer["folder"] = textToJson(shownPath(stageFolder));
    answer["written"] = written;
    answer["files"] = files;
    for (const std::string& f : failed) answer["failed"].push_back(textToJson(shownPath(f)));
    if (!written) {
        const Problem summary{shownPath(stageFolder), "not every file of the stage was written"};
        reportFailure(summary);
        answer["error"] = textToJson(FileError(reasons.empty() ? summary : reasons.front()).what());
    }
    return written;
}

int runLearn(const LearnOptions& options)
{
    RunLog log;
    // Every key, null where it does not apply.
    Json answer = {{"stage", nullptr},  {"folder", nullptr}, {"written", nullptr}, {"files", nullptr},
                   {"charts", nullptr}, {"failed", Json::array()}, {"error", nullptr}};
    int code = 0;
    try {
        const std::vector<std::string> files = expandInputs(options.files);
        std::vector<cv::Mat> inputs = readRecordFiles(files);
        checkEachRecord(files, inputs, [](ByteReader& reader) {
            LearnRecord record;
            decodeLearnRecord(reader, record);
        });
        const PCBLearnCollectorImpl collector(inputs);
        const int stage = collector.collectedStage();
        if (stage == 0) {
            for (const LogLine& line : log.lines()) {
                if (line.message.compare(0, 7, "error: ") == 0) reportFailure("", line.message.substr(7));
            }
            log.echo();
            const std::string mixed = mixedLearnStages(inputs);
            throw FileError("", "nothing to do: the records do not make one collected stage" +
                                    (mixed.empty() ? "" : ": they are of stages " + mixed + ", one stage a run"));
        }
        log.echo();
        answer["stage"] = stage;
        if (!options.root.empty() && !writeStage(collector, options.root, log, answer)) code = kExitFailure;
        if (!options.plot.empty()) {
            if (stage != 2) {
                const std::string why =
                    "--plot: the records are of stage " + std::to_string(stage) + "; only stage two has histograms";
                code = reportFailure("", why);
                if (answer["error"].is_null()) answer["error"] = why;
            } else {
                Json charts = Json::array();
                plotStageTwo(collector, options.plot, charts, answer["failed"], answer["error"]);
                answer["charts"] = charts;
                if (charts.size() != collector.stageTwoResults.size()) code = kExitFailure;
            }
        }
    } catch (const FileError& e) {
        code = reportFailure(e.problem);
        answer["error"] = textToJson(e.what());
    } catch (const std::exception& e) {
        const std::string what = std::string("learn records do not decode: ") + e.what();
        code = reportFailure("", what);
        answer["error"] = textToJson(what);
    }
    std::cout << formatJson(answer) << '\n';
    return code;
}

}  // namespace

void addLearnCommand(CLI::App& app, Action& run)
{
    auto options = std::make_shared<LearnOptions>();
    CLI::App* command = app.add_subcommand(
        "learn", "Collect one learning stage from one record file per camera; write the learn folder, chart histograms");
    CLI::Option* root =
        command->add_option("--root", options->root, "Write the board's learn folder below this root folder")
            ->type_name("DIR")
            ->check(kFolderName);
    CLI::Option* plot = command->add_option(
        "--plot", options->plot, "Stage two: draw each camera's conductor and laminate histograms into this folder")
        ->type_name("DIR")
        ->check(kFolderName);
    command->add_option("files", options->files, "Learn record files (raw bytes, .png, .tif; - stdin; a folder: its files)")->required();
    command->footer("Give --root, --plot or both. Prints one JSON document: stage, folder, written, files (written by "
                    "this run), charts, failed (files not written) and error; null where a key does not apply.\n" +
                    std::string(kLogHelp) + "\n" + kFileOrderHelp);
    command->callback([&run, options, root, plot] {
        if (root->count() == 0 && plot->count() == 0) throw CLI::RequiredError("--root or --plot");
        run = [options] { return runLearn(*options); };
    });
}

}  // namespace corvane::cli
