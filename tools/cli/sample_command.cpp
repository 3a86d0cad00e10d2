// corvane sample DIR: the devkit's sample records of every kind as files,
// for trying the other subcommands and for hosts that need records of one
// board and one panel.
#include "commands.h"
#include "file_output.h"
#include "records_io.h"

#include "devkit/classify_encoder.h"
#include "devkit/defect_encoder.h"
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"
#include "platform/file_system.h"

#include <filesystem>
#include <memory>

namespace corvane::cli {

namespace {

struct SampleOptions {
    std::string folder;
    bool png = false;
};

// Writes one record: raw bytes in NAME.bin, or a square record matrix in
// NAME.png. The sample of that name in the other form, left by an earlier
// run, goes: a folder of records holds every sample once.
class RecordWriter {
public:
    // root is the folder that relative paths are joined to, and png fixes one form for the
    // writer's whole life, so a single run doesn't mix .bin and .png.
    RecordWriter(std::filesystem::path root, bool png) : root_(std::move(root)), png_(png) {}

    // relative comes without an extension: classify/camera1 becomes classify/camera1.png with
    // --png and classify/camera1.bin without it.
    void write(const std::filesystem::path& relative, const std::vector<std::uint8_t>& bytes)
    {
        const std::filesystem::path path = root_ / relative.string().append(png_ ? ".png" : ".bin");
        createFolders(path.parent_path().string());
        if (png_) {
            writeRecordOutput(path.string(), squareRecordMatrix(bytes));
        } else {
            writeFileWhole(path.string(), bytes);
        }
        // Counted only once the record is written, so a write that throws is not in count().
        ++count_;
        // The other form goes only after the new file is there, so a write that throws leaves the
        // earlier sample in place.
        const std::string other = (root_ / relative.string().append(png_ ? ".bin" : ".png")).string();
        std::error_code error;
        // The error code keeps a missing file from throwing. Whatever else has this name, such as
        // a folder, is left alone and does not count as replaced.
        if (!std::filesystem::is_regular_file(platform::systemPath(other), error)) return;
        if (!std::filesystem::remove(platform::systemPath(other), error)) {
            throw FileError(other, "cannot remove the sample of the other form: " + error.message());
        }
        ++replaced_;
    }

    std::size_t count() const { return count_; }
    std::size_t replaced() const { return replaced_; }

private:
    std::filesystem::path root_;
    bool png_;
    std::size_t count_ = 0;
    std::size_t replaced_ = 0;
};

// Pairs cameras and results by index, so run.results needs an entry for each camera. The file name
// comes from the camera's id, not its index: id 3 in stage1 gives learn/stage1/ccd3.
template <class Run>
void writeLearnRun(RecordWriter& out, const char* stage, const Run& run)
{
    for (std::size_t i = 0; i < run.cameras.size(); ++i) {
        out.write(std::filesystem::path("learn") / stage / ("ccd" + std::to_string(run.cameras[i].cameraId)),
                  devkit::learnRecordBytes(run.cameras[i], run.results[i]));
    }
}

// Writes the classify, defects and learn samples in that order through one writer, so its counts
// cover all of them. The first FileError ends the run with the code from reportFailure; files
// written before it stay.
int runSample(const SampleOptions& options)
{
    try {
        RecordWriter out(options.folder, options.png);
        for (const ClassifyResult& camera : devkit::sampleClassifyBoard()) {
            out.write(std::filesystem::path("classify") / ("camera" + std::to_string(camera.cameraId)),
                      devkit::classifyRecordBytes(camera));
        }
        const std::vector<PanelDefectResult> panel = devkit::samplePanel();
        for (std::size_t i = 0; i < panel.size(); ++i) {
            // Results are numbered from 1, so panel[0] becomes defects/result1.
            out.write(std::filesystem::path("defects") / ("result" + std::to_string(i + 1)),
                      devkit::panelRecordBytes(panel[i]));
        }
        // The demo's learn runs.
        const devkit::LearnRunOptions learn{11, 4, "PX-2041", "TOP"};
        writeLearnRun(out, "stage1", devkit::generateStageOneRun(learn));
        writeLearnRun(out, "stage2", devkit::generateStageTwoRun(learn));
        writeLearnRun(out, "stage3", devkit::generateStageThreeRun(learn));
        // The replaced samples are named by the extension opposite to the one just written: .bin
        // files after a run with --png.
        note(std::to_string(out.count()) + " sample records written below " + options.folder +
             " (classify/, defects/, learn/stage1..3/)" +
             (out.replaced() == 0 ? ""
                                  : "; they replace " + std::to_string(out.replaced()) + " samples as " +
                                        (options.png ? ".bin" : ".png") + " files"));
        return 0;
    } catch (const FileError& e) {
        return reportFailure(e.problem);
    }
}

}  // namespace

void addSampleCommand(CLI::App& app, Action& run)
{
    // Shared because the parser fills these fields and the action reads them after this function
    // has returned; both lambdas keep a copy of the pointer.
    auto options = std::make_shared<SampleOptions>();
    CLI::App* command = app.add_subcommand(
        "sample", "Write the devkit's sample records of one board and one panel, of every kind, below a folder");
    command->add_option("folder", options->folder, "Folder to write classify/, defects/ and learn/stage1..3/ into")
        ->required()
        ->check(kFolderName);
    command->add_flag("--png", options->png, "Write square record matrices as .png instead of raw .bin bytes");
    // Parsing only stores the action in run, and no sample is written until the caller invokes it.
    // run is held by reference, so it must outlive the parsing.
    command->callback([&run, options] { run = [options] { return runSample(*options); }; });
}

}  // namespace corvane::cli
