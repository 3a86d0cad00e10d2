// Learn stage records: what every camera reports in each of the three
// learning stages of a new board, and the decoding of those records.
#ifndef CORVANE_LEARN_LEARN_RECORDS_H
#define CORVANE_LEARN_LEARN_RECORDS_H

#include "corvane/records.h"
#include "foundation/byte_codec.h"
#include "foundation/record_fields.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// The records are the public ones of corvane/records.h.
using records::BinarizationParams;
using records::BoardCorner;
using records::CameraGroup;
using records::CameraInfo;
using records::ColorWeight;
using records::EtchSize;
using records::GrayWeight;
using records::HistStats;
using records::ImageSize;
using records::kColorModeC1GrayBias;
using records::kColorModeC3GrayBias;
using records::kColorModeRedGreen;
using records::kStageOne;
using records::kStageThree;
using records::kStageTwo;
using records::LearnRecord;
using records::LearnStageBase;
using records::OnlinePanelParams;
using records::RefCorner;
using records::RegistrationKey;
using records::RegistrationResult;
using records::StageOneResult;
using records::StageThreeResult;
using records::StageTwoResult;

// A record of a stage value other than 1, 2 or 3 names no stage; a
// collector given one collects no stage. In the words the tool shows:
constexpr const char* kRuleNoStage = "record of no stage";

// State codes of LearnStageBase::state that the collection acts on.
// The state a stage-one reference without a positive state is given.
constexpr std::int32_t kStateNoReference = -8;
// The state of a stage-two result whose findings the other cameras take.
constexpr std::int32_t kStateReference = 2;

// Encoded sizes of the blocks copied in one piece.
constexpr std::size_t kHistStatsBytes = 56;
constexpr std::size_t kRegistrationKeyBytes = 20;

