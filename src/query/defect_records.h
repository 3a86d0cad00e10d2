// Defect results: what one inspection result reports about a panel. Defects
// sit in numbered units that several results may carry, and in a panel-level
// list; the record closes with the settings that steer merging. Every defect
// record begins with the public PCBDefectBase, so a pointer to the base
// addresses a whole record of any of the seven kinds.
#ifndef CORVANE_QUERY_DEFECT_RECORDS_H
#define CORVANE_QUERY_DEFECT_RECORDS_H

#include "corvane/collect.h"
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

// The fixed 256-byte block that opens every unit, read as its memory image.
struct UnitHeader {
    std::int32_t index = -1;
    // One byte; 0 is clear, any other value set. Kept as a byte so that
    // values other than 0 and 1 stay well defined; read it with isPresent().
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
static_assert(offsetof(UnitHeader, present) == 4 && offsetof(UnitHeader, code) == 8 &&
                  offsetof(UnitHeader, payload) == 12 && offsetof(UnitHeader, transforms) == 80 &&
                  offsetof(UnitHeader, trailer) == 224,
              "UnitHeader fields sit at their block offsets");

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

PriorityList defaultPriorityList();

struct DefectMergeSettings {
    double mergeDistance = 0.0;
    // 1: overlap and distance merge; 2: also priority suppression; any other
    // value: overlap merge only.
    std::int32_t mergeType = 2;
    PriorityList priorityList = defaultPriorityList();
};

struct PanelDefectResult {
    // 0: the record carries no result.
    std::int32_t sourceId = 0;
    std::uint64_t unitCountA = 0;
    std::vector<DefectUnitA> unitsA;
    std::uint64_t unitCountB = 0;
    std::vector<DefectUnitB> unitsB;
    std::uint64_t unitCountC = 0;
    std::vector<DefectUnitC> unitsC;
    // Defects that belong to no unit.
    std::vector<DefectRecordA> panelDefects;
    double resultValue = 0.0;
    DefectMergeSettings mergeSettings;
};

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

// Reads one whole defect result; throws DecodeError when the bytes end
// before the record does or a list count is negative or too large.
inline void decodePanelDefectResult(ByteReader& reader, PanelDefectResult& result) { decodeRecord(reader, result); }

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
