// Board folders for the review page's browser tests, in the layout of
// `corvane sample`:
//   report_boards run DIR COUNT   COUNT boards of generated panels; board 3's
//                                 cameras are all unusable, board 4 has two
//                                 defects with a non-finite rect, board 5's
//                                 second defect file does not decode and
//                                 board 8's results have no source
//   report_boards line DIR COUNT  COUNT boards as a production line inspects
//                                 them: classification and the defects of a
//                                 multi-unit panel, about 25 final defects
//                                 each, no learn records
//   report_boards big DIR COUNT   one board with a panel of about COUNT final
//                                 defects
#include "devkit/classify_encoder.h"
#include "devkit/defect_encoder.h"
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"
#include "devkit/record_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace corvane;

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error(path.string() + ": cannot write");
}

void writePanel(const fs::path& board, const std::vector<PanelDefectResult>& panel)
{
    for (std::size_t i = 0; i < panel.size(); ++i) {
        writeBytes(board / "defects" / ("result" + std::to_string(i + 1) + ".bin"), devkit::panelRecordBytes(panel[i]));
    }
}

template <class Run>
void writeLearn(const fs::path& board, const char* stage, const Run& run)
{
    for (std::size_t i = 0; i < run.cameras.size(); ++i) {
        writeBytes(board / "learn" / stage / ("ccd" + std::to_string(run.cameras[i].cameraId) + ".bin"),
                   devkit::learnRecordBytes(run.cameras[i], run.results[i]));
    }
}

void writeRun(const fs::path& root, int count)
{
    for (int k = 1; k <= count; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "board%02d", k);
        const fs::path board = root / name;
        std::vector<ClassifyResult> cameras = devkit::sampleClassifyBoard();
        for (ClassifyResult& camera : cameras) {
            if (k == 3) camera.resultState = 0;
            for (ProductScore& score : camera.productScores) {
                for (float& s : score.scores) s *= 1.0f - 0.03f * static_cast<float>(k % 4);
            }
        }
        for (const ClassifyResult& camera : cameras) {
            writeBytes(board / "classify" / ("camera" + std::to_string(camera.cameraId) + ".bin"),
                       devkit::classifyRecordBytes(camera));
        }
        devkit::PanelShape shape;
        shape.clustersPerUnit = 1 + k % 3;
        shape.panelClusters = 2 + k;
        std::vector<PanelDefectResult> panel = devkit::generatePanel(static_cast<std::uint32_t>(100 + k), shape);
        if (k == 4) {
            // Boxes that cannot be drawn: listed, not drawn, never under the pointer.
            const float inf = std::numeric_limits<float>::infinity();
            panel[0].panelDefects.push_back(devkit::defectIn<DefectRecordA>(21, {inf, 5, 3, 3}));
            panel[0].panelDefects.push_back(
                devkit::defectIn<DefectRecordA>(3, {5, 5, std::numeric_limits<float>::quiet_NaN(), 3}));
        }
        if (k == 8) {
            for (PanelDefectResult& r : panel) r.sourceId = 0;
        }
        writePanel(board, panel);
        if (k == 5) {
            std::vector<std::uint8_t> bytes = devkit::panelRecordBytes(panel[1]);
            bytes.resize(bytes.size() / 2);
            writeBytes(board / "defects" / "result2.bin", bytes);
        }
        const devkit::LearnRunOptions learn{static_cast<std::uint32_t>(k), 3, "PX-2041", "TOP"};
        writeLearn(board, "stage2", devkit::generateStageTwoRun(learn));
    }
}

void writeLine(const fs::path& root, int count)
{
    for (int k = 1; k <= count; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "board%04d", k);
        const fs::path board = root / name;
        for (const ClassifyResult& camera : devkit::sampleClassifyBoard()) {
            writeBytes(board / "classify" / ("camera" + std::to_string(camera.cameraId) + ".bin"),
                       devkit::classifyRecordBytes(camera));
        }
        devkit::PanelShape shape;
        shape.clustersPerUnit = 1;
        shape.panelClusters = 3;
        writePanel(board, devkit::generatePanel(static_cast<std::uint32_t>(5000 + k), shape));
    }
}

void writeBig(const fs::path& root, int count)
{
    devkit::PanelShape shape;
    shape.results = 1;
    shape.unitCountA = 0;
    shape.unitCountB = 0;
    shape.unitCountC = 0;
    shape.clustersPerUnit = 0;
    shape.panelClusters = count;
    // About one cluster per 40 x 40 cell, so that clusters seldom meet.
    shape.panelWidth = 40.0f * 400.0f;
    shape.panelHeight = 40.0f * static_cast<float>(count / 400 + 1);
    writePanel(root, devkit::generatePanel(7, shape));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: report_boards run|line|big DIR COUNT\n";
        return 2;
    }
    try {
        const std::string mode = argv[1];
        const int count = std::stoi(argv[3]);
        if (mode == "run") {
            writeRun(argv[2], count);
        } else if (mode == "line") {
            writeLine(argv[2], count);
        } else if (mode == "big") {
            writeBig(argv[2], count);
        } else {
            std::cerr << "report_boards: unknown mode " << mode << '\n';
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "report_boards: " << e.what() << '\n';
        return 1;
    }
}
