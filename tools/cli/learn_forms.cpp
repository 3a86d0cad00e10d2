// JSON form of a learn record: "stage", "camera" and, for stages 1 to 3,
// "body" with the stage result's fields in stream order.
//
// Bytes the decoded structures do not hold are shown too, so that encoding
// the form gives the record back to the byte: the padding inside the blocks
// appears as "padding" (hex) only when one of its bytes is not zero, and each
// histogram matrix shows the type code, width and height as the record holds
// them. A matrix form is {"type", "typeName", "width", "height", "summary",
// "data"}: encoding reads type, width, height and data (every element in
// row order, channels interleaved, as numbers of the matrix depth; CV_16F
// elements as their 16-bit patterns) and ignores typeName and summary.
#include "record_forms.h"

#include "devkit/learn_encoder.h"
#include "learn/learn_records.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::cli {

namespace {

// The padding bytes inside blocks and the raw matrix headers: the parts of
// a record that the decoded structures leave out.
struct RawBytes {
    // The bytes at offsets 1 to 3 of the etchSize block. Like the other arrays here it starts at
    // zero, which is what a form without a "padding" key stands for.
    std::uint8_t etchPadding[3] = {};
    std::uint8_t conductorHeader[12] = {};
    std::uint8_t laminateHeader[12] = {};
    // Three separate 4-byte gaps of the histStats block stored one after another: record bytes 4
    // to 7, 20 to 23 and 52 to 55 of that block land in elements 0 to 3, 4 to 7 and 8 to 11.
    std::uint8_t histStatsPadding[12] = {};
    // Two gaps of the boardCorner block in one array: 3 bytes from block offset 1, then 4 bytes
    // from block offset 12.
    std::uint8_t boardCornerPadding[7] = {};
    std::uint8_t refCornerPadding[3] = {};
};

// One run of raw bytes and where it lies in the record.
struct RawSpan {
    // Counted from the first byte of the record, not from where the reader's buffer begins.
    std::size_t offset;
    // Points into the RawBytes given to rawSpans, so a span must not outlive it. Decoding writes
    // through this pointer and encoding reads through it.
    std::uint8_t* bytes;
    std::size_t size;
};

// The 4 is the stage value in front of the camera. The camera's encoded size depends on its
// contents, so the camera must be filled in before this is called.
std::size_t bodyOffset(const LearnRecord& record) { return 4 + devkit::encodedSize(record.camera); }

// Shared by rawSpans and by the error path of decodeLearnRecordNamingMatrices. It needs only the
// camera and the base part of stageTwo, so it also works on a record whose decoding stopped at a
// matrix.
std::size_t conductorHeaderOffset(const LearnRecord& record)
{
    // The cast selects the size of the shared base fields instead of the size of the whole stage
    // two result. The fixed blocks added below come to 132 bytes plus kEtchSizeBytes.
    const std::size_t etch = bodyOffset(record) + devkit::encodedSize(static_cast<const LearnStageBase&>(record.stageTwo));
    // etchSize, colorMode, colorWeight, grayWeight, binarizateThresh,
    // Binarization, OnlinePanelInfo.
    return etch + kEtchSizeBytes + 4 + 20 + 8 + 4 + 80 + 16;
}

// The spans of a record whose structures (and so whose variable-length
// parts) are known; the offsets follow the block layouts of the stages.
std::vector<RawSpan> rawSpans(const LearnRecord& record, RawBytes& raw)
{
    // Both directions call this function, decoding to collect the raw bytes and encoding to put
    // them back, so one table of offsets serves both. A layout change has to be made here and in
    // conductorHeaderOffset together.
    if (record.stage == kStageTwo) {
        const StageTwoResult& r = record.stageTwo;
        const std::size_t etch = bodyOffset(record) + devkit::encodedSize(static_cast<const LearnStageBase&>(r));
        const std::size_t conductor = conductorHeaderOffset(record);
        // The encoded size of a matrix counts its 12-byte header as well as its elements, which is
        // why the second histogram's header starts right after it.
        const std::size_t laminate = conductor + encodedMatrixSize(r.conductorHist1D);
        const std::size_t stats = laminate + encodedMatrixSize(r.laminateHist1D);
        // The order of the spans does not matter, but they must not overlap, and the sizes that
        // share an array must add up to its length: 4 + 4 + 4 fills the 12 bytes of
        // histStatsPadding.
        return {{etch + 1, raw.etchPadding, 3},
                {conductor, raw.conductorHeader, 12},
                {laminate, raw.laminateHeader, 12},
                {stats + 4, raw.histStatsPadding, 4},
                {stats + 20, raw.histStatsPadding + 4, 4},
                {stats + 52, raw.histStatsPadding + 8, 4}};
    }
    // The five fixed fields before the corner blocks take 8 + 8 + 4 + 4 + 8 = 32 bytes after the
    // base.
    if (record.stage == kStageThree) {
        // refOffset, refOffsetRotated, thinLength, drillThickness, imageSize.
        const std::size_t corner = bodyOffset(record) +
                                   devkit::encodedSize(static_cast<const LearnStageBase&>(record.stageThree)) + 8 +
                                   8 + 4 + 4 + 8;
        const std::size_t ref = corner + kBoardCornerBytes;
        // The valid flag is one byte, so 3 bytes follow it at offset 1. tablePoint takes offsets 4
        // to 11, and the second gap covers 12 to 15.
        return {{corner + 1, raw.boardCornerPadding, 3},
                {corner + 12, raw.boardCornerPadding + 3, 4},
                {ref + 1, raw.refCornerPadding, 3}};
    }
    // Stage one and records without a body have nothing to carry over, so the copy loops of decode
    // and encode do no work for them.
    return {};
}

template <std::size_t N>
bool allZero(const std::uint8_t (&bytes)[N])
{
    // Taking the array by reference keeps its length in the type, so the check covers the whole
    // array and a bare pointer does not compile.
    return std::all_of(std::begin(bytes), std::end(bytes), [](std::uint8_t b) { return b == 0; });
}

template <std::size_t N>
void putPadding(Json& block, const std::uint8_t (&bytes)[N])
{
    // If one byte is set, the whole array is written, zeros included, so that the position of each
    // byte survives. A block with several gaps therefore still has a single "padding" value.
    if (!allZero(bytes)) block["padding"] = bytesToHex(bytes, N);
}

// The fields stand in the order of the record's 12 header bytes. They are signed, so a negative
// size in a form can be seen and refused.
struct MatrixHeader {
    std::int32_t type = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

MatrixHeader headerFrom(const std::uint8_t (&bytes)[12])
{
    // Three 4-byte integers use up exactly the 12 bytes. Going through ByteReader gives them the
    // same byte order as the rest of the record.
    ByteReader reader(bytes, bytes + 12);
    MatrixHeader header;
    reader.readI32(header.type);
    reader.readI32(header.width);
    reader.readI32(header.height);
    return header;
}

void headerInto(const MatrixHeader& header, std::uint8_t (&bytes)[12])
{
    // The inverse of headerFrom: the order of the three writes must stay the order of its reads,
    // or a decoded header would not encode to the same bytes.
    ByteWriter writer(bytes, bytes + 12);
    writer.writeI32(header.type);
    writer.writeI32(header.width);
    writer.writeI32(header.height);
}

// ---- small blocks

Json toJson(const cv::Point2f& p) { return {{"x", floatToJson(p.x)}, {"y", floatToJson(p.y)}}; }
Json toJson(const cv::Point& p) { return {{"x", p.x}, {"y", p.y}}; }

template <class Point>
void readPoint(ObjectReader& in, const char* key, Point& p)
{
    // The coordinate type comes from p itself, so the one template reads both float and integer
    // points.
    in.object(key, [&](ObjectReader& o) {
        o.field("x", p.x);
        o.field("y", p.y);
    });
}

Json toJson(const CameraInfo& c)
{
    return {{"cameraId", c.cameraId},
            {"folderName", textToJson(c.folderName)},
            {"subFolderName", textToJson(c.subFolderName)},
            {"extraName", textToJson(c.extraName)}};
}

void readCamera(ObjectReader& in, CameraInfo& c)
{
    // The keys must stay spelled as toJson(const CameraInfo&) writes them; the same holds for the
    // other pairs of writer and reader below.
    in.field("cameraId", c.cameraId);
    in.field("folderName", c.folderName);
    in.field("subFolderName", c.subFolderName);
    in.field("extraName", c.extraName);
}

Json toJson(const CameraGroup& g)
{
    return {{"groupParam", g.groupParam}, {"firstCameraId", g.firstCameraId}, {"cameraIds", g.cameraIds}};
}

void readGroup(ObjectReader& in, const char* key, CameraGroup& g)
{
    in.object(key, [&](ObjectReader& o) {
        o.field("groupParam", g.groupParam);
        o.field("firstCameraId", g.firstCameraId);
        o.field("cameraIds", g.cameraIds);
    });
}

Json baseToJson(const LearnStageBase& b)
{
    // The stage writers start from this object and add their own keys at the same level, so a key
    // added here must not clash with one of theirs.
    return {{"flag", b.flag},
            {"name", textToJson(b.name)},
            {"subName", textToJson(b.subName)},
            {"firstGroup", toJson(b.firstGroup)},
            {"secondGroup", toJson(b.secondGroup)},
            {"state", b.state}};
}

void readBase(ObjectReader& in, LearnStageBase& b)
{
    // Reads from the body object itself, not from a nested one, since baseToJson puts these keys
    // directly into the body.
    in.field("flag", b.flag);
    in.field("name", b.name);
    in.field("subName", b.subName);
    readGroup(in, "firstGroup", b.firstGroup);
    readGroup(in, "secondGroup", b.secondGroup);
    in.field("state", b.state);
}

// ---- matrices

const char* depthName(int depth)
{
    // The order is that of OpenCV's depth codes, CV_8U = 0 up to CV_16F = 7, so the code serves as
    // the index: depth 5 gives "CV_32F".
    static const char* const kNames[] = {"CV_8U", "CV_8S", "CV_16U", "CV_16S", "CV_32S", "CV_32F", "CV_64F", "CV_16F"};
    // The mask keeps the index within the eight entries.
    return kNames[depth & 7];
}

// Calls visit(element) with each element of a matrix as its depth's number
// type (CV_16F as its 16-bit pattern), in row order, channels interleaved.
template <class Visit>
void forEachElement(const cv::Mat& m, Visit visit)
{
    // Counts numbers, not pixels: a 256 x 1 matrix with 3 channels gives 768. An empty matrix
    // gives 0, and nothing is visited.
    const std::size_t n = m.total() * static_cast<std::size_t>(m.channels());
    // Runs straight on from the start of row 0 without stepping by rows, so the matrix must be
    // continuous, as one made by cv::Mat::create is.
    const auto each = [&](auto* values) {
        for (std::size_t i = 0; i < n; ++i) visit(values[i]);
    };
    switch (m.depth()) {
    case CV_8U: each(m.ptr<std::uint8_t>()); break;
    case CV_8S: each(m.ptr<std::int8_t>()); break;
    case CV_16U: each(m.ptr<std::uint16_t>()); break;
    case CV_16S: each(m.ptr<std::int16_t>()); break;
    case CV_32S: each(m.ptr<std::int32_t>()); break;
    case CV_32F: each(m.ptr<float>()); break;
    case CV_64F: each(m.ptr<double>()); break;
    default: each(m.ptr<std::uint16_t>()); break;  // CV_16F
    }
}

// For float and double elements these exact overloads win over the template below, which takes the
// integer depths.
Json elementToJson(float v) { return floatToJson(v); }
Json elementToJson(double v) { return doubleToJson(v); }
template <class Integer>
Json elementToJson(Integer v)
{
    // Each integer depth, and the 16-bit pattern of a CV_16F element, fits in 64 signed bits, so
    // no value changes here.
    return static_cast<std::int64_t>(v);
}

// Smallest and largest value, their sum, and where the first largest lies
// (the peak bin of a histogram). NaN elements take no part.
Json summaryOf(const cv::Mat& m)
{
    const std::size_t elements = m.total() * static_cast<std::size_t>(m.channels());
    // forEachElement hands out bit patterns for this depth, and figures made from them would
    // mislead: 1.0 has the pattern 0x3C00 and would count as 15360.
    if (m.depth() == CV_16F) return {{"elements", elements}};  // no half-float arithmetic here
    // The infinite starting values let the first number replace both. If all elements are NaN they
    // remain, giving min +infinity, max -infinity, sum 0 and peakAt 0.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    double sum = 0.0;
    std::size_t peakAt = 0;
    std::size_t index = 0;
    forEachElement(m, [&](auto v) {
        const double value = static_cast<double>(v);
        if (!std::isnan(value)) {
            low = std::min(low, value);
            // The strict comparison keeps the first of equal peaks: for 3, 9, 9, 1 the result is
            // max 9 at index 1, with min 1 and sum 22.
            if (value > high) {
                high = value;
                peakAt = index;
            }
            sum += value;
        }
        // Stands outside the NaN test so that peakAt remains an index into "data". With several
        // channels it counts elements: index 7 of a 3-channel matrix is channel 1 of pixel 2.
        ++index;
    });
    return {{"elements", elements},
            {"min", doubleToJson(low)},
            {"max", doubleToJson(high)},
            {"sum", doubleToJson(sum)},
            {"peakAt", peakAt}};
}

// The header comes from the raw bytes instead of from m, because an empty matrix no longer tells
// its width and height and the type code may have bits that m does not keep.
Json matrixToJson(const cv::Mat& m, const MatrixHeader& header)
{
    // Drops the bits outside depth and channel count for the name only; "type" below shows the
    // full code. Type 21, for example, is depth 5 with 3 channels and is named CV_32FC3.
    const int type = CV_MAT_TYPE(header.type);
    Json data = Json::array();
    forEachElement(m, [&](auto v) { data.push_back(elementToJson(v)); });
    Json form = {{"type", header.type},
                 {"typeName", std::string(depthName(CV_MAT_DEPTH(type))) + "C" + std::to_string(CV_MAT_CN(type))},
                 {"width", header.width},
                 {"height", header.height}};
    // Without elements the minimum and maximum would just be the infinite starting values of
    // summaryOf, so the key is left out.
    if (!m.empty()) form["summary"] = summaryOf(m);
    form["data"] = data;
    return form;
}

template <class Integer>
Integer integerElement(const Json& v, const std::string& at)
{
    // The JSON library keeps signed and unsigned integers apart, so each is checked in its own
    // type. Reading 18446744073709551615 as signed would give -1 and slip past a lower limit. For
    // std::uint8_t, 255 passes, while 256, -1 and the floating-point 3.0 fail.
    const bool fits =
        v.is_number_integer() &&
        (v.is_number_unsigned() ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())
                                : v.get<std::int64_t>() >= std::numeric_limits<Integer>::min() &&
                                      v.get<std::int64_t>() <= std::numeric_limits<Integer>::max());
    if (!fits) throw JsonFormError(at + ": expected an integer that fits the matrix depth");
    // The range check has passed, and the largest integer depth has 32 bits, so the step through
    // std::int64_t loses nothing.
    return static_cast<Integer>(v.get<std::int64_t>());
}

template <class Element>
Element elementFrom(const Json& v, const std::string& at)
{
    // The choice is made at compile time, so integerElement is not instantiated for float or
    // double. CV_16F elements arrive as std::uint16_t and take the integer path.
    if constexpr (std::is_same<Element, float>::value) {
        return floatFromJson(v, at);
    } else if constexpr (std::is_same<Element, double>::value) {
        return doubleFromJson(v, at);
    } else {
        return integerElement<Element>(v, at);
    }
}

void readMatrix(ObjectReader& in, const char* key, cv::Mat& m, std::uint8_t (&rawHeader)[12])
{
    // Lives outside the lambda because headerInto needs it after the object has been read.
    MatrixHeader header;
    in.object(key, [&](ObjectReader& o) {
        o.field("type", header.type);
        o.field("width", header.width);
        o.field("height", header.height);
        o.ignore("typeName");
        o.ignore("summary");
        const std::string at = o.path();
        // Must come before the casts to unsigned below, where a width of -1 would turn into a huge
        // count.
        if (header.width < 0 || header.height < 0) {
            throw JsonFormError(at + ": a negative width or height does not decode");
        }
        const int type = CV_MAT_TYPE(header.type);
        // Both factors are below 2^31, so the product stays below 2^62 and cannot overflow 64
        // bits.
        const std::uint64_t pixels = static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
        const std::size_t channels = static_cast<std::size_t>(CV_MAT_CN(type));
        const Json* data = o.member("data");
        // A missing "data" counts as zero elements and so passes the check below only when width
        // or height is 0.
        const std::size_t given = data && data->is_array() ? data->size() : 0;
        // Divides the given count instead of multiplying pixels by channels, which could overflow.
        // For 256 x 1 with 3 channels, 768 numbers pass (768 / 3 = 256) and 767 fail on the
        // remainder. As this precedes create, the matrix allocated is no larger than the data in
        // the form.
        if ((data && !data->is_array()) || given % channels != 0 || given / channels != pixels) {
            throw JsonFormError(at + ".data: expected width x height x channels = " + std::to_string(header.width) +
                                " x " + std::to_string(header.height) + " x " + std::to_string(channels) +
                                " numbers");
        }
        m.release();
        // Leaves only the lambda, so headerInto still runs. A 0 x 5 matrix becomes an empty
        // cv::Mat, and its 5 survives in rawHeader alone.
        if (pixels == 0) return;
        m.create(cv::Size(header.width, header.height), type);
        std::size_t i = 0;
        // The pointer type passed in decides which elementFrom is used. One running index is
        // enough because create gives a continuous matrix.
        const auto fill = [&](auto* values) {
            using Element = std::remove_pointer_t<decltype(values)>;
            for (; i < given; ++i) values[i] = elementFrom<Element>((*data)[i], at + ".data[" + std::to_string(i) + "]");
        };
        // The cases must pair depths with element types just as forEachElement does, or data
        // written by matrixToJson would be read back as another type.
        switch (m.depth()) {
        case CV_8U: fill(m.ptr<std::uint8_t>()); break;
        case CV_8S: fill(m.ptr<std::int8_t>()); break;
        case CV_16U: fill(m.ptr<std::uint16_t>()); break;
        case CV_16S: fill(m.ptr<std::int16_t>()); break;
        case CV_32S: fill(m.ptr<std::int32_t>()); break;
        case CV_32F: fill(m.ptr<float>()); break;
        case CV_64F: fill(m.ptr<double>()); break;
        default: fill(m.ptr<std::uint16_t>()); break;  // CV_16F
        }
    });
    // Keeps the header as the form gives it, with the unmasked type code. The encoder later copies
    // these bytes over the header made from the cv::Mat.
    headerInto(header, rawHeader);
}

// ---- stage bodies

Json toJson(const StageOneResult& r)
{
    Json j = baseToJson(r);
    j["imageWidth"] = r.imageWidth;
    j["cameraCenter"] = r.cameraCenter;
    j["offsetScale"] = doubleToJson(r.offsetScale);
    j["cameraOffset"] = doubleToJson(r.cameraOffset);
    j["matchRef"] = toJson(r.matchRef);
    j["matchOnline"] = toJson(r.matchOnline);
    return j;
}

// The unused RawBytes parameter gives the three readBody overloads the same shape, which
// readBodyMember relies on. Stage one has no raw spans.
void readBody(ObjectReader& in, StageOneResult& r, RawBytes&)
{
    readBase(in, r);
    in.field("imageWidth", r.imageWidth);
    in.field("cameraCenter", r.cameraCenter);
    in.field("offsetScale", r.offsetScale);
    in.field("cameraOffset", r.cameraOffset);
    readPoint(in, "matchRef", r.matchRef);
    readPoint(in, "matchOnline", r.matchOnline);
}

Json toJson(const StageTwoResult& r, const RawBytes& raw)
{
    Json j = baseToJson(r);
    Json etch = {{"valid", r.etchSize.valid},
                 {"global", floatToJson(r.etchSize.global)},
                 {"local", floatToJson(r.etchSize.local)},
                 {"etchUnit", floatToJson(r.etchSize.etchUnit)}};
    // Has to run before the assignment below, which copies the object; padding added afterwards
    // would not reach j.
    putPadding(etch, raw.etchPadding);
    j["etchSize"] = etch;
    j["colorMode"] = r.colorMode;
    const ColorWeight& c = r.colorWeight;
    j["colorWeight"] = {{"red", floatToJson(c.red)},
                        {"green", floatToJson(c.green)},
                        {"blue", floatToJson(c.blue)},
                        {"bias", floatToJson(c.bias)},
                        {"scale", floatToJson(c.scale)}};
    j["grayWeight"] = {{"gray", floatToJson(r.grayWeight.gray)}, {"bias", floatToJson(r.grayWeight.bias)}};
    j["binarizateThresh"] = floatToJson(r.binarizateThresh);
    const BinarizationParams& b = r.Binarization;
    j["Binarization"] = {{"extraValue0", doubleToJson(b.extraValue0)},
                         {"extraValue1", doubleToJson(b.extraValue1)},
                         {"absoluteLowThresh", doubleToJson(b.absoluteLowThresh)},
                         {"absoluteHighThresh", doubleToJson(b.absoluteHighThresh)},
                         {"laminateLowGrayLevel", doubleToJson(b.laminateLowGrayLevel)},
                         {"laminateHighGrayLevel", doubleToJson(b.laminateHighGrayLevel)},
                         {"conductorGrayLevel", doubleToJson(b.conductorGrayLevel)},
                         {"extraValue2", doubleToJson(b.extraValue2)},
                         {"extraInt0", b.extraInt0},
                         {"extraInt1", b.extraInt1},
                         {"extraInt2", b.extraInt2},
                         {"extraInt3", b.extraInt3}};
    j["OnlinePanelInfo"] = {{"laminateThresh", doubleToJson(r.OnlinePanelInfo.laminateThresh)},
                            {"conductorThresh", doubleToJson(r.OnlinePanelInfo.conductorThresh)}};
    // raw must already hold the record's bytes at this point, since headerFrom would otherwise
    // show a header of zeros.
    j["conductorHist1D"] = matrixToJson(r.conductorHist1D, headerFrom(raw.conductorHeader));
    j["laminateHist1D"] = matrixToJson(r.laminateHist1D, headerFrom(raw.laminateHeader));
    const HistStats& s = r.histStats;
    Json stats = {{"conductorGL", s.conductorGL},
                  {"conductorAreaPCT", doubleToJson(s.conductorAreaPCT)},
                  {"lowLaminateGL", s.lowLaminateGL},
                  {"lowLaminateAreaPCT", doubleToJson(s.lowLaminateAreaPCT)},
                  {"lowLaminateLowerGL", s.lowLaminateLowerGL},
                  {"highLaminateGL", s.highLaminateGL},
                  {"highLaminateAreaPCT", doubleToJson(s.highLaminateAreaPCT)},
                  {"highLaminateUpperGL", s.highLaminateUpperGL}};
    putPadding(stats, raw.histStatsPadding);
    j["histStats"] = stats;
    // The keys of both RGB fields and of the registration result are part of the form as spelled,
    // so a correction here would need the same change in readBody.
    j["condutorRGB"] = numbersToJson(std::vector<double>(r.condutorRGB.begin(), r.condutorRGB.end()));
    j["laminateRGB"] = numbersToJson(std::vector<double>(r.laminateRGB.begin(), r.laminateRGB.end()));
    // Starts as an explicit array so that a result without keys is written as [] and not as null.
    Json keys = Json::array();
    for (const RegistrationKey& key : r.regisistorResult.keys) {
        keys.push_back({{"id", key.id}, {"onlinePoint", toJson(key.onlinePoint)}, {"refPoint", toJson(key.refPoint)}});
    }
    j["regisistorResult"] = {{"valid", r.regisistorResult.valid}, {"keys", keys}};
    return j;
}

void readBody(ObjectReader& in, StageTwoResult& r, RawBytes& raw)
{
    readBase(in, r);
    in.object("etchSize", [&](ObjectReader& o) {
        o.field("valid", r.etchSize.valid);
        o.field("global", r.etchSize.global);
        o.field("local", r.etchSize.local);
        o.field("etchUnit", r.etchSize.etchUnit);
        // Fills the array that rawSpans later maps to the gap after the valid flag.
        o.hex("padding", raw.etchPadding, sizeof raw.etchPadding);
    });
    in.field("colorMode", r.colorMode);
    in.object("colorWeight", [&](ObjectReader& o) {
        o.field("red", r.colorWeight.red);
        o.field("green", r.colorWeight.green);
        o.field("blue", r.colorWeight.blue);
        o.field("bias", r.colorWeight.bias);
        o.field("scale", r.colorWeight.scale);
    });
    in.object("grayWeight", [&](ObjectReader& o) {
        o.field("gray", r.grayWeight.gray);
        o.field("bias", r.grayWeight.bias);
    });
    in.field("binarizateThresh", r.binarizateThresh);
    in.object("Binarization", [&](ObjectReader& o) {
        BinarizationParams& b = r.Binarization;
        o.field("extraValue0", b.extraValue0);
        o.field("extraValue1", b.extraValue1);
        o.field("absoluteLowThresh", b.absoluteLowThresh);
        o.field("absoluteHighThresh", b.absoluteHighThresh);
        o.field("laminateLowGrayLevel", b.laminateLowGrayLevel);
        o.field("laminateHighGrayLevel", b.laminateHighGrayLevel);
        o.field("conductorGrayLevel", b.conductorGrayLevel);
        o.field("extraValue2", b.extraValue2);
        o.field("extraInt0", b.extraInt0);
        o.field("extraInt1", b.extraInt1);
        o.field("extraInt2", b.extraInt2);
        o.field("extraInt3", b.extraInt3);
    });
    in.object("OnlinePanelInfo", [&](ObjectReader& o) {
        o.field("laminateThresh", r.OnlinePanelInfo.laminateThresh);
        o.field("conductorThresh", r.OnlinePanelInfo.conductorThresh);
    });
    // Fills both the matrix and its raw header. Both are needed before rawSpans runs, because the
    // size of this matrix decides where the next histogram and the histStats gaps lie.
    readMatrix(in, "conductorHist1D", r.conductorHist1D, raw.conductorHeader);
    readMatrix(in, "laminateHist1D", r.laminateHist1D, raw.laminateHeader);
    in.object("histStats", [&](ObjectReader& o) {
        HistStats& s = r.histStats;
        o.field("conductorGL", s.conductorGL);
        o.field("conductorAreaPCT", s.conductorAreaPCT);
        o.field("lowLaminateGL", s.lowLaminateGL);
        o.field("lowLaminateAreaPCT", s.lowLaminateAreaPCT);
        o.field("lowLaminateLowerGL", s.lowLaminateLowerGL);
        o.field("highLaminateGL", s.highLaminateGL);
        o.field("highLaminateAreaPCT", s.highLaminateAreaPCT);
        o.field("highLaminateUpperGL", s.highLaminateUpperGL);
        // Takes the three gaps as one run of 12 bytes, in the order in which rawSpans splits them
        // up again.
        o.hex("padding", raw.histStatsPadding, sizeof raw.histStatsPadding);
    });
    in.field("condutorRGB", r.condutorRGB);
    in.field("laminateRGB", r.laminateRGB);
    in.object("regisistorResult", [&](ObjectReader& o) {
        o.field("valid", r.regisistorResult.valid);
        // Runs once for each entry of "keys", with a reader for that entry, so the order of the
        // list is kept.
        o.list<RegistrationKey>("keys", r.regisistorResult.keys, [](ObjectReader& k, RegistrationKey& key) {
            k.field("id", key.id);
            readPoint(k, "onlinePoint", key.onlinePoint);
            readPoint(k, "refPoint", key.refPoint);
        });
    });
}

Json toJson(const StageThreeResult& r, const RawBytes& raw)
{
    Json j = baseToJson(r);
    j["refOffset"] = toJson(r.refOffset);
    j["refOffsetRotated"] = toJson(r.refOffsetRotated);
    j["thinLength"] = floatToJson(r.thinLength);
    j["drillThickness"] = floatToJson(r.drillThickness);
    j["imageSize"] = {{"width", r.imageSize.width}, {"height", r.imageSize.height}};
    // The six numbers lie one after another in the array and are shown as two rows of three;
    // readBody uses the same 2 and 3.
    Json corner = {{"valid", r.boardCorner.valid},
                   {"tablePoint", toJson(r.boardCorner.tablePoint)},
                   {"tableToImage", matrixRowsToJson(r.boardCorner.tableToImage.data(), 2, 3)}};
    putPadding(corner, raw.boardCornerPadding);
    j["boardCorner"] = corner;
    Json ref = {{"valid", r.refCorner.valid}, {"point", toJson(r.refCorner.point)}};
    putPadding(ref, raw.refCornerPadding);
    j["refCorner"] = ref;
    return j;
}

void readBody(ObjectReader& in, StageThreeResult& r, RawBytes& raw)
{
    readBase(in, r);
    readPoint(in, "refOffset", r.refOffset);
    readPoint(in, "refOffsetRotated", r.refOffsetRotated);
    in.field("thinLength", r.thinLength);
    in.field("drillThickness", r.drillThickness);
    in.object("imageSize", [&](ObjectReader& o) {
        o.field("width", r.imageSize.width);
        o.field("height", r.imageSize.height);
    });
    in.object("boardCorner", [&](ObjectReader& o) {
        o.field("valid", r.boardCorner.valid);
        readPoint(o, "tablePoint", r.boardCorner.tablePoint);
        // If the key is absent, the matrix keeps the values it was constructed with.
        if (const Json* m = o.member("tableToImage")) {
            matrixRowsFromJson(*m, o.path() + ".tableToImage", r.boardCorner.tableToImage.data(), 2, 3);
        }
        o.hex("padding", raw.boardCornerPadding, sizeof raw.boardCornerPadding);
    });
    in.object("refCorner", [&](ObjectReader& o) {
        o.field("valid", r.refCorner.valid);
        readPoint(o, "point", r.refCorner.point);
        o.hex("padding", raw.refCornerPadding, sizeof raw.refCornerPadding);
    });
}

template <class Result>
void readBodyMember(const Json& body, Result& result, RawBytes& raw)
{
    // The path given here is the prefix of error messages, so a bad field is reported by its full
    // place in the form.
    ObjectReader in(body, "$.body");
    readBody(in, result, raw);
    // Comes last, when readBody has asked for each key it knows.
    in.done();
}

}  // namespace

