// Defect results: what one inspection result reports about a panel. Defects
// sit in numbered units that several results may carry, and in a panel-level
// list; the record closes with the settings that steer merging. Every defect
// record begins with the public PCBDefectBase, so a pointer to the base
// addresses a whole record of any of the seven kinds.
#ifndef CORVANE_QUERY_DEFECT_RECORDS_H
#define CORVANE_QUERY_DEFECT_RECORDS_H

#include "corvane/collect.h"
#include "foundation/byte_codec.h"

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

// Smallest encodings (76-byte base block, empty lists, the fixed params);
// they bound the list counts a record may claim.
constexpr std::size_t kDefectBaseBytes = 76;
constexpr std::size_t kMinDefectABytes = kDefectBaseBytes + 4 + 4 + 3 * 4;
constexpr std::size_t kMinDefectBBytes = kDefectBaseBytes + 4 + 4 + 5 * 4;
constexpr std::size_t kMinDefectCBytes = kDefectBaseBytes + 4 + 4 + 4 + 5 * 4;
constexpr std::size_t kMinDefectDBytes = kDefectBaseBytes + 4 + 4 + 1 * 4;
constexpr std::size_t kMinDefectEBytes = kDefectBaseBytes + 4 + 8 + 2 * 4;
constexpr std::size_t kMinDefectFBytes = kDefectBaseBytes + 4 + 8;
constexpr std::size_t kMinDefectGBytes = kDefectBaseBytes + 4;

struct DefectGroup {
    std::int32_t code = 0;
    std::int32_t param = 4;
    std::vector<DefectRecordC> defectsC;
    std::vector<DefectRecordB> defectsB;
    // Decoded and kept, never collected.
    std::vector<DefectRecordB> moreDefectsB;
    std::vector<DefectRecordA> defectsA;
};

constexpr std::size_t kMinDefectGroupBytes = 4 + 4 + 4 * 4;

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

constexpr std::size_t kMinUnitABytes = sizeof(UnitHeader) + 3 * 4;
constexpr std::size_t kMinUnitBBytes = sizeof(UnitHeader) + 4;
constexpr std::size_t kMinUnitCBytes = sizeof(UnitHeader) + 4;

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

void decodeDefectBase(ByteReader& reader, PCBDefectBase& defect);
void decodeDefectRecordA(ByteReader& reader, DefectRecordA& defect);
void decodeDefectRecordB(ByteReader& reader, DefectRecordB& defect);
void decodeDefectRecordC(ByteReader& reader, DefectRecordC& defect);
void decodeDefectRecordD(ByteReader& reader, DefectRecordD& defect);
void decodeDefectRecordE(ByteReader& reader, DefectRecordE& defect);
void decodeDefectRecordF(ByteReader& reader, DefectRecordF& defect);
void decodeDefectRecordG(ByteReader& reader, DefectRecordG& defect);
void decodeSeries(ByteReader& reader, Series& series, const char* what);
void decodeDefectGroup(ByteReader& reader, DefectGroup& group);
void decodeUnitHeader(ByteReader& reader, UnitHeader& header);
void decodeDefectUnitA(ByteReader& reader, DefectUnitA& unit);
void decodeDefectUnitB(ByteReader& reader, DefectUnitB& unit);
void decodeDefectUnitC(ByteReader& reader, DefectUnitC& unit);
void decodePriorityList(ByteReader& reader, PriorityList& list);
// Reads one whole defect result; throws std::length_error when the bytes end
// before the record does or a list count is negative or too large.
void decodePanelDefectResult(ByteReader& reader, PanelDefectResult& result);

// The coarse category of a defect type code.
DefectTypeName defectTypeName(std::int32_t type);

}  // namespace corvane

#endif  // CORVANE_QUERY_DEFECT_RECORDS_H
