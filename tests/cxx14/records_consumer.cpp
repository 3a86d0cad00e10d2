// An upstream module's use of the records library, compiled as C++14 and
// linked with the records library alone: no collector, no logging library.
// Exits 0 when every step gives what it should.
#include <corvane/records.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace records = corvane::records;

namespace {

// Counted by expect and turned into the exit code at the end of main, so one failed step does not
// hide the results of later ones.
int failures = 0;

void expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "records_cxx14: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main()
{
    records::PanelDefectResult result;
    result.sourceId = 7;
    result.unitCountB = 2;
    records::DefectUnitB unit;
    unit.header.index = 1;
    // Encoding reports a unit whose flag is 0, as a later step shows, so the first encode needs
    // this set to come out without issues.
    unit.header.present = 1;
    records::DefectRecordF defect;
    defect.type = 12;
    defect.rect = cv::Rect2f(10.0f, 20.0f, 4.0f, 2.0f);
    defect.center = cv::Point2f(12.0f, 21.0f);
    unit.defectsF.push_back(defect);
    result.unitsB.push_back(unit);
    std::vector<records::Issue> dropped;
    const cv::Mat matrix = records::encode(result, &dropped);
    expect(dropped.empty(), "a collectable result has issues");
    expect(matrix.type() == CV_8UC1 && matrix.rows == matrix.cols, "encode gives a square record matrix");
    const records::PanelDefectResult back = records::decodePanelDefectResult(matrix);
    expect(back.sourceId == 7 && back.unitsB.size() == 1 && back.unitsB[0].defectsF.size() == 1 &&
               back.unitsB[0].defectsF[0].type == 12 && back.unitsB[0].defectsF[0].rect.width == 4.0f,
           "decode gives the result back");

    result.unitsB[0].header.present = 0;
    records::encode(result, &dropped);
    expect(dropped.size() == 1 && dropped[0].field == "unitsB[0].header.present", "an absent unit is named");

    // One above 2^20, that is 1048577. unitsA is still empty, so the refusal comes from the count
    // field itself and not from the list.
    result.unitCountA = (std::uint64_t{1} << 20) + 1;
    try {
        records::encode(result);
        expect(false, "a unit count over the limit was encoded");
    } catch (const records::EncodeError& e) {
        expect(e.field() == "unitCountA", "the refusal names unitCountA");
    }

    records::CameraInfo camera;
    camera.cameraId = 3;
    camera.folderName = "PX-2041";
    camera.subFolderName = "TOP";
    records::StageTwoResult stage;
    stage.conductorHist1D = cv::Mat(256, 1, CV_32FC1, cv::Scalar(1.0f));
    stage.regisistorResult.keys.resize(2);
    const records::LearnRecord learn = records::decodeLearnRecord(records::encode(camera, stage));
    expect(learn.stage == records::kStageTwo && learn.camera.folderName == "PX-2041" &&
               learn.stageTwo.conductorHist1D.rows == 256 && learn.stageTwo.regisistorResult.keys.size() == 2,
           "a stage-two record comes back");

    // reshape lays the square matrix out as one row, so that colRange can cut by bytes; the first
    // 30 are kept. cut shares the encoded buffer and holds a reference to it, which keeps the data
    // alive after the temporary matrix is gone.
    const cv::Mat cut = records::encode(camera, stage).reshape(1, 1).colRange(0, 30);
    try {
        records::decodeLearnRecord(cut);
        expect(false, "a cut record decoded");
    } catch (const records::DecodeError& e) {
        expect(e.field() == "subFolderName" && e.offset() == 23, "the decode error names field and offset");
    } catch (const std::length_error&) {
        // The DecodeError handler stands first and takes its own type, so only some other
        // length_error gets here.
        expect(false, "the decode error is not a DecodeError");
    }
    if (failures == 0) std::printf("records_cxx14: the records library works from C++14 without the collectors\n");
    // Folded to 0 or 1 because the system may keep only the low byte of an exit status: a raw
    // count of 256 would read as success.
    return failures == 0 ? 0 : 1;
}
