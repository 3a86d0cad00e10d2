#include "devkit/defect_encoder.h"

namespace corvane::devkit {

namespace {

template <class Number>
std::size_t listSize(const std::vector<Number>& list)
{
    return 4 + sizeof(Number) * list.size();
}

template <class T>
std::size_t recordListSize(const std::vector<T>& list)
{
    std::size_t n = 4;
    for (const T& element : list) n += encodedSize(element);
    return n;
}

template <class Number>
void writeNumber(ByteWriter& writer, Number v)
{
    if constexpr (std::is_same_v<Number, double>) {
        writer.writeF64(v);
    } else {
        static_assert(std::is_same_v<Number, std::int32_t>, "double or int32 lists");
        writer.writeI32(v);
    }
}

template <class Number>
void writeList(ByteWriter& writer, const std::vector<Number>& list)
{
    writer.writeI32(static_cast<std::int32_t>(list.size()));
    for (const Number v : list) writeNumber(writer, v);
}

template <class T, class EncodeOne>
void writeRecordList(ByteWriter& writer, const std::vector<T>& list, EncodeOne encodeOne)
{
    writer.writeI32(static_cast<std::int32_t>(list.size()));
    for (const T& element : list) encodeOne(writer, element);
}

template <std::size_t N>
void writeParams(ByteWriter& writer, const std::array<std::int32_t, N>& params)
{
    for (const std::int32_t v : params) writer.writeI32(v);
}

}  // namespace

std::size_t encodedSize(const PCBDefectBase&) { return kDefectBaseBytes; }

std::size_t encodedSize(const Series& series)
{
    std::size_t n = 4;
    for (const std::vector<double>& row : series) n += listSize(row);
    return n;
}

std::size_t encodedSize(const DefectRecordA& d)
{
    return kDefectBaseBytes + listSize(d.values) + listSize(d.values2) + 4 * d.params.size();
}

std::size_t encodedSize(const DefectRecordB& d)
{
    return kDefectBaseBytes + listSize(d.values) + listSize(d.values2) + 4 * d.params.size();
}

std::size_t encodedSize(const DefectRecordC& d)
{
    return kDefectBaseBytes + listSize(d.values) + encodedSize(d.series) + listSize(d.values2) +
           4 * d.params.size();
}

std::size_t encodedSize(const DefectRecordD& d)
{
    return kDefectBaseBytes + listSize(d.values) + listSize(d.values2) + 4 * d.params.size();
}

std::size_t encodedSize(const DefectRecordE& d)
{
    return kDefectBaseBytes + encodedSize(d.series) + 8 + 4 * d.params.size();
}

std::size_t encodedSize(const DefectRecordF& d) { return kDefectBaseBytes + listSize(d.values) + 8; }

std::size_t encodedSize(const DefectRecordG& d) { return kDefectBaseBytes + encodedSize(d.series); }

std::size_t encodedSize(const DefectGroup& g)
{
    return 4 + 4 + recordListSize(g.defectsC) + recordListSize(g.defectsB) + recordListSize(g.moreDefectsB) +
           recordListSize(g.defectsA);
}

std::size_t encodedSize(const UnitHeader&) { return sizeof(UnitHeader); }

std::size_t encodedSize(const DefectUnitA& u)
{
    return encodedSize(u.header) + recordListSize(u.groups) + recordListSize(u.defectsE) +
           recordListSize(u.defectsD);
}

std::size_t encodedSize(const DefectUnitB& u) { return encodedSize(u.header) + recordListSize(u.defectsF); }

std::size_t encodedSize(const DefectUnitC& u) { return encodedSize(u.header) + recordListSize(u.defectsG); }

std::size_t encodedSize(const PriorityList& list)
{
    std::size_t n = 4;
    for (const std::vector<std::int32_t>& codes : list) n += listSize(codes);
    return n;
}

std::size_t encodedSize(const PanelDefectResult& r)
{
    return 4 + 8 + recordListSize(r.unitsA) + 8 + recordListSize(r.unitsB) + 8 + recordListSize(r.unitsC) +
           recordListSize(r.panelDefects) + 8 + 8 + 4 + encodedSize(r.mergeSettings.priorityList);
}

void encodeDefectBase(ByteWriter& writer, const PCBDefectBase& d)
{
    writer.writeI32(d.id);
    writer.writeI32(d.attr1);
    writer.writeI32(d.type);
    writer.writeF32(d.center.x);
    writer.writeF32(d.center.y);
    writer.writeF32(d.rect.x);
    writer.writeF32(d.rect.y);
    writer.writeF32(d.rect.width);
    writer.writeF32(d.rect.height);
    writer.writeI32(d.frameId);
    writer.writeF32(d.frameCenter.x);
    writer.writeF32(d.frameCenter.y);
    writer.writeF32(d.frameRect.x);
    writer.writeF32(d.frameRect.y);
    writer.writeF32(d.frameRect.width);
    writer.writeF32(d.frameRect.height);
    writer.writeI32(d.attr2);
    writer.writeI32(d.attr3);
    writer.writeI32(d.attr4);
}

void encodeSeries(ByteWriter& writer, const Series& series)
{
    writeRecordList(writer, series, [](ByteWriter& w, const std::vector<double>& row) { writeList(w, row); });
}

void encodeDefectRecordA(ByteWriter& writer, const DefectRecordA& d)
{
    encodeDefectBase(writer, d);
    writeList(writer, d.values);
    writeList(writer, d.values2);
    writeParams(writer, d.params);
}

void encodeDefectRecordB(ByteWriter& writer, const DefectRecordB& d)
{
    encodeDefectBase(writer, d);
    writeList(writer, d.values);
    writeList(writer, d.values2);
    writeParams(writer, d.params);
}

void encodeDefectRecordC(ByteWriter& writer, const DefectRecordC& d)
{
    encodeDefectBase(writer, d);
    writeList(writer, d.values);
    encodeSeries(writer, d.series);
    writeList(writer, d.values2);
    writeParams(writer, d.params);
}

void encodeDefectRecordD(ByteWriter& writer, const DefectRecordD& d)
{
    encodeDefectBase(writer, d);
    writeList(writer, d.values);
    writeList(writer, d.values2);
    writeParams(writer, d.params);
}

void encodeDefectRecordE(ByteWriter& writer, const DefectRecordE& d)
{
    encodeDefectBase(writer, d);
    encodeSeries(writer, d.series);
    writer.writeF64(d.value);
    writeParams(writer, d.params);
}

void encodeDefectRecordF(ByteWriter& writer, const DefectRecordF& d)
{
    encodeDefectBase(writer, d);
    writeList(writer, d.values);
    writer.writeI64(d.value);
}

void encodeDefectRecordG(ByteWriter& writer, const DefectRecordG& d)
{
    encodeDefectBase(writer, d);
    encodeSeries(writer, d.series);
}

void encodeDefectGroup(ByteWriter& writer, const DefectGroup& g)
{
    writer.writeI32(g.code);
    writer.writeI32(g.param);
    writeRecordList(writer, g.defectsC, encodeDefectRecordC);
    writeRecordList(writer, g.defectsB, encodeDefectRecordB);
    writeRecordList(writer, g.moreDefectsB, encodeDefectRecordB);
    writeRecordList(writer, g.defectsA, encodeDefectRecordA);
}

void encodeUnitHeader(ByteWriter& writer, const UnitHeader& header) { writer.writeBlock(header); }

void encodeDefectUnitA(ByteWriter& writer, const DefectUnitA& u)
{
    encodeUnitHeader(writer, u.header);
    writeRecordList(writer, u.groups, encodeDefectGroup);
    writeRecordList(writer, u.defectsE, encodeDefectRecordE);
    writeRecordList(writer, u.defectsD, encodeDefectRecordD);
}

void encodeDefectUnitB(ByteWriter& writer, const DefectUnitB& u)
{
    encodeUnitHeader(writer, u.header);
    writeRecordList(writer, u.defectsF, encodeDefectRecordF);
}

void encodeDefectUnitC(ByteWriter& writer, const DefectUnitC& u)
{
    encodeUnitHeader(writer, u.header);
    writeRecordList(writer, u.defectsG, encodeDefectRecordG);
}

void encodePriorityList(ByteWriter& writer, const PriorityList& list)
{
    writeRecordList(writer, list, [](ByteWriter& w, const std::vector<std::int32_t>& codes) { writeList(w, codes); });
}

void encodePanelDefectResult(ByteWriter& writer, const PanelDefectResult& r)
{
    writer.writeI32(r.sourceId);
    writer.writeU64(r.unitCountA);
    writeRecordList(writer, r.unitsA, encodeDefectUnitA);
    writer.writeU64(r.unitCountB);
    writeRecordList(writer, r.unitsB, encodeDefectUnitB);
    writer.writeU64(r.unitCountC);
    writeRecordList(writer, r.unitsC, encodeDefectUnitC);
    writeRecordList(writer, r.panelDefects, encodeDefectRecordA);
    writer.writeF64(r.resultValue);
    writer.writeF64(r.mergeSettings.mergeDistance);
    writer.writeI32(r.mergeSettings.mergeType);
    encodePriorityList(writer, r.mergeSettings.priorityList);
}

std::vector<std::uint8_t> panelRecordBytes(const PanelDefectResult& result)
{
    std::vector<std::uint8_t> bytes(encodedSize(result));
    ByteWriter writer(bytes.data(), bytes.data() + bytes.size());
    encodePanelDefectResult(writer, result);
    return bytes;
}

cv::Mat panelRecordMatrix(const PanelDefectResult& result)
{
    return encodeToMatrix(encodedSize(result),
                          [&](ByteWriter& writer) { encodePanelDefectResult(writer, result); });
}

std::vector<cv::Mat> panelRecordMatrices(const std::vector<PanelDefectResult>& results)
{
    std::vector<cv::Mat> matrices;
    matrices.reserve(results.size());
    for (const PanelDefectResult& result : results) matrices.push_back(panelRecordMatrix(result));
    return matrices;
}

}  // namespace corvane::devkit
