/*
 * Converts bytes, text, floating-point numbers and matrices to JSON and back, choosing forms from
 * which the same value can be read again. Numbers that JSON cannot hold, and text that is not
 * UTF-8, become marked strings or a hex object. The matrix functions build on the scalar ones:
 * each element goes through the conversion for its type, so NaN and range rules are the same
 * everywhere. Readers take the place of the value in the document as a string and put it in the
 * JsonFormError they throw.
 */
#include "value_forms.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace corvane::cli {

namespace {

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(const std::string& bytes)
{
    // Each pass decodes one character and moves i past it. The bytes E2 82 AC give 0x02, then
    // 0x82, then 0x20AC, which is in range for three bytes.
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // A character cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length: the smallest code that needs that many bytes. C0 AF decodes to 0x2F,
        // below 0x80, and is refused as overlong.
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// "NaN" stands for the canonical quiet NaN; any other NaN keeps its bits as
// "NaN(0x...)" so that the form gives the same bytes back.
template <class Number, class Bits>
Json nonFinite(Number value, Bits canonical)
{
    // Callers pass only non-finite values, so what is not NaN is an infinity and its sign decides.
    if (!std::isnan(value)) return value > 0 ? "Infinity" : "-Infinity";
    Bits bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits == canonical) return "NaN";
    char text[32];
    // Zero-padded to the full width of the type, 8 or 16 digits: the float bits 0x7FC00001 give
    // "NaN(0x7fc00001)". The longest text is 23 characters and fits the buffer.
    std::snprintf(text, sizeof text, "NaN(0x%0*llx)", static_cast<int>(2 * sizeof bits),
                  static_cast<unsigned long long>(bits));
    return text;
}

// These must equal the bits of numeric_limits' quiet_NaN(), which numberFrom returns for "NaN";
// otherwise a plain NaN would come back with other bits. Their types also set the Bits of
// nonFinite.
constexpr std::uint32_t kQuietNaN32 = 0x7FC00000u;
constexpr std::uint64_t kQuietNaN64 = 0x7FF8000000000000ull;

// Reads "NaN(0x...)" into a NaN of the given bits; false for other texts.
template <class Number, class Bits>
bool nanWithBits(const std::string& text, Number& out)
{
    if (text.size() < 8 || text.compare(0, 6, "NaN(0x") != 0 || text.back() != ')') return false;
    // Drops the six characters of "NaN(0x" and the closing parenthesis; the size test above leaves
    // at least one digit.
    const std::string digits = text.substr(6, text.size() - 7);
    if (digits.empty() || digits.size() > 2 * sizeof(Bits)) return false;
    Bits bits = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    // from_chars stops at the first character that is not a hex digit, so the end pointer must be
    // checked too: "7fc0zz" would otherwise pass as 7fc0.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return false;
    std::memcpy(&out, &bits, sizeof bits);
    // Bits that are no NaN are refused: 0x7f800000 is a float's infinity, which has its own text.
    return std::isnan(out);
}

// Names the field's type in error messages, told apart by size alone.
template <class Number>
const char* kindOf()
{
    return sizeof(Number) == 4 ? "32-bit float" : "64-bit float";
}

// Reads a number of a float or double field.
template <class Number, class Bits>
Number numberFrom(const Json& value, const std::string& at)
{
    // The number is read as a double and then narrowed. For a float field 1e39 becomes infinity
    // and 1e-50 becomes 0, and both are refused; for a double field narrowing changes nothing.
    if (value.is_number()) {
        const double number = value.get<double>();
        const auto narrowed = static_cast<Number>(number);
        // A finite number that overflows the field, or one that is not zero
        // and vanishes in it, would not give back the number written.
        if (std::isinf(narrowed) && std::isfinite(number)) {
            throw JsonFormError(at + ": " + value.dump() + " is too large for a " + kindOf<Number>());
        }
        if (narrowed == 0 && number != 0) {
            throw JsonFormError(at + ": " + value.dump() + " is too small for a " + kindOf<Number>() + " (it would become 0)");
        }
        return narrowed;
    }
    // A string that matches none of the forms falls through to the error below, like a value of
    // any other kind.
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        Number withBits = 0;
        if (text == "NaN") return std::numeric_limits<Number>::quiet_NaN();
        if (text == "Infinity") return std::numeric_limits<Number>::infinity();
        if (text == "-Infinity") return -std::numeric_limits<Number>::infinity();
        if (nanWithBits<Number, Bits>(text, withBits)) return withBits;
    }
    throw JsonFormError(at + ": expected a number (or \"NaN\", \"NaN(0x...)\", \"Infinity\", \"-Infinity\")");
}

