#include "commands.h"
#include "json_out.h"

#include "devkit/classify_encoder.h"

#include <iostream>

namespace corvane::cli {

namespace {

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
        inputs.push_back(devkit::classifyRecordMatrix(camera));
    }
    inputs.emplace_back();  // a camera that delivered nothing
    std::cout << "camera without a record (empty matrix)\n";

    const PCBClassifyCollector collector(inputs);
    const cv::Mat serialized = collector.getSerialiedPCBImageInfo();
    std::cout << "answer:\n" << toJson(collector.getPCBImageInfo()).dump(2) << '\n'
              << "serialized: " << serialized.rows << " x " << serialized.cols << " record matrix\n";
    return 0;
}

}  // namespace

void addDemoCommand(CLI::App& app, Action& run)
{
    CLI::App* command = app.add_subcommand("demo", "Run the collectors on generated sample boards and show the answers");
    command->callback([&run] { run = [] { return runClassifyDemo(); }; });
}

}  // namespace corvane::cli
