// JSON form of a defect result: every field in stream order, with the
// defect records of each list in the member names of the in-memory types.
// The unit header shows its carried bytes (payload, trailer) as hex; its
// padding bytes appear as "padding" only when one of them is not zero.
#include "record_forms.h"

#include "devkit/defect_encoder.h"
#include "query/defect_records.h"

#include <algorithm>

namespace corvane::cli {

namespace {

// The list helpers below reach these through overloads declared here.
Json toJson(const DefectGroup& g);
Json toJson(const UnitHeader& h);
Json toJson(const DefectUnitA& u);
Json toJson(const DefectUnitB& u);
Json toJson(const DefectUnitC& u);
void readRecord(ObjectReader& in, DefectGroup& g);
void readRecord(ObjectReader& in, DefectUnitA& u);
void readRecord(ObjectReader& in, DefectUnitB& u);
void readRecord(ObjectReader& in, DefectUnitC& u);

// A braced list of pairs that start with a text becomes a JSON object, here {"x": ..., "y": ...}.
Json toJson(const cv::Point2f& p) { return {{"x", floatToJson(p.x)}, {"y", floatToJson(p.y)}}; }

Json toJson(const cv::Rect2f& r)
{
    return {{"x", floatToJson(r.x)},
            {"y", floatToJson(r.y)},
            {"width", floatToJson(r.width)},
            {"height", floatToJson(r.height)}};
}

// Reads the nested object under key through a reader of its own. The member names have to stay
// those that toJson writes for a point, or a decoded form no longer encodes.
void read(ObjectReader& in, const char* key, cv::Point2f& p)
{
    in.object(key, [&](ObjectReader& o) {
        o.field("x", p.x);
        o.field("y", p.y);
    });
}

void read(ObjectReader& in, const char* key, cv::Rect2f& r)
{
    in.object(key, [&](ObjectReader& o) {
        o.field("x", r.x);
        o.field("y", r.y);
        o.field("width", r.width);
        o.field("height", r.height);
    });
}

// One overload for every array length N. The copy into a vector gives a JSON array of N integers.
template <std::size_t N>
Json toJson(const std::array<std::int32_t, N>& values)
{
    return Json(std::vector<std::int32_t>(values.begin(), values.end()));
}

// Rows are converted one by one, so they may differ in length. Starting from Json::array() makes
// an empty series [] where a default Json would be null.
Json toJson(const Series& series)
{
    Json rows = Json::array();
    for (const std::vector<double>& row : series) rows.push_back(numbersToJson(row));
    return rows;
}

// The eleven fields of the 76-byte base block.
Json baseToJson(const PCBDefectBase& d)
{
    return {{"id", d.id},
            {"attr1", d.attr1},
            {"type", d.type},
            {"center", toJson(d.center)},
            {"rect", toJson(d.rect)},
            {"frameId", d.frameId},
            {"frameCenter", toJson(d.frameCenter)},
            {"frameRect", toJson(d.frameRect)},
            {"attr2", d.attr2},
            {"attr3", d.attr3},
            {"attr4", d.attr4}};
}

// Counterpart of baseToJson, with the same eleven keys. A field added to one has to be added to
// the other, or it is lost between decode and encode. The record readers below call it first and
// then read what their own type adds.
void readBase(ObjectReader& in, PCBDefectBase& d)
{
    in.field("id", d.id);
    in.field("attr1", d.attr1);
    in.field("type", d.type);
    read(in, "center", d.center);
    read(in, "rect", d.rect);
    in.field("frameId", d.frameId);
    read(in, "frameCenter", d.frameCenter);
    read(in, "frameRect", d.frameRect);
    in.field("attr2", d.attr2);
    in.field("attr3", d.attr3);
    in.field("attr4", d.attr4);
}

// Starts from the object of the base fields and adds the members of this type, so the base and the
// record's own fields lie side by side in one flat object.
Json toJson(const DefectRecordA& d)
{
    Json j = baseToJson(d);
    j["values"] = numbersToJson(d.values);
    j["values2"] = numbersToJson(d.values2);
    j["params"] = toJson(d.params);
    return j;
}

void readRecord(ObjectReader& in, DefectRecordA& d)
{
    readBase(in, d);
    in.field("values", d.values);
    in.field("values2", d.values2);
    in.field("params", d.params);
}

// The keys are the same as for DefectRecordA, but the type is another one, and the list helpers
// choose the conversion by type, so it needs its own pair of functions.
Json toJson(const DefectRecordB& d)
{
    Json j = baseToJson(d);
    j["values"] = numbersToJson(d.values);
    j["values2"] = numbersToJson(d.values2);
    j["params"] = toJson(d.params);
    return j;
}

void readRecord(ObjectReader& in, DefectRecordB& d)
{
    readBase(in, d);
    in.field("values", d.values);
    in.field("values2", d.values2);
    in.field("params", d.params);
}

// Differs from A and B by the series, which stands between values and values2 as it does in the
// reader below.
Json toJson(const DefectRecordC& d)
{
    Json j = baseToJson(d);
    j["values"] = numbersToJson(d.values);
    j["series"] = toJson(d.series);
    j["values2"] = numbersToJson(d.values2);
    j["params"] = toJson(d.params);
    return j;
}

void readRecord(ObjectReader& in, DefectRecordC& d)
{
    readBase(in, d);
    in.field("values", d.values);
    in.field("series", d.series);
    in.field("values2", d.values2);
    in.field("params", d.params);
}

Json toJson(const DefectRecordD& d)
{
    Json j = baseToJson(d);
    j["values"] = numbersToJson(d.values);
    j["values2"] = numbersToJson(d.values2);
    j["params"] = toJson(d.params);
    return j;
}

void readRecord(ObjectReader& in, DefectRecordD& d)
{
    readBase(in, d);
    in.field("values", d.values);
    in.field("values2", d.values2);
    in.field("params", d.params);
}

// Has a single value in place of the lists of values. It goes through doubleToJson, as the other
// double fields written one at a time do.
Json toJson(const DefectRecordE& d)
{
    Json j = baseToJson(d);
    j["series"] = toJson(d.series);
    j["value"] = doubleToJson(d.value);
    j["params"] = toJson(d.params);
    return j;
}

void readRecord(ObjectReader& in, DefectRecordE& d)
{
    readBase(in, d);
    in.field("series", d.series);
    in.field("value", d.value);
    in.field("params", d.params);
}

// The value is assigned as it is, without the doubleToJson that DefectRecordE uses, and this form
// has no params.
Json toJson(const DefectRecordF& d)
{
    Json j = baseToJson(d);
    j["values"] = numbersToJson(d.values);
    j["value"] = d.value;
    return j;
}

void readRecord(ObjectReader& in, DefectRecordF& d)
{
    readBase(in, d);
    in.field("values", d.values);
    in.field("value", d.value);
}

// The shortest form: the base fields and one series.
Json toJson(const DefectRecordG& d)
{
    Json j = baseToJson(d);
    j["series"] = toJson(d.series);
    return j;
}

void readRecord(ObjectReader& in, DefectRecordG& d)
{
    readBase(in, d);
    in.field("series", d.series);
}

// The element type selects the toJson overload at compile time. Ordinary name lookup takes the
// overloads declared before this template, so one for a new element type belongs above it. An
// empty list becomes [], not null.
template <class T>
Json listToJson(const std::vector<T>& list)
{
    Json items = Json::array();
    for (const T& item : list) items.push_back(toJson(item));
    return items;
}

// Reads the array under key into list. The lambda passes the reader of an element on to the
// readRecord overload for T, which is how groups inside units and defects inside groups are
// reached by the same helper.
template <class T>
void readList(ObjectReader& in, const char* key, std::vector<T>& list)
{
    in.list<T>(key, list, [](ObjectReader& element, T& item) { readRecord(element, item); });
}

// The lists run C, B, B again, A, which is stream order and not alphabetical. The two B lists keep
// separate keys, so that encoding can put their defects back into the list they came from.
Json toJson(const DefectGroup& g)
{
    return {{"code", g.code},
            {"param", g.param},
            {"defectsC", listToJson(g.defectsC)},
            {"defectsB", listToJson(g.defectsB)},
            {"moreDefectsB", listToJson(g.moreDefectsB)},
            {"defectsA", listToJson(g.defectsA)}};
}

void readRecord(ObjectReader& in, DefectGroup& g)
{
    in.field("code", g.code);
    in.field("param", g.param);
    readList(in, "defectsC", g.defectsC);
    readList(in, "defectsB", g.defectsB);
    readList(in, "moreDefectsB", g.moreDefectsB);
    readList(in, "defectsA", g.defectsA);
}

// The seven padding bytes of a unit header: three after present, four
// after payload.
constexpr std::size_t kHeaderPadding = sizeof(UnitHeader::padding1) + sizeof(UnitHeader::padding2);

Json toJson(const UnitHeader& h)
{
    Json transforms = Json::array();
    // Each of the three transforms is six doubles in memory and is shown as two rows of three.
    for (const auto& m : h.transforms) transforms.push_back(matrixRowsToJson(m, 2, 3));
    Json j = {{"index", h.index},
              {"present", h.present},
              {"code", h.code},
              {"payload", bytesToHex(h.payload, sizeof h.payload)},
              {"transforms", transforms},
              {"trailer", bytesToHex(h.trailer, sizeof h.trailer)}};
    // The two padding fields are joined into one run, padding1 first, so that a single "padding"
    // text covers both. readRecord splits it at the same place.
    std::uint8_t padding[kHeaderPadding];
    std::copy(std::begin(h.padding1), std::end(h.padding1), padding);
    std::copy(std::begin(h.padding2), std::end(h.padding2), padding + sizeof h.padding1);
    // Seven zero bytes leave the key out and keep the usual form short. One byte that is not zero,
    // in either field, shows all seven, so that the record can be rebuilt byte for byte.
    if (std::any_of(std::begin(padding), std::end(padding), [](std::uint8_t b) { return b != 0; })) {
        j["padding"] = bytesToHex(padding, kHeaderPadding);
    }
    return j;
}

// transforms: three 2 x 3 matrices, each as two rows of three numbers.
void readTransforms(ObjectReader& in, double (&transforms)[3][6])
{
    const Json* member = in.member("transforms");
    // Without the member the matrices keep the values they had before the call.
    if (!member) return;
    const std::string at = in.path() + ".transforms";
    // The count has to be exactly three, because the loop below indexes the array without another
    // check and the target has three places.
    if (!member->is_array() || member->size() != 3) throw JsonFormError(at + ": expected three 2 x 3 matrices");
    for (std::size_t m = 0; m < 3; ++m) {
        // The position goes into the path handed on, so that an error can name the matrix: the
        // second one is "transforms[1]" behind the path of the header.
        matrixRowsFromJson((*member)[m], at + "[" + std::to_string(m) + "]", transforms[m], 2, 3);
    }
}

void readRecord(ObjectReader& in, UnitHeader& h)
{
    in.field("index", h.index);
    // The byte as decode shows it, or true and false for hand-written forms.
    if (const Json* present = in.member("present")) {
        // The JSON library keeps booleans apart from numbers, so true and false are handled first
        // and become 1 and 0.
        if (present->is_boolean()) {
            h.present = present->get<bool>() ? 1 : 0;
        } else if (present->is_number_unsigned() && present->get<std::uint64_t>() <= 255) {
            // The byte is kept as given and not reduced to 0 or 1: 7 stays 7 and encodes as 7. The
            // range is tested before the cast, which would otherwise turn 256 into 0.
            h.present = static_cast<std::uint8_t>(present->get<std::uint64_t>());
        } else {
            // Reached by 256, -1, 1.5 or a quoted "1", among others.
            throw JsonFormError(in.path() + ".present: expected true, false or a byte (0 clear, other values set)");
        }
    }
    in.field("code", h.code);
    in.hex("payload", h.payload, sizeof h.payload);
    readTransforms(in, h.transforms);
    in.hex("trailer", h.trailer, sizeof h.trailer);
    // Starts at zero, the value that a form without "padding" stands for, since toJson leaves the
    // key out when the bytes are zero.
    std::uint8_t padding[kHeaderPadding] = {};
    in.hex("padding", padding, kHeaderPadding);
    // Splits the run where toJson joined it: bytes 0 to 2 go to padding1 and bytes 3 to 6 to
    // padding2.
    std::copy(padding, padding + sizeof h.padding1, h.padding1);
    std::copy(padding + sizeof h.padding1, padding + kHeaderPadding, h.padding2);
}

// The three unit kinds keep the same header under the same key, so their readers share this step.
void readHeader(ObjectReader& in, UnitHeader& h)
{
    in.object("header", [&](ObjectReader& o) { readRecord(o, h); });
}

// Unit A is the only kind with groups, which nest further defect lists; its E and D defects hang
// directly on the unit.
Json toJson(const DefectUnitA& u)
{
    return {{"header", toJson(u.header)},
            {"groups", listToJson(u.groups)},
            {"defectsE", listToJson(u.defectsE)},
            {"defectsD", listToJson(u.defectsD)}};
}

void readRecord(ObjectReader& in, DefectUnitA& u)
{
    readHeader(in, u.header);
    readList(in, "groups", u.groups);
    readList(in, "defectsE", u.defectsE);
    readList(in, "defectsD", u.defectsD);
}

// Units of kind B and C hold a header and one defect list each, F here and G below.
Json toJson(const DefectUnitB& u) { return {{"header", toJson(u.header)}, {"defectsF", listToJson(u.defectsF)}}; }

void readRecord(ObjectReader& in, DefectUnitB& u)
{
    readHeader(in, u.header);
    readList(in, "defectsF", u.defectsF);
}

Json toJson(const DefectUnitC& u) { return {{"header", toJson(u.header)}, {"defectsG", listToJson(u.defectsG)}}; }

void readRecord(ObjectReader& in, DefectUnitC& u)
{
    readHeader(in, u.header);
    readList(in, "defectsG", u.defectsG);
}

Json toJson(const PanelDefectResult& r)
{
    // A list of code lists, in the order of the settings. Starting as an array keeps an empty list
    // as [].
    Json priorities = Json::array();
    for (const std::vector<std::int32_t>& codes : r.mergeSettings.priorityList) priorities.push_back(codes);
    return {{"sourceId", r.sourceId},
            {"unitCountA", r.unitCountA},
            {"unitsA", listToJson(r.unitsA)},
            {"unitCountB", r.unitCountB},
            {"unitsB", listToJson(r.unitsB)},
            {"unitCountC", r.unitCountC},
            {"unitsC", listToJson(r.unitsC)},
            {"panelDefects", listToJson(r.panelDefects)},
            {"resultValue", doubleToJson(r.resultValue)},
            {"mergeSettings",
             {{"mergeDistance", doubleToJson(r.mergeSettings.mergeDistance)},
              {"mergeType", r.mergeSettings.mergeType},
              {"priorityList", priorities}}}};
}

void readRecord(ObjectReader& in, PanelDefectResult& r)
{
    in.field("sourceId", r.sourceId);
    // The unit counts are fields of their own, written and read apart from the length of the
    // lists. A form edited by hand to hold one more unit therefore needs its count changed as
    // well.
    in.field("unitCountA", r.unitCountA);
    readList(in, "unitsA", r.unitsA);
    in.field("unitCountB", r.unitCountB);
    readList(in, "unitsB", r.unitsB);
    in.field("unitCountC", r.unitCountC);
    readList(in, "unitsC", r.unitsC);
    readList(in, "panelDefects", r.panelDefects);
    in.field("resultValue", r.resultValue);
    in.object("mergeSettings", [&](ObjectReader& o) {
        o.field("mergeDistance", r.mergeSettings.mergeDistance);
        o.field("mergeType", r.mergeSettings.mergeType);
        o.field("priorityList", r.mergeSettings.priorityList);
    });
}

}  // namespace

// Ties the two directions together for the record kind "defects". Both lambdas capture nothing and
// build a fresh result on each call, so no state passes from one record to the next.
RecordKind defectsRecordKind()
{
    RecordKind kind;
    kind.name = "defects";
    kind.description = "defect result of one inspection result for a panel (PanelDefectResult)";
    kind.decode = [](ByteReader& reader) {
        PanelDefectResult result;
        decodePanelDefectResult(reader, result);
        return toJson(result);
    };
    kind.encode = [](const Json& form) {
        PanelDefectResult result;
        // The inner lambda holds result by reference, so result is complete once readDocument
        // returns, and only then are its bytes made.
        readDocument(form, [&](ObjectReader& in) { readRecord(in, result); });
        return devkit::panelRecordBytes(result);
    };
    return kind;
}

}  // namespace corvane::cli
