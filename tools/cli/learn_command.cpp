#include "commands.h"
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

int runLearn(const LearnOptions& options)
{
    try {
        std::vector<cv::Mat> inputs = readRecordFiles(options.files);
        // Decode each file on its own first, so that a bad record is reported
        // with the name of its file.
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i].empty()) continue;
            try {
                ByteReader reader(inputs[i]);
                LearnRecord record;
                decodeLearnRecord(reader, record);
            } catch (const std::exception& e) {
                throw FileError(options.files[i] + ": " + e.what());
            }
        }
        const PCBLearnCollectorImpl collector(inputs);
        const CameraInfo* first = nullptr;
        const int stage = collectedStage(collector, &first);
        static const char* const kStageNames[] = {"none", "stage one", "stage two", "stage three"};
        std::cout << "collected: " << kStageNames[stage] << '\n';
        if (stage == 0) return reportFailure("nothing to write: the records do not make one collected stage");

        const bool written = collector.write(options.root.c_str());
        const std::string stageFolder = stageFolderPath(learnFolderPath(options.root.c_str(), *first), stage);
        const std::string dataFolder = dataFolderPath(stageFolder, 1);
        std::cout << "folder: " << stageFolder << '\n' << "files:\n";
        for (const std::string& name : filesIn(stageFolder)) std::cout << "  " << name << '\n';
        for (const std::string& name : filesIn(dataFolder)) std::cout << "  data1/" << name << '\n';
        if (!written) return reportFailure(stageFolder + ": not every file of the stage was written");
        return 0;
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
        "learn", "Collect one learning stage from one record file per camera and write the board's learn folder");
    command->add_option("--root", options->root, "Root folder below which the learn folder is written")->required();
    command->add_option("files", options->files, "Learn record files (raw bytes, .png, .tif)")->required();
    command->callback([&run, options] { run = [options] { return runLearn(*options); }; });
}

}  // namespace corvane::cli
