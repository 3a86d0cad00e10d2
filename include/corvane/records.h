// Corvane records: the records that upstream inspection modules hand to the
// collectors of libcorvane, and their encoding into record matrices.
//
// An upstream module fills a record (a classification record, a defect
// result, a learn record), encodes it with encode() into a cv::Mat and hands
// that matrix to the host, which passes the matrices of a board to
// PCBClassifyCollector, PCBPanelResultQuerier or PCBLearnCollector
// (corvane/collect.h). decode*() reads a record matrix back; check() says
// what the collectors would refuse or leave out of a record.
//
// Link Corvane::records (a static library; it needs OpenCV core and nothing
// of the collectors). C++14. docs/RECORDS.md gives the byte layout of every
// record.
#ifndef CORVANE_RECORDS_H
#define CORVANE_RECORDS_H

#include "corvane/collect.h"
#include "corvane/record_errors.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {
namespace records {

// ---------------------------------------------------------------------------
// Classification: one record per camera, for PCBClassifyCollector.

// One product as scored by one camera, as the board lies and rotated. A
// product is the pair of both names, compared byte for byte.
struct ProductScore {
    std::string productName;
    std::string productSubName;
    std::vector<float> scores;         // as the board lies; may be empty
    std::vector<float> rotatedScores;  // with the board rotated; may be empty
};

// The classification record of one camera. Only records whose resultState
// is 1 take part in the classification; the others are decoded and ignored.
// The encoding holds one byte after cameraId that readers skip (written 0).
struct ClassifyResult {
    std::int32_t cameraId = 0;
    std::int32_t resultState = 0;
    std::string resultText;  // carried, never read
    std::int32_t resultParam1 = 0;
    std::int32_t resultParam2 = 0;
    std::vector<ProductScore> productScores;
};

// ---------------------------------------------------------------------------
// Defects: one PanelDefectResult per inspection result of a panel, for
// PCBPanelResultQuerier. Every defect record begins with PCBDefectBase
// (corvane/collect.h): id, type code, and the defect's centre and box in the
// frame common to the panel (center is its own field, not derived from
// rect), then its box in frame frameId. Type codes 0 to 42 are collected.

using Series = std::vector<std::vector<double>>;

struct DefectRecordA : PCBDefectBase {
    std::vector<double> values;
    std::vector<double> values2;
    std::array<std::int32_t, 3> params{};
};

struct DefectRecordB : PCBDefectBase {
    std::vector<double> values;
    std::vector<double> values2;
    std::array<std::int32_t, 5> params{};
};

struct DefectRecordC : PCBDefectBase {
    std::vector<double> values;
    Series series;
    std::vector<double> values2;
    std::array<std::int32_t, 5> params{};
};

struct DefectRecordD : PCBDefectBase {
    std::vector<double> values;
    std::vector<double> values2;
    std::array<std::int32_t, 1> params{};
};

struct DefectRecordE : PCBDefectBase {
    Series series;
    double value = 0.0;
    std::array<std::int32_t, 2> params{};
};

struct DefectRecordF : PCBDefectBase {
    std::vector<double> values;
    std::int64_t value = 0;
};

struct DefectRecordG : PCBDefectBase {
    Series series;
    // Working space of the producers; not encoded, empty after decoding.
    std::vector<std::uint64_t> extra;
};

struct DefectGroup {
    std::int32_t code = 0;
    std::int32_t param = 4;
    std::vector<DefectRecordC> defectsC;
    std::vector<DefectRecordB> defectsB;
    // Decoded and kept, never collected.
    std::vector<DefectRecordB> moreDefectsB;
    std::vector<DefectRecordA> defectsA;
};

// The fixed 256-byte block that opens every unit, encoded as its memory
// image. A unit stands for slot index of its kind's panel-wide unit table
// (0 <= index < the result's unit count of that kind); only a unit whose
// present byte is set is taken into the table, and only its defects are
// collected.
struct UnitHeader {
    std::int32_t index = -1;
    // One byte; 0 is clear, any other value set. Read it with isPresent().
    std::uint8_t present = 0;
    std::uint8_t padding1[3] = {};
    std::int32_t code = -1;
    std::uint8_t payload[64] = {};
    std::uint8_t padding2[4] = {};
    // Three 2 x 3 matrices, row by row.
    double transforms[3][6] = {{1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0}};
    std::uint8_t trailer[32] = {};

