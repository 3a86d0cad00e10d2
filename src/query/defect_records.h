// Defect results: what one inspection result reports about a panel. Defects
// sit in numbered units that several results may carry, and in a panel-level
// list; the record closes with the settings that steer merging. Every defect
// record begins with the public PCBDefectBase, so a pointer to the base
// addresses a whole record of any of the seven kinds.
#ifndef CORVANE_QUERY_DEFECT_RECORDS_H
#define CORVANE_QUERY_DEFECT_RECORDS_H

#include "corvane/collect.h"
#include "corvane/records.h"
#include "foundation/byte_codec.h"
#include "foundation/record_fields.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane {

// The base block is encoded as its eleven fields back to back; the struct
// holds them at the same offsets, with no padding.
static_assert(sizeof(PCBDefectBase) == 76, "PCBDefectBase is the 76-byte base block");
static_assert(offsetof(PCBDefectBase, type) == 8 && offsetof(PCBDefectBase, center) == 12 &&
                  offsetof(PCBDefectBase, rect) == 20 && offsetof(PCBDefectBase, frameId) == 36 &&
                  offsetof(PCBDefectBase, frameCenter) == 40 && offsetof(PCBDefectBase, frameRect) == 48 &&
                  offsetof(PCBDefectBase, attr2) == 64 && offsetof(PCBDefectBase, attr4) == 72,
              "PCBDefectBase fields sit at their block offsets");

// Defect type codes 0 to 42 are collected, one bucket each.
constexpr std::int32_t kDefectTypeCount = 43;

// The records are the public ones of corvane/records.h.
using records::DefectGroup;
using records::DefectMergeSettings;
using records::DefectRecordA;
using records::DefectRecordB;
using records::DefectRecordC;
using records::DefectRecordD;
using records::DefectRecordE;
using records::DefectRecordF;
using records::DefectRecordG;
using records::DefectUnitA;
using records::DefectUnitB;
using records::DefectUnitC;
using records::defaultPriorityList;
using records::PanelDefectResult;
using records::PriorityList;
using records::Series;
using records::UnitHeader;

static_assert(offsetof(UnitHeader, present) == 4 && offsetof(UnitHeader, code) == 8 &&
                  offsetof(UnitHeader, payload) == 12 && offsetof(UnitHeader, transforms) == 80 &&
                  offsetof(UnitHeader, trailer) == 224,
              "UnitHeader fields sit at their block offsets");