// The digit's value from 0 to 15 in either case, or -1, which bytesFromHex tests for.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Inverse of bytesToHex that also takes capitals: "0aFF" gives 10 and 255. An empty text gives no
// bytes. The even length checked first is what lets the loop read hex[i + 1].
std::vector<std::uint8_t> bytesFromHex(const Json& value, const std::string& at)
{
    if (!value.is_string()) throw JsonFormError(at + ": expected a text of hex digits");
    const std::string& hex = value.get_ref<const std::string&>();
    if (hex.size() % 2 != 0) throw JsonFormError(at + ": odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) throw JsonFormError(at + ": not a hex digit");
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

float floatFromJson(const Json& value, const std::string& at) { return numberFrom<float, std::uint32_t>(value, at); }
double doubleFromJson(const Json& value, const std::string& at) { return numberFrom<double, std::uint64_t>(value, at); }

std::string bytesToHex(const std::uint8_t* bytes, std::size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        hex += kHex[bytes[i] >> 4];
        hex += kHex[bytes[i] & 0x0F];
    }
    return hex;
}

// values is row-major without gaps and must hold rows * cols numbers: in a 2 x 3 matrix, row 1
// column 2 is values[5].
Json matrixRowsToJson(const double* values, std::size_t rows, std::size_t cols)
{
    Json matrix = Json::array();
    for (std::size_t r = 0; r < rows; ++r) {
        Json row = Json::array();
        for (std::size_t c = 0; c < cols; ++c) row.push_back(doubleToJson(values[r * cols + c]));
        matrix.push_back(row);
    }
    return matrix;
}

// The shape must match exactly. Numbers are stored as they are read, so when a later one throws,
// the earlier ones have already replaced what values held.
void matrixRowsFromJson(const Json& value, const std::string& at, double* values, std::size_t rows,
                        std::size_t cols)
{
    const std::string shape = std::to_string(rows) + " rows of " + std::to_string(cols) + " numbers";
    if (!value.is_array() || value.size() != rows) throw JsonFormError(at + ": expected " + shape);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string rowAt = at + "[" + std::to_string(r) + "]";
        if (!value[r].is_array() || value[r].size() != cols) throw JsonFormError(rowAt + ": expected " + shape);
        for (std::size_t c = 0; c < cols; ++c) {
            values[r * cols + c] = doubleFromJson(value[r][c], rowAt + "[" + std::to_string(c) + "]");
        }
    }
}

// Text becomes a plain string when it is UTF-8, and otherwise an object with the key "hex", so a
// reader can tell the two apart by kind and no byte is lost.
Json textToJson(const std::string& bytes)
{
    if (isUtf8(bytes)) return bytes;
    return Json{{"hex", bytesToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())}};
}

Json floatToJson(float value)
{
    if (!std::isfinite(value)) return nonFinite(value, kQuietNaN32);
    // The shortest decimal that reads back to this float, as a double, so
    // that the text shows 0.9 rather than 0.8999999761581421; nine
    // significant digits where the shortest form would not survive the
    // detour through double.
    char text[32];
    // One byte of the buffer is held back for the terminator, which to_chars does not write and
    // strtod needs.
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    double widened = std::strtod(text, nullptr);
    // Tests the way back that floatFromJson takes, from double to float. For 0.9f the text "0.9"
    // passes, and the JSON number is the double 0.9.
    if (static_cast<float>(widened) != value) {
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
        widened = std::strtod(text, nullptr);
    }
    return widened;
}

