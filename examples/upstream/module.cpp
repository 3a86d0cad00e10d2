// An upstream inspection module's side: it fills the defect results of one
// panel and the stage-two learn records of two cameras, encodes each into a
// record matrix with the records library, and hands the bytes over (here: as
// record files for upstream_host). C++14, linked with Corvane::records only.
//
//   upstream_module OUT_FOLDER    writes OUT_FOLDER/defects/*.bin and
//                                 OUT_FOLDER/learn/*.bin (both folders must
//                                 exist)
#include <corvane/records.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace records = corvane::records;

namespace {

// A defect of the given kind and type with its box and centre in the
// panel's common frame, and the same in frame 0. The centre is a field of
// its own: nothing derives it from the box.
template <class Defect>
Defect defect(std::int32_t type, float x, float y, float width, float height)
{
    Defect d;
    d.type = type;
    d.rect = cv::Rect2f(x, y, width, height);
    d.center = cv::Point2f(x + width / 2, y + height / 2);
    d.frameId = 0;
    d.frameRect = d.rect;
    d.frameCenter = d.center;
    return d;
}

// The bytes of a record matrix that encode() made: the record, then the
// zeros of the square matrix, which the collectors do not read.
void writeRecord(const std::string& path, const cv::Mat& matrix)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(matrix.data), static_cast<std::streamsize>(matrix.total()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeDefectResult(const std::string& path, const records::PanelDefectResult& result)
{
    std::vector<records::Issue> dropped;
    const cv::Mat matrix = records::encode(result, &dropped);
    for (const records::Issue& issue : dropped) {
        std::printf("module: %s: the querier leaves out %s\n", path.c_str(), issue.message().c_str());
    }
    writeRecord(path, matrix);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: upstream_module OUT_FOLDER (with defects/ and learn/ in it)\n");
        return 2;
    }
    const std::string out = argv[1];
    try {
        // Two results of one panel with two A unit slots. Result 1 reports
        // unit 0: two overlapping defects of type 3 (merged into one) and a
        // panel-level scratch of type 38.
        records::PanelDefectResult first;
        first.sourceId = 1;
        first.unitCountA = 2;
        records::DefectUnitA unit0;
        unit0.header.index = 0;
        unit0.header.present = 1;
        records::DefectGroup group;
        group.defectsB = {defect<records::DefectRecordB>(3, 10, 10, 20, 20),
                          defect<records::DefectRecordB>(3, 25, 25, 10, 10)};
        unit0.groups = {group};
        first.unitsA = {unit0};
        first.panelDefects = {defect<records::DefectRecordA>(38, 100, 5, 30, 2)};
        first.mergeSettings.mergeDistance = 4.0;
        writeDefectResult(out + "/defects/result1.bin", first);

        // Result 2 reports unit 1, and carries unit 0 too but does not mark
        // it present: its defect is left out, and encode() says so.
        records::PanelDefectResult second;
        second.sourceId = 2;
        second.unitCountA = 2;
        records::DefectUnitA unit1;
        unit1.header.index = 1;
        unit1.header.present = 1;
        unit1.defectsD = {defect<records::DefectRecordD>(15, 200, 40, 6, 6)};
        records::DefectUnitA absent;
        absent.header.index = 0;
        absent.defectsD = {defect<records::DefectRecordD>(15, 12, 12, 4, 4)};
        second.unitsA = {unit1, absent};
        writeDefectResult(out + "/defects/result2.bin", second);

        // Stage two of two cameras of board PX-2041/TOP; camera 1 (state 2)
        // is the reference whose findings camera 2 takes.
        for (int id = 1; id <= 2; ++id) {
            records::CameraInfo camera;
            camera.cameraId = id;
            camera.folderName = "PX-2041";
            camera.subFolderName = "TOP";
            records::StageTwoResult stage;
            stage.firstGroup.firstCameraId = 1;
            stage.firstGroup.cameraIds = {1, 2};
            stage.state = id == 1 ? 2 : 0;
            stage.etchSize.valid = true;
            stage.etchSize.global = 1.5f;
            stage.conductorHist1D = cv::Mat(256, 1, CV_32FC1, cv::Scalar(0.0f));
            stage.laminateHist1D = cv::Mat(256, 1, CV_32FC1, cv::Scalar(0.0f));
            stage.conductorHist1D.at<float>(170) = 1000.0f * static_cast<float>(id);
            stage.laminateHist1D.at<float>(60) = 800.0f;
            writeRecord(out + "/learn/ccd" + std::to_string(id) + ".bin", records::encode(camera, stage));
        }
        std::printf("module: 2 defect results and 2 learn records written to %s\n", out.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "module: %s\n", e.what());
        return 1;
    }
}