    bool isPresent() const { return present != 0; }
};

static_assert(sizeof(UnitHeader) == 256, "UnitHeader is the 256-byte block");

struct DefectUnitA {
    UnitHeader header;
    std::vector<DefectGroup> groups;
    std::vector<DefectRecordE> defectsE;
    std::vector<DefectRecordD> defectsD;
};

struct DefectUnitB {
    UnitHeader header;
    std::vector<DefectRecordF> defectsF;
};

struct DefectUnitC {
    UnitHeader header;
    std::vector<DefectRecordG> defectsG;
};

// Type codes in priority order: an earlier inner list takes precedence over
// every later one.
using PriorityList = std::vector<std::vector<std::int32_t>>;

inline PriorityList defaultPriorityList()
{
    // Each inner list assigned in place: a list of lists from braces would
    // copy every inner list once more.
    PriorityList list(7);
    list[0] = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    list[1] = {5, 4, 3, 2, 1};
    list[2] = {15};
    list[3] = {10, 11, 12, 13, 14};
    list[4] = {6, 7, 8, 9};
    list[5] = {16, 17, 18};
    list[6] = {19};
    return list;
}

// How the querier merges the defects of a panel; it takes the settings of
// the kept result with the lowest sourceId.
struct DefectMergeSettings {
    double mergeDistance = 0.0;
    // 1: overlap and distance merge; 2: also priority suppression; any other
    // value: overlap merge only.
    std::int32_t mergeType = 2;
    PriorityList priorityList = defaultPriorityList();
};

// What one inspection result reports about a panel.
struct PanelDefectResult {
    // The result's key; 0 means the record carries no result, and the
    // querier drops it. Kept results are ordered by ascending sourceId.
    std::int32_t sourceId = 0;
    // Unit slots of each kind for the whole panel, at most 2^20; every kept
    // result of a panel must carry the same three counts.
    std::uint64_t unitCountA = 0;
    std::vector<DefectUnitA> unitsA;
    std::uint64_t unitCountB = 0;
    std::vector<DefectUnitB> unitsB;
    std::uint64_t unitCountC = 0;
    std::vector<DefectUnitC> unitsC;
    // Defects that belong to no unit.
    std::vector<DefectRecordA> panelDefects;
    double resultValue = 0.0;  // carried, not consulted
    DefectMergeSettings mergeSettings;
};

// ---------------------------------------------------------------------------
// Learning: one record per camera and stage, for PCBLearnCollector. All
// records given to one collector must be of one stage.

// Stage values of a learn record; any other value names no stage.
constexpr std::uint32_t kStageOne = 1;
constexpr std::uint32_t kStageTwo = 2;
constexpr std::uint32_t kStageThree = 3;

// The camera that produced a record and the board folders it learns for
// (the learn folder is root/Learn/folderName/subFolderName).
struct CameraInfo {
    std::int32_t cameraId = 0;
    std::string folderName;
    std::string subFolderName;
    std::string extraName;  // carried, never read
};

// One group of cameras: its first camera and its members.
struct CameraGroup {
    std::int32_t groupParam = 0;
    std::int32_t firstCameraId = 0;
    std::vector<std::int32_t> cameraIds;
    std::int32_t groupDefault = 1;  // not encoded
};

// The part every stage result begins with.
struct LearnStageBase {
    bool flag = false;
    std::string name;
    std::string subName;
    CameraGroup firstGroup;
    CameraGroup secondGroup;
    std::int32_t state = 0;
};

struct StageOneResult : LearnStageBase {
    std::int32_t imageWidth = 0;
    std::int32_t cameraCenter = 0;
    double offsetScale = 0.0;
    double cameraOffset = 0.0;
    cv::Point2f matchRef{0.0f, 0.0f};
    cv::Point2f matchOnline{0.0f, 0.0f};
};

struct EtchSize {
    bool valid = false;
    float global = 0.0f;
    float local = 0.0f;
    float etchUnit = 0.0f;
};

// Colour modes of stage two.
constexpr std::int32_t kColorModeRedGreen = 0;
constexpr std::int32_t kColorModeC3GrayBias = 1;
constexpr std::int32_t kColorModeC1GrayBias = 2;

struct ColorWeight {
    float red = 1.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float bias = 0.0f;
    float scale = 1.0f;
};

struct GrayWeight {
    float gray = 1.0f;
    float bias = 0.0f;
};

struct BinarizationParams {
    double extraValue0 = 20.0;
    double extraValue1 = 15.0;
    double absoluteLowThresh = 80.0;
    double absoluteHighThresh = 120.0;
    double laminateLowGrayLevel = 25.0;
    double laminateHighGrayLevel = 90.0;
    double conductorGrayLevel = 150.0;
    double extraValue2 = 50.0;
    std::int32_t extraInt0 = 256;
    std::int32_t extraInt1 = 16;
    std::int32_t extraInt2 = 5;
    std::int32_t extraInt3 = 5;
};

struct OnlinePanelParams {
    double laminateThresh = 65.0;
    double conductorThresh = 180.0;
};

// Grey-level statistics of the histograms; the encoded block is the memory
// image of this structure, padding after the lone int32 fields included.
struct HistStats {
    std::int32_t conductorGL = 0;
    double conductorAreaPCT = 0.0;
    std::int32_t lowLaminateGL = 0;
    double lowLaminateAreaPCT = 0.0;
    std::int32_t lowLaminateLowerGL = 0;
    std::int32_t highLaminateGL = 0;
    double highLaminateAreaPCT = 0.0;
    std::int32_t highLaminateUpperGL = 0;
};

struct RegistrationKey {
    std::int32_t id = 0;
    cv::Point2f onlinePoint{0.0f, 0.0f};
    cv::Point2f refPoint{0.0f, 0.0f};
};

struct RegistrationResult {
    bool valid = false;
    std::vector<RegistrationKey> keys;
};

struct StageTwoResult : LearnStageBase {
    EtchSize etchSize;
    std::int32_t colorMode = 0;
    ColorWeight colorWeight;
    GrayWeight grayWeight;
    float binarizateThresh = 0.0f;
    BinarizationParams Binarization;
    OnlinePanelParams OnlinePanelInfo;
    // The conductor and laminate histograms (any OpenCV type of at most two
    // dimensions; the learn folder gets them as images).
    cv::Mat conductorHist1D;
    cv::Mat laminateHist1D;
    HistStats histStats;
    std::array<double, 3> condutorRGB{};
    std::array<double, 3> laminateRGB{};
    RegistrationResult regisistorResult;
};

struct ImageSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct BoardCorner {
    bool valid = false;
    cv::Point2f tablePoint{0.0f, 0.0f};
    std::array<double, 6> tableToImage{};  // 2x3, row by row
};

struct RefCorner {
    bool valid = false;
    cv::Point point{0, 0};
};

struct StageThreeResult : LearnStageBase {
    cv::Point refOffset{0, 0};
    cv::Point refOffsetRotated{0, 0};
    float thinLength = 0.0f;
    float drillThickness = 0.0f;
    ImageSize imageSize;
    BoardCorner boardCorner;
    RefCorner refCorner;
};

// One whole learn record: the stage value, the camera, and the body of the
// stage the value names (the other two bodies are not encoded). A record of
// any other stage value ends after the camera.
struct LearnRecord {
    std::uint32_t stage = 0;
    CameraInfo camera;
    StageOneResult stageOne;
    StageTwoResult stageTwo;
    StageThreeResult stageThree;
};

// ---------------------------------------------------------------------------
// What the collectors would do with a record.

// One part of a record that a collector refuses or leaves out.
struct Issue {
    // True: the collector refuses the whole record (its constructor throws),
    // and encode() throws EncodeError. False: the collector takes the record
    // but leaves this part out (a result, a unit, a defect, a camera).
    bool refused = false;
    // The field's path, as the tool's JSON form names it:
    // "unitsA[0].header.present", "panelDefects[3].type".
    std::string field;
    // The collector's rule, in the words the tool uses for it: "result
    // without a source", "unit not marked present", "type code outside 0 to
    // 42", ...
    std::string reason;
    // The value and what it costs: "present is 0; its 2 defects are not
    // collected".
    std::string detail;
    // The defect records the querier leaves out for it (defect results; 0
    // for the other kinds and for a refusal).
    std::size_t defects = 0;

