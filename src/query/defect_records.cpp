#include "query/defect_records.h"

#include <cstring>
#include <type_traits>

namespace corvane {

PriorityList defaultPriorityList()
{
    return {{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, {5, 4, 3, 2, 1}, {15}, {10, 11, 12, 13, 14},
            {6, 7, 8, 9},                               {16, 17, 18},    {19}};
}

// The eleven fields of the base block, in stream order.
static void readDefectBaseFields(ByteReader& reader, PCBDefectBase& defect)
{
    reader.readI32(defect.id, "id");
    reader.readI32(defect.attr1, "attr1");
    reader.readI32(defect.type, "type");
    reader.readF32(defect.center.x, "center.x");
    reader.readF32(defect.center.y, "center.y");
    reader.readF32(defect.rect.x, "rect.x");
    reader.readF32(defect.rect.y, "rect.y");
    reader.readF32(defect.rect.width, "rect.width");
    reader.readF32(defect.rect.height, "rect.height");
    reader.readI32(defect.frameId, "frameId");
    reader.readF32(defect.frameCenter.x, "frameCenter.x");
    reader.readF32(defect.frameCenter.y, "frameCenter.y");
    reader.readF32(defect.frameRect.x, "frameRect.x");
    reader.readF32(defect.frameRect.y, "frameRect.y");
    reader.readF32(defect.frameRect.width, "frameRect.width");
    reader.readF32(defect.frameRect.height, "frameRect.height");
    reader.readI32(defect.attr2, "attr2");
    reader.readI32(defect.attr3, "attr3");
    reader.readI32(defect.attr4, "attr4");
}

void decodeDefectBase(ByteReader& reader, PCBDefectBase& defect)
{
    // The block's memory image is its encoding (the offsets are asserted in
    // the header), so a whole block is copied in one piece. A block cut
    // short is read field by field, so that the error names the field.
    static_assert(std::is_trivially_copyable<PCBDefectBase>::value, "the base block is plain numbers");
    if (kHostIsLittleEndian && reader.remaining() >= kDefectBaseBytes) {
        std::memcpy(&defect, reader.take(kDefectBaseBytes, "defect base"), kDefectBaseBytes);
        return;
    }
    readDefectBaseFields(reader, defect);
}

template <std::size_t N>
static void readParams(ByteReader& reader, std::array<std::int32_t, N>& params)
{
    reader.readNumbers(params.data(), N, "params");
}

void decodeSeries(ByteReader& reader, Series& series, const char* what)
{
    decodeList(reader, series, 4, [what](ByteReader& r, std::vector<double>& row) { decodeList(r, row, what); },
               what);
}

void decodeDefectRecordA(ByteReader& reader, DefectRecordA& defect)
{
    decodeDefectBase(reader, defect);
    decodeList(reader, defect.values, "values");
    decodeList(reader, defect.values2, "values2");
    readParams(reader, defect.params);
}

void decodeDefectRecordB(ByteReader& reader, DefectRecordB& defect)
{
    decodeDefectBase(reader, defect);
    decodeList(reader, defect.values, "values");
    decodeList(reader, defect.values2, "values2");
    readParams(reader, defect.params);
}

void decodeDefectRecordC(ByteReader& reader, DefectRecordC& defect)
{
    decodeDefectBase(reader, defect);
    decodeList(reader, defect.values, "values");
    decodeSeries(reader, defect.series, "series");
    decodeList(reader, defect.values2, "values2");
    readParams(reader, defect.params);
}

void decodeDefectRecordD(ByteReader& reader, DefectRecordD& defect)
{
    decodeDefectBase(reader, defect);
    decodeList(reader, defect.values, "values");
    decodeList(reader, defect.values2, "values2");
    readParams(reader, defect.params);
}

void decodeDefectRecordE(ByteReader& reader, DefectRecordE& defect)
{
    decodeDefectBase(reader, defect);
    decodeSeries(reader, defect.series, "series");
    reader.readF64(defect.value, "value");
    readParams(reader, defect.params);
}

void decodeDefectRecordF(ByteReader& reader, DefectRecordF& defect)
{
    decodeDefectBase(reader, defect);
    decodeList(reader, defect.values, "values");
    reader.readI64(defect.value, "value");
}

void decodeDefectRecordG(ByteReader& reader, DefectRecordG& defect)
{
    decodeDefectBase(reader, defect);
    decodeSeries(reader, defect.series, "series");
}

void decodeDefectGroup(ByteReader& reader, DefectGroup& group)
{
    reader.readI32(group.code, "group code");
    reader.readI32(group.param, "group param");
    decodeList(reader, group.defectsC, kMinDefectCBytes, decodeDefectRecordC, "defectsC");
    decodeList(reader, group.defectsB, kMinDefectBBytes, decodeDefectRecordB, "defectsB");
    decodeList(reader, group.moreDefectsB, kMinDefectBBytes, decodeDefectRecordB, "moreDefectsB");
    decodeList(reader, group.defectsA, kMinDefectABytes, decodeDefectRecordA, "defectsA");
}

void decodeUnitHeader(ByteReader& reader, UnitHeader& header) { reader.readBlock(header, "unit header"); }

void decodeDefectUnitA(ByteReader& reader, DefectUnitA& unit)
{
    decodeUnitHeader(reader, unit.header);
    decodeList(reader, unit.groups, kMinDefectGroupBytes, decodeDefectGroup, "groups");
    decodeList(reader, unit.defectsE, kMinDefectEBytes, decodeDefectRecordE, "defectsE");
    decodeList(reader, unit.defectsD, kMinDefectDBytes, decodeDefectRecordD, "defectsD");
}

void decodeDefectUnitB(ByteReader& reader, DefectUnitB& unit)
{
    decodeUnitHeader(reader, unit.header);
    decodeList(reader, unit.defectsF, kMinDefectFBytes, decodeDefectRecordF, "defectsF");
}

void decodeDefectUnitC(ByteReader& reader, DefectUnitC& unit)
{
    decodeUnitHeader(reader, unit.header);
    decodeList(reader, unit.defectsG, kMinDefectGBytes, decodeDefectRecordG, "defectsG");
}

void decodePriorityList(ByteReader& reader, PriorityList& list)
{
    decodeList(reader, list, 4, [](ByteReader& r, std::vector<std::int32_t>& codes) {
        decodeList(r, codes, "priorityList");
    }, "priorityList");
}

void decodePanelDefectResult(ByteReader& reader, PanelDefectResult& result)
{
    reader.readI32(result.sourceId, "sourceId");
    reader.readU64(result.unitCountA, "unitCountA");
    decodeList(reader, result.unitsA, kMinUnitABytes, decodeDefectUnitA, "unitsA");
    reader.readU64(result.unitCountB, "unitCountB");
    decodeList(reader, result.unitsB, kMinUnitBBytes, decodeDefectUnitB, "unitsB");
    reader.readU64(result.unitCountC, "unitCountC");
    decodeList(reader, result.unitsC, kMinUnitCBytes, decodeDefectUnitC, "unitsC");
    decodeList(reader, result.panelDefects, kMinDefectABytes, decodeDefectRecordA, "panelDefects");
    reader.readF64(result.resultValue, "resultValue");
    reader.readF64(result.mergeSettings.mergeDistance, "mergeDistance");
    reader.readI32(result.mergeSettings.mergeType, "mergeType");
    decodePriorityList(reader, result.mergeSettings.priorityList);
}

DefectTypeName defectTypeName(std::int32_t type)
{
    if (type >= 1 && type <= 5) return DefectCategory1;
    if (type >= 6 && type <= 9) return DefectCategory3;
    if (type >= 10 && type <= 14) return DefectCategory2;
    if (type == 15) return DefectCategory8;
    if (type >= 16 && type <= 18) return DefectCategory6;
    if (type == 19) return DefectCategory7;
    if (type >= 20 && type <= 31) return DefectCategory9;
    if (type == 32 || type == 33) return DefectCategory5;
    if (type == 34 || type == 35) return DefectCategory1;
    if (type == 36 || type == 37) return DefectCategory10;
    if (type >= 38 && type <= 41) return DefectCategory4;
    return DefectUncategorized;
}

}  // namespace corvane