Json doubleToJson(double value)
{
    if (!std::isfinite(value)) return nonFinite(value, kQuietNaN64);
    return value;
}

namespace {

// The element type of each matrix depth, in one place: calls visit with a
// pointer to the matrix's first element as that type (CV_16F as its 16-bit
// patterns).
template <class Mat, class Visit>
void withElements(Mat& m, Visit visit)
{
    // visit is instantiated for each element type, so callers pass a generic lambda. It gets only
    // the first element's address; walking on from there needs a matrix whose rows lie without
    // gaps.
    switch (m.depth()) {
    case CV_8U: visit(m.template ptr<std::uint8_t>()); break;
    case CV_8S: visit(m.template ptr<std::int8_t>()); break;
    case CV_16U: visit(m.template ptr<std::uint16_t>()); break;
    case CV_16S: visit(m.template ptr<std::int16_t>()); break;
    case CV_32S: visit(m.template ptr<std::int32_t>()); break;
    case CV_32F: visit(m.template ptr<float>()); break;
    case CV_64F: visit(m.template ptr<double>()); break;
    default: visit(m.template ptr<std::uint16_t>()); break;  // CV_16F
    }
}

const char* depthName(int depth)
{
    static const char* const kNames[] = {"CV_8U", "CV_8S", "CV_16U", "CV_16S", "CV_32S", "CV_32F", "CV_64F", "CV_16F"};
    // The mask keeps the index within the eight names.
    return kNames[depth & 7];
}

// Counts channels separately: 2 x 3 pixels of three channels are 18 elements.
std::size_t elementCount(const cv::Mat& m) { return m.total() * static_cast<std::size_t>(m.channels()); }

// Floats and doubles take these overloads, which handle NaN and infinity; the other element types
// take the template and are widened to one signed integer type.
Json elementToJson(float v) { return floatToJson(v); }
Json elementToJson(double v) { return doubleToJson(v); }
template <class Integer>
Json elementToJson(Integer v)
{
    return static_cast<std::int64_t>(v);
}

// Smallest and largest value, their sum, and where the first largest lies
// (the peak bin of a histogram). NaN elements take no part.
Json summaryOf(const cv::Mat& m)
{
    const std::size_t n = elementCount(m);
    if (m.depth() == CV_16F) return {{"elements", n}};  // no half-float arithmetic here
    // Starting from the infinities lets the first number replace both. If every element is NaN
    // they stay, giving min "Infinity", max "-Infinity", sum 0 and peakAt 0.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    double sum = 0.0;
    std::size_t peakAt = 0;
    withElements(m, [&](const auto* values) {
        for (std::size_t i = 0; i < n; ++i) {
            const double value = static_cast<double>(values[i]);
            if (std::isnan(value)) continue;
            low = std::min(low, value);
            // Strictly greater, so among equal peaks the first keeps its place. peakAt counts
            // elements, not pixels: with three channels, 7 is channel 1 of pixel 2.
            if (value > high) {
                high = value;
                peakAt = i;
            }
            sum += value;
        }
    });
    return {{"elements", n},
            {"min", doubleToJson(low)},
            {"max", doubleToJson(high)},
            {"sum", doubleToJson(sum)},
            {"peakAt", peakAt}};
}

// The matrix's element type picks the reader, so a value the depth cannot hold is an error and is
// not wrapped or cut. CV_16F elements arrive as 16-bit patterns and are read as integers.
template <class Element>
Element elementFrom(const Json& v, const std::string& at)
{
    if constexpr (std::is_same<Element, float>::value) {
        return floatFromJson(v, at);
    } else if constexpr (std::is_same<Element, double>::value) {
        return doubleFromJson(v, at);
    } else {
        if (!fitsIn<Element>(v)) throw JsonFormError(at + ": expected an integer that fits the matrix depth");
        return static_cast<Element>(v.get<std::int64_t>());
    }
}

}  // namespace