    // "FIELD: REASON (DETAIL)".
    std::string message() const { return field + ": " + reason + (detail.empty() ? "" : " (" + detail + ")"); }
};

// Every part of the record that its collector would refuse or leave out, in
// record order; empty when the collector takes all of it. Rules that concern
// several records (equal unit counts across the results of a panel, one
// stage across the records of a learn run) are not checked here.
std::vector<Issue> check(const ClassifyResult& record);
std::vector<Issue> check(const PanelDefectResult& record);
std::vector<Issue> check(const LearnRecord& record);

// ---------------------------------------------------------------------------
// Encoding and decoding.
//
// encode() returns a new square CV_8UC1 record matrix (side ceil(sqrt(n))
// for a record of n bytes) holding the record in its first n bytes, the rest
// zero, as the library hands out its own records. It throws EncodeError,
// naming the field, for a record its collector would refuse (the refused
// Issues of check()) and for what the encoding cannot hold (a list of more
// than 2^31 - 1 elements, a matrix of more than two dimensions); when
// dropped is given, the parts the collector would leave out are appended to
// it (the other Issues of check()). The record is written as it is: nothing
// is corrected or filled in.
//
// decode*() reads the record from the first byte of a record matrix (its
// total() * elemSize() bytes, rows in order, whatever its type; a view is
// read in its own bytes), exactly as the collectors do, and ignores the
// bytes after it. Throws DecodeError (a std::length_error) naming the field
// and the byte where the record broke.
//
// encodedSize() is the record's length in bytes.

std::size_t encodedSize(const ClassifyResult& record);
cv::Mat encode(const ClassifyResult& record, std::vector<Issue>* dropped = nullptr);
ClassifyResult decodeClassifyResult(const cv::Mat& matrix);

std::size_t encodedSize(const PanelDefectResult& record);
cv::Mat encode(const PanelDefectResult& record, std::vector<Issue>* dropped = nullptr);
PanelDefectResult decodePanelDefectResult(const cv::Mat& matrix);

std::size_t encodedSize(const LearnRecord& record);
cv::Mat encode(const LearnRecord& record, std::vector<Issue>* dropped = nullptr);
// The learn record of one camera's stage result: stage 1, 2 or 3 and the body.
cv::Mat encode(const CameraInfo& camera, const StageOneResult& result);
cv::Mat encode(const CameraInfo& camera, const StageTwoResult& result);
cv::Mat encode(const CameraInfo& camera, const StageThreeResult& result);
LearnRecord decodeLearnRecord(const cv::Mat& matrix);

// The classification answer, as PCBClassifyCollector::getSerialiedPCBImageInfo
// encodes it.
std::size_t encodedSize(const PCBImageInfo& info);
cv::Mat encode(const PCBImageInfo& info);
PCBImageInfo decodePCBImageInfo(const cv::Mat& matrix);

}  // namespace records
}  // namespace corvane

#endif  // CORVANE_RECORDS_H