// Descriptions of the public records, in their namespace, where every
// archive finds them by argument-dependent lookup.
namespace records {

// Record descriptions, in encoded order.
template <class A>
void fields(A& a, CameraInfo& c)
{
    a.i32(c.cameraId, "cameraId");
    a.text(c.folderName, "folderName");
    a.text(c.subFolderName, "subFolderName");
    a.text(c.extraName, "extraName");
}

template <class A>
void fields(A& a, CameraGroup& g)
{
    a.i32(g.groupParam, "groupParam");
    a.i32(g.firstCameraId, "firstCameraId");
    a.numbers(g.cameraIds, "cameraIds");
}

template <class A>
void fields(A& a, LearnStageBase& b)
{
    a.flag(b.flag, "flag");
    a.text(b.name, "name");
    a.text(b.subName, "subName");
    a.record(b.firstGroup, "firstGroup");
    a.record(b.secondGroup, "secondGroup");
    a.i32(b.state, "state");
}

template <class A>
void fields(A& a, StageOneResult& r)
{
    fields(a, static_cast<LearnStageBase&>(r));
    a.i32(r.imageWidth, "imageWidth");
    a.i32(r.cameraCenter, "cameraCenter");
    a.f64(r.offsetScale, "offsetScale");
    a.f64(r.cameraOffset, "cameraOffset");
    a.block(r.matchRef, "matchRef");
    a.block(r.matchOnline, "matchOnline");
}

// Blocks that hold a flag are objects read field by field: a flag byte other
// than 0 or 1 must become true, which a memory copy into a bool would not do.
template <class A>
void fields(A& a, EtchSize& e)
{
    a.flag(e.valid, "valid");
    a.padding(3);
    a.f32(e.global, "global");
    a.f32(e.local, "local");
    a.f32(e.etchUnit, "etchUnit");
}

template <class A>
void fields(A& a, ColorWeight& c)
{
    a.f32(c.red, "red");
    a.f32(c.green, "green");
    a.f32(c.blue, "blue");
    a.f32(c.bias, "bias");
    a.f32(c.scale, "scale");
}

template <class A>
void fields(A& a, GrayWeight& g)
{
    a.f32(g.gray, "gray");
    a.f32(g.bias, "bias");
}

template <class A>
void fields(A& a, BinarizationParams& b)
{
    a.f64(b.extraValue0, "extraValue0");
    a.f64(b.extraValue1, "extraValue1");
    a.f64(b.absoluteLowThresh, "absoluteLowThresh");
    a.f64(b.absoluteHighThresh, "absoluteHighThresh");
    a.f64(b.laminateLowGrayLevel, "laminateLowGrayLevel");
    a.f64(b.laminateHighGrayLevel, "laminateHighGrayLevel");
    a.f64(b.conductorGrayLevel, "conductorGrayLevel");
    a.f64(b.extraValue2, "extraValue2");
    a.i32(b.extraInt0, "extraInt0");
    a.i32(b.extraInt1, "extraInt1");
    a.i32(b.extraInt2, "extraInt2");
    a.i32(b.extraInt3, "extraInt3");
}

template <class A>
void fields(A& a, OnlinePanelParams& o)
{
    a.f64(o.laminateThresh, "laminateThresh");
    a.f64(o.conductorThresh, "conductorThresh");
}

template <class A>
void fields(A& a, HistStats& s)
{
    a.i32(s.conductorGL, "conductorGL");
    a.padding(4);
    a.f64(s.conductorAreaPCT, "conductorAreaPCT");
    a.i32(s.lowLaminateGL, "lowLaminateGL");
    a.padding(4);
    a.f64(s.lowLaminateAreaPCT, "lowLaminateAreaPCT");
    a.i32(s.lowLaminateLowerGL, "lowLaminateLowerGL");
    a.i32(s.highLaminateGL, "highLaminateGL");
    a.f64(s.highLaminateAreaPCT, "highLaminateAreaPCT");
    a.i32(s.highLaminateUpperGL, "highLaminateUpperGL");
    a.padding(4);
}

template <class A>
void fields(A& a, RegistrationKey& k)
{
    a.i32(k.id, "id");
    a.block(k.onlinePoint, "onlinePoint");
    a.block(k.refPoint, "refPoint");
}

template <class A>
void fields(A& a, RegistrationResult& r)
{
    a.flag(r.valid, "valid");
    a.blocks(r.keys, "keys");
}

template <class A>
void fields(A& a, StageTwoResult& r)
{
    fields(a, static_cast<LearnStageBase&>(r));
    a.object(r.etchSize, "etchSize");
    a.i32(r.colorMode, "colorMode");
    a.block(r.colorWeight, "colorWeight");
    a.block(r.grayWeight, "grayWeight");
    a.f32(r.binarizateThresh, "binarizateThresh");
    a.block(r.Binarization, "Binarization");
    a.block(r.OnlinePanelInfo, "OnlinePanelInfo");
    a.matrix(r.conductorHist1D, "conductorHist1D");
    a.matrix(r.laminateHist1D, "laminateHist1D");
    a.block(r.histStats, "histStats");
    a.fixed(r.condutorRGB, "condutorRGB");
    a.fixed(r.laminateRGB, "laminateRGB");
    a.object(r.regisistorResult, "regisistorResult");
}

template <class A>
void fields(A& a, ImageSize& s)
{
    a.i32(s.width, "width");
    a.i32(s.height, "height");
}

template <class A>
void fields(A& a, BoardCorner& c)
{
    a.flag(c.valid, "valid");
    a.padding(3);
    a.block(c.tablePoint, "tablePoint");
    a.padding(4);
    a.template smallMatrix<2, 3>(c.tableToImage.data(), "tableToImage");
}

template <class A>
void fields(A& a, RefCorner& c)
{
    a.flag(c.valid, "valid");
    a.padding(3);
    a.block(c.point, "point");
}

template <class A>
void fields(A& a, StageThreeResult& r)
{
    fields(a, static_cast<LearnStageBase&>(r));
    a.block(r.refOffset, "refOffset");
    a.block(r.refOffsetRotated, "refOffsetRotated");
    a.f32(r.thinLength, "thinLength");
    a.f32(r.drillThickness, "drillThickness");
    a.block(r.imageSize, "imageSize");
    a.object(r.boardCorner, "boardCorner");
    a.object(r.refCorner, "refCorner");
}

// The stage value, the camera, and the body of the stage the value names; a
// record of any other stage value ends after the camera.
template <class A>
void fields(A& a, LearnRecord& r)
{
    a.u32(r.stage, "stage");
    a.record(r.camera, "camera");
    switch (r.stage) {
    case kStageOne: a.record(r.stageOne, "body"); break;
    case kStageTwo: a.record(r.stageTwo, "body"); break;
    case kStageThree: a.record(r.stageThree, "body"); break;
    default:
        a.none("body", [&r] {
            return "a record of stage " + std::to_string(r.stage) + " has no body (stages 1, 2 and 3 have one)";
        });
        break;
    }
}

}  // namespace records

// Reads a learn record; a stage value other than 1, 2 or 3 ends it after the
// camera. Throws DecodeError on a malformed record.
inline void decodeLearnRecord(ByteReader& reader, LearnRecord& record) { decodeRecord(reader, record); }

}  // namespace corvane

#endif  // CORVANE_LEARN_LEARN_RECORDS_H
