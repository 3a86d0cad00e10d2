#include "commands.h"
#include "json_form.h"
#include "pictures.h"
#include "record_forms.h"
#include "records_io.h"

#include "corvane/collect.h"
#include "learn/learn_collector.h"
#include "learnio/learn_writer.h"
#include "platform/file_system.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

namespace corvane::cli {

namespace {

struct LearnOptions {
    std::string root;
    std::string plot;
    std::vector<std::string> files;
};

// The collected stage (1 to 3) and its first camera; 0 when none.
int collectedStage(const PCBLearnCollectorImpl& impl, const CameraInfo** first)
{
    const std::vector<CameraInfo>* cameras = nullptr;
    int stage = 0;
    if (impl.stageOneCollected) {
        stage = 1;
        cameras = &impl.stageOneCameras;
    } else if (impl.stageTwoCollected) {
        stage = 2;
        cameras = &impl.stageTwoCameras;
    } else if (impl.stageThreeCollected) {
        stage = 3;
        cameras = &impl.stageThreeCameras;
    }
    *first = cameras && !cameras->empty() ? &cameras->front() : nullptr;
    return *first ? stage : 0;
}

// The regular files of a folder given in the library's path form, sorted.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(platform::nativePath(folder), error)) {
        if (entry.is_regular_file(error)) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Draws one chart of each stage-two camera's histograms into folder, as
// ccd<id>_histograms.png, and returns the paths written.
std::vector<std::string> plotStageTwo(const PCBLearnCollectorImpl& collector, const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FileError(folder + ": cannot create: " + error.message());
    std::vector<std::string> written;
    for (std::size_t i = 0; i < collector.stageTwoResults.size(); ++i) {
        const CameraInfo& camera = collector.stageTwoCameras[i];
        const std::string path =
            (std::filesystem::path(folder) / ("ccd" + std::to_string(camera.cameraId) + "_histograms.png")).string();
        writePicture(path, plotHistograms(camera, collector.stageTwoResults[i]).image);
        written.push_back(path);
    }
    return written;
}

int runLearn(const LearnOptions& options)
{
    try {
        std::vector<cv::Mat> inputs = readRecordFiles(options.files);
        checkEachRecordDecodes(options.files, inputs, [](ByteReader& reader) {
            LearnRecord record;
            decodeLearnRecordNamingMatrices(reader, record);
        });
        const PCBLearnCollectorImpl collector(inputs);
        const CameraInfo* first = nullptr;
        const int stage = collectedStage(collector, &first);
        if (stage == 0) return reportFailure("nothing to do: the records do not make one collected stage");

        Json answer = {{"stage", stage}};
        bool ok = true;
        if (!options.root.empty()) {
            const bool written = writeLearnStage(collector, options.root.c_str());
            const std::string stageFolder = stageFolderPath(learnFolderPath(options.root.c_str(), *first), stage);
            const std::string dataFolder = dataFolderPath(stageFolder, 1);
            Json files = Json::array();
            for (const std::string& name : filesIn(stageFolder)) files.push_back(textToJson(name));
            for (const std::string& name : filesIn(dataFolder)) files.push_back(textToJson("data1/" + name));
            answer["folder"] = textToJson(stageFolder);
            answer["written"] = written;
            answer["files"] = files;
            if (!written) ok = reportFailure(stageFolder + ": not every file of the stage was written") == 0;
        }
        if (!options.plot.empty()) {
            if (stage != 2) {
                ok = reportFailure("--plot: the records are of stage " + std::to_string(stage) +
                                   "; only stage two has histograms") == 0;
            } else {
                Json charts = Json::array();
                for (const std::string& path : plotStageTwo(collector, options.plot)) charts.push_back(textToJson(path));
                answer["charts"] = charts;
            }
        }
        std::cout << formatJson(answer) << '\n';
        return ok ? 0 : kExitFailure;
    } catch (const FileError& e) {
        return reportFailure(e.what());
    } catch (const std::exception& e) {
        return reportFailure(std::string("learn records do not decode: ") + e.what());
    }
}

}  // namespace

void addLearnCommand(CLI::App& app, Action& run)
{
    auto options = std::make_shared<LearnOptions>();
    CLI::App* command = app.add_subcommand(
        "learn", "Collect one learning stage from one record file per camera; write the learn folder, chart histograms");
    CLI::Option* root = command->add_option("--root", options->root,
                                            "Write the board's learn folder below this root folder");
    CLI::Option* plot = command->add_option(
        "--plot", options->plot, "Stage two: draw each camera's conductor and laminate histograms into this folder");
    command->add_option("files", options->files, "Learn record files (raw bytes, .png, .tif)")->required();
    command->footer("Give --root, --plot or both. Prints the collected stage, the files written and the charts as JSON.");
    command->callback([&run, options, root, plot] {
        if (root->count() == 0 && plot->count() == 0) throw CLI::RequiredError("--root or --plot");
        run = [options] { return runLearn(*options); };
    });
}

}  // namespace corvane::cli