// Descriptions of the public records, in their namespace, where every
// archive finds them by argument-dependent lookup.
namespace records {

// Record descriptions, in encoded order.

// Records A, B and D: the base block, two value lists, the params.
template <class A, class Defect>
void valuesAndParams(A& a, Defect& d)
{
    a.flat(static_cast<PCBDefectBase&>(d));
    a.numbers(d.values, "values");
    a.numbers(d.values2, "values2");
    a.fixed(d.params, "params");
}

template <class A>
void fields(A& a, DefectRecordA& d)
{
    valuesAndParams(a, d);
}

template <class A>
void fields(A& a, DefectRecordB& d)
{
    valuesAndParams(a, d);
}

template <class A>
void fields(A& a, DefectRecordC& d)
{
    a.flat(static_cast<PCBDefectBase&>(d));
    a.numbers(d.values, "values");
    a.numberLists(d.series, "series");
    a.numbers(d.values2, "values2");
    a.fixed(d.params, "params");
}

template <class A>
void fields(A& a, DefectRecordD& d)
{
    valuesAndParams(a, d);
}

template <class A>
void fields(A& a, DefectRecordE& d)
{
    a.flat(static_cast<PCBDefectBase&>(d));
    a.numberLists(d.series, "series");
    a.f64(d.value, "value");
    a.fixed(d.params, "params");
}

template <class A>
void fields(A& a, DefectRecordF& d)
{
    a.flat(static_cast<PCBDefectBase&>(d));
    a.numbers(d.values, "values");
    a.i64(d.value, "value");
}

template <class A>
void fields(A& a, DefectRecordG& d)
{
    a.flat(static_cast<PCBDefectBase&>(d));
    a.numberLists(d.series, "series");
}

template <class A>
void fields(A& a, DefectGroup& g)
{
    a.i32(g.code, "code");
    a.i32(g.param, "param");
    a.list(g.defectsC, "defectsC");
    a.list(g.defectsB, "defectsB");
    a.list(g.moreDefectsB, "moreDefectsB");
    a.list(g.defectsA, "defectsA");
}

template <class A>
void fields(A& a, UnitHeader& h)
{
    a.i32(h.index, "index");
    a.presence(h.present, "present");
    a.padding(h.padding1);
    a.i32(h.code, "code");
    a.bytes(h.payload, sizeof h.payload, "payload");
    a.padding(h.padding2);
    a.template smallMatrices<3, 2, 3>(&h.transforms[0][0], "transforms");
    a.bytes(h.trailer, sizeof h.trailer, "trailer");
}

template <class A>
void fields(A& a, DefectUnitA& u)
{
    a.block(u.header, "header");
    a.list(u.groups, "groups");
    a.list(u.defectsE, "defectsE");
    a.list(u.defectsD, "defectsD");
}

template <class A>
void fields(A& a, DefectUnitB& u)
{
    a.block(u.header, "header");
    a.list(u.defectsF, "defectsF");
}

template <class A>
void fields(A& a, DefectUnitC& u)
{
    a.block(u.header, "header");
    a.list(u.defectsG, "defectsG");
}

template <class A>
void fields(A& a, DefectMergeSettings& m)
{
    a.f64(m.mergeDistance, "mergeDistance");
    a.i32(m.mergeType, "mergeType");
    a.numberLists(m.priorityList, "priorityList");
}

template <class A>
void fields(A& a, PanelDefectResult& r)
{
    a.i32(r.sourceId, "sourceId");
    a.u64(r.unitCountA, "unitCountA");
    a.list(r.unitsA, "unitsA");
    a.u64(r.unitCountB, "unitCountB");
    a.list(r.unitsB, "unitsB");
    a.u64(r.unitCountC, "unitCountC");
    a.list(r.unitsC, "unitsC");
    a.list(r.panelDefects, "panelDefects");
    a.f64(r.resultValue, "resultValue");
    a.record(r.mergeSettings, "mergeSettings");
}

}  // namespace records

// Reads one whole defect result; throws DecodeError when the bytes end
// before the record does or a list count is negative or too large.
inline void decodePanelDefectResult(ByteReader& reader, PanelDefectResult& result) { decodeRecord(reader, result); }

// The same for collecting: the value lists and series of the defect records
// (all of them elements of lists), which collection and merging never read,
// are checked as above and left empty; the result's own lists (the merge
// settings' priority lists) are kept.
inline void decodeResultToCollect(ByteReader& reader, PanelDefectResult& result)
{
    decodeRecord(reader, result, NumberLists::SkippedInElements);
}

// The coarse category of a defect type code.
DefectTypeName defectTypeName(std::int32_t type);

}  // namespace corvane

// The eleven fields of the 76-byte base block.
template <class A>
void fields(A& a, PCBDefectBase& d)
{
    a.i32(d.id, "id");
    a.i32(d.attr1, "attr1");
    a.i32(d.type, "type");
    a.object(d.center, "center");
    a.object(d.rect, "rect");
    a.i32(d.frameId, "frameId");
    a.object(d.frameCenter, "frameCenter");
    a.object(d.frameRect, "frameRect");
    a.i32(d.attr2, "attr2");
    a.i32(d.attr3, "attr3");
    a.i32(d.attr4, "attr4");
}

#endif  // CORVANE_QUERY_DEFECT_RECORDS_H