// The header's fields are written as given, while typeName comes from the type bits alone. An
// empty matrix gets an empty data array and no summary; summary and typeName are for people, as
// matrixFromJson does not read them.
Json matrixToJson(const cv::Mat& m, const MatrixHeader& header)
{
    const int type = CV_MAT_TYPE(header.type);
    Json data = Json::array();
    if (!m.empty()) {
        withElements(m, [&](const auto* values) {
            for (std::size_t i = 0; i < elementCount(m); ++i) data.push_back(elementToJson(values[i]));
        });
    }
    Json form = {{"type", header.type},
                 {"typeName", std::string(depthName(CV_MAT_DEPTH(type))) + "C" + std::to_string(CV_MAT_CN(type))},
                 {"width", header.width},
                 {"height", header.height}};
    if (!m.empty()) form["summary"] = summaryOf(m);
    form["data"] = data;
    return form;
}

void matrixFromJson(const Json& value, const std::string& at, cv::Mat& m, MatrixHeader& header)
{
    if (!value.is_object()) throw JsonFormError(at + ": expected an object");
    // A missing key leaves the target as the caller set it, so header supplies the defaults.
    const auto integer = [&](const char* key, std::int32_t& target) {
        const auto found = value.find(key);
        if (found == value.end()) return;
        if (!fitsIn<std::int32_t>(*found)) throw JsonFormError(at + "." + key + ": expected an integer that fits its field");
        target = found->get<std::int32_t>();
    };
    // Unknown keys are gathered and reported together, before any header field is changed.
    std::string unknown;
    for (auto it = value.begin(); it != value.end(); ++it) {
        static const char* const kKeys[] = {"type", "typeName", "width", "height", "summary", "data"};
        if (std::none_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return it.key() == k; })) {
            unknown += (unknown.empty() ? "" : ", ") + at + "." + it.key();
        }
    }
    if (!unknown.empty()) throw JsonFormError("unknown keys: " + unknown);
    integer("type", header.type);
    integer("width", header.width);
    integer("height", header.height);
    // Must come before the casts below, where a negative size would turn into a huge unsigned one.
    if (header.width < 0 || header.height < 0) throw JsonFormError(at + ": a negative width or height does not decode");
    const int type = CV_MAT_TYPE(header.type);
    const std::uint64_t pixels = static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
    const std::size_t channels = static_cast<std::size_t>(CV_MAT_CN(type));
    const auto data = value.find("data");
    const bool isArray = data != value.end() && data->is_array();
    const std::size_t given = isArray ? data->size() : 0;
    // Dividing the count given avoids multiplying pixels by channels, which could overflow for
    // huge sizes. 2 x 3 pixels of three channels need 18 numbers: 18 % 3 is 0 and 18 / 3 is 6.
    // Missing data counts as none and passes only when there are no pixels.
    if ((data != value.end() && !isArray) || given % channels != 0 || given / channels != pixels) {
        throw JsonFormError(at + ".data: expected width x height x channels = " + std::to_string(header.width) +
                            " x " + std::to_string(header.height) + " x " + std::to_string(channels) + " numbers");
    }
    // Released only after the size check, so a wrong count leaves m as it was. Without pixels m
    // stays empty. Otherwise create allocates fresh storage without gaps between rows, which the
    // linear fill below relies on.
    m.release();
    if (pixels == 0) return;
    m.create(cv::Size(header.width, header.height), type);
    withElements(m, [&](auto* values) {
        using Element = std::remove_pointer_t<decltype(values)>;
        for (std::size_t i = 0; i < given; ++i) {
            values[i] = elementFrom<Element>((*data)[i], at + ".data[" + std::to_string(i) + "]");
        }
    });
}

}  // namespace corvane::cli