void decodeLearnRecordNamingMatrices(ByteReader& reader, LearnRecord& record)
{
    // A copy of the reader marks where the record begins; decoding moves the original on, and the
    // offsets below are relative to this point.
    const ByteReader start = reader;
    try {
        decodeLearnRecord(reader, record);
    } catch (const cv::Exception& e) {
        // decodeMatrix has read the 12-byte header of the matrix it failed
        // on; the offset is where it stopped, as for a matrix too large.
        const std::size_t at = reader.offset() - start.offset() - 12;
        // The matrices are decoded in record order, conductorHist1D first, so a failure at another
        // offset belongs to the second. The comparison works because the camera and the base
        // fields were decoded before the exception.
        const char* field = at == conductorHeaderOffset(record) ? "conductorHist1D" : "laminateHist1D";
        // The refused matrix left no size in the record, so its header is read again through a
        // fresh copy of the start reader.
        ByteReader header = start;
        header.skip(at);
        MatrixHeader h;
        header.readI32(h.type);
        header.readI32(h.width);
        header.readI32(h.height);
        header.fail(field, "OpenCV refuses a matrix of width " + std::to_string(h.width) + " and height " +
                               std::to_string(h.height) + " (" + e.err + ")");
    }
}

RecordKind learnRecordKind()
{
    RecordKind kind;
    kind.name = "learn";
    kind.description = "learn record of one camera: stage value, CameraInfo, body of stage 1, 2 or 3";
    kind.decode = [](ByteReader& reader) {
        // Kept because the decode below uses up the reader, while the spans are measured from the
        // record's first byte.
        const ByteReader start = reader;
        LearnRecord record;
        decodeLearnRecordNamingMatrices(reader, record);
        RawBytes raw;
        // Runs after the decode, as the offsets depend on the decoded text lengths and matrix
        // sizes, and before toJson, which reads raw.
        for (const RawSpan& span : rawSpans(record, raw)) {
            ByteReader at = start;
            at.skip(span.offset);
            std::copy_n(at.take(span.size, "raw bytes"), span.size, span.bytes);
        }
        Json form = {{"stage", record.stage}, {"camera", toJson(record.camera)}};
        switch (record.stage) {
        case kStageOne: form["body"] = toJson(record.stageOne); break;
        case kStageTwo: form["body"] = toJson(record.stageTwo, raw); break;
        case kStageThree: form["body"] = toJson(record.stageThree, raw); break;
        // Other stage values give a form with just "stage" and "camera"; encode accepts the same
        // shape.
        default: break;
        }
        return form;
    };
    kind.encode = [](const Json& form) {
        LearnRecord record;
        RawBytes raw;
        readDocument(form, [&](ObjectReader& in) {
            // The stage has to be read before the body, because it decides which result type the
            // body is read into.
            in.field("stage", record.stage);
            in.object("camera", [&](ObjectReader& o) { readCamera(o, record.camera); });
            const Json* body = in.member("body");
            // Allowed for each stage. For stages 1 to 3 the result then keeps its default values
            // and is encoded with them.
            if (!body) return;
            switch (record.stage) {
            case kStageOne: readBodyMember(*body, record.stageOne, raw); break;
            case kStageTwo: readBodyMember(*body, record.stageTwo, raw); break;
            case kStageThree: readBodyMember(*body, record.stageThree, raw); break;
            default:
                throw JsonFormError("$.body: a record of stage " + std::to_string(record.stage) +
                                    " has no body (stages 1, 2 and 3 have one)");
            }
        });
        std::vector<std::uint8_t> bytes;
        switch (record.stage) {
        case kStageOne: bytes = devkit::learnRecordBytes(record.camera, record.stageOne); break;
        case kStageTwo: bytes = devkit::learnRecordBytes(record.camera, record.stageTwo); break;
        case kStageThree: bytes = devkit::learnRecordBytes(record.camera, record.stageThree); break;
        // With no stage result to tell the stage by, this overload is given the stage value
        // itself.
        default: bytes = devkit::learnRecordBytes(record.stage, record.camera); break;
        }
        // The encoder knows nothing of the raw bytes, so they are laid over its output in place,
        // without changing its length. rawSpans uses the record just encoded, so the offsets fit.
        // A replaced matrix header agrees with the elements behind it because readMatrix checked
        // the count against it.
        for (const RawSpan& span : rawSpans(record, raw)) std::copy_n(span.bytes, span.size, bytes.data() + span.offset);
        return bytes;
    };
    return kind;
}

}  // namespace corvane::cli
