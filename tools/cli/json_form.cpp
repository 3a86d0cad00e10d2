/*
 * Converts numbers, byte strings and matrices to and from JSON values, reads JSON objects strictly
 * into the caller's variables, and lays a JSON value out as text. Numbers and bytes that plain
 * JSON cannot carry get a text or object form, which the readers accept back. readDocument wraps
 * the root in an ObjectReader and passes it to a callback; each read goes through take, which
 * records the key, and done must run last, since it refuses the keys that were not asked for. A
 * value of the wrong form throws JsonFormError with its path, such as $.a.b[2].
 */
#include "json_form.h"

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
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        // The lead byte gives the sequence length and the top bits of the code point. A stray
        // continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above matches no case and fails.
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
        // A sequence cut off by the end of the text fails here, before the loop below could read
        // past it.
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length: the lowest code point that needs that many bytes. C0 80 decodes to 0
        // with length 2, and 0 is below 0x80, so this overlong form is refused.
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
    // Callers pass only non-finite values, so what is not a NaN is an infinity and its sign
    // decides the text. JSON has no number for either.
    if (!std::isnan(value)) return value > 0 ? "Infinity" : "-Infinity";
    Bits bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits == canonical) return "NaN";
    char text[32];
    // The digits are zero-padded to the full width of the type, 8 for a float and 16 for a double;
    // the longest text has 23 characters and fits the buffer.
    std::snprintf(text, sizeof text, "NaN(0x%0*llx)", static_cast<int>(2 * sizeof bits),
                  static_cast<unsigned long long>(bits));
    return text;
}

// The bit patterns written as plain "NaN". A NaN with another sign or payload takes the longer
// form.
constexpr std::uint32_t kQuietNaN32 = 0x7FC00000u;
constexpr std::uint64_t kQuietNaN64 = 0x7FF8000000000000ull;

// Reads "NaN(0x...)" into a NaN of the given bits; false for other texts.
template <class Number, class Bits>
bool nanWithBits(const std::string& text, Number& out)
{
    // Eight characters is the shortest match: the six of the head, one digit and the closing
    // parenthesis.
    if (text.size() < 8 || text.compare(0, 6, "NaN(0x") != 0 || text.back() != ')') return false;
    const std::string digits = text.substr(6, text.size() - 7);
    // Leading zeros count towards the limit, so a float takes at most 8 digits.
    if (digits.empty() || digits.size() > 2 * sizeof(Bits)) return false;
    Bits bits = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    // from_chars stops quietly at the first character that is not a hex digit, so the end pointer
    // must be checked too, or "12xy" would pass as 0x12.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return false;
    std::memcpy(&out, &bits, sizeof bits);
    // The bits may spell an ordinary number or an infinity: 7F800000 is the float infinity and
    // gives false. out has been overwritten by then, so use it only after true.
    return std::isnan(out);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a hex text.
std::vector<std::uint8_t> bytesFromHex(const Json& value, const std::string& at)
{
    if (!value.is_string()) throw JsonFormError(at + ": expected a text of hex digits");
    const std::string& hex = value.get_ref<const std::string&>();
    // An even length keeps hex[i + 1] below in range. An empty text is accepted and gives no
    // bytes.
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

// Reads a number of a float or double field.
template <class Number, class Bits>
Number numberFrom(const Json& value, const std::string& at)
{
    // A float is also read through double and then narrowed, which is the path floatToJson checks
    // its decimals against.
    if (value.is_number()) return static_cast<Number>(value.get<double>());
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

// Pairs each number type with an unsigned integer of the same size, as the memcpy of the bits
// needs. Being plain functions, these two can also be handed to the list readers as converters.
float floatFrom(const Json& value, const std::string& at) { return numberFrom<float, std::uint32_t>(value, at); }
double doubleFrom(const Json& value, const std::string& at) { return numberFrom<double, std::uint64_t>(value, at); }

// True when value is an integer within the range of Integer.
template <class Integer>
bool fitsIn(const Json& value)
{
    // A number stored as floating point is refused even when it is whole, so 1.0 does not pass for
    // 1.
    if (!value.is_number_integer()) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
    // Unsigned values are compared as 64-bit unsigned, so the upper half of the uint64 range is
    // not mistaken for negative numbers. For std::uint8_t, 255 passes and 256 does not.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= kMax;
    const std::int64_t v = value.get<std::int64_t>();
    // A Json built in code from a signed integer can hold a non-negative value in signed storage,
    // so the upper bound is tested here as well.
    if (v >= 0) return static_cast<std::uint64_t>(v) <= kMax;
    // A negative value never fits an unsigned type; for a signed one only the lower bound is left
    // to test.
    return std::is_signed<Integer>::value && v >= static_cast<std::int64_t>(std::numeric_limits<Integer>::min());
}

}  // namespace

float floatFromJson(const Json& value, const std::string& at) { return floatFrom(value, at); }
double doubleFromJson(const Json& value, const std::string& at) { return doubleFrom(value, at); }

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

namespace {

constexpr std::size_t kLineWidth = 100;

// Empty objects and arrays count as plain, so they print as {} and [] rather than as brackets
// around a blank line.
bool isPlain(const Json& v) { return !v.is_structured() || v.empty(); }

// Values that read well on one line when they fit: objects of plain members
// (a point, a box) and arrays of plain values or of such arrays (a list of
// numbers, a 2 x 3 matrix).
bool isCompact(const Json& v)
{
    if (isPlain(v)) return true;
    if (v.is_object()) return std::all_of(v.begin(), v.end(), isPlain);
    // A non-empty object inside an array makes the array non-compact, so lists of records are
    // spread over several lines.
    return std::all_of(v.begin(), v.end(), [](const Json& e) { return isPlain(e) || (e.is_array() && isCompact(e)); });
}

std::string oneLine(const Json& v)
{
    if (isPlain(v)) return v.dump();
    std::string line = v.is_object() ? "{" : "[";
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it != v.begin()) line += ", ";
        // Dumping the key as a Json text adds the quotes and escapes the characters that need it.
        if (v.is_object()) line += Json(it.key()).dump() + ": ";
        line += oneLine(*it);
    }
    return line + (v.is_object() ? "}" : "]");
}

// Writes value at the given indent; column is where its first character
// lands (after a member's key).
void formatInto(std::string& out, const Json& value, std::size_t indent, std::size_t column)
{
    // Plain values are written whatever their length, as they cannot be broken. A compact value
    // that is too wide falls through to the multi-line layout, where its parts get the same test
    // again.
    if (isCompact(value)) {
        const std::string line = oneLine(value);
        if (isPlain(value) || column + line.size() <= kLineWidth) {
            out += line;
            return;
        }
    }
    const std::string pad(indent, ' ');
    const std::string inner(indent + 2, ' ');
    if (value.is_object()) {
        out += "{\n";
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it != value.begin()) out += ",\n";
            const std::string key = Json(it.key()).dump() + ": ";
            out += inner + key;
            // The member's value starts after the indent and the key, so both count towards the
            // width of its first line.
            formatInto(out, it.value(), indent + 2, inner.size() + key.size());
        }
        out += "\n" + pad + "}";
        return;
    }
    out += "[\n";
    if (std::all_of(value.begin(), value.end(), isPlain)) {
        // A long list of numbers: as many to a line as fit.
        std::string row = inner;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const std::string item = value[i].dump() + (i + 1 < value.size() ? "," : "");
            // The first test lets an item wider than the line go onto a row of its own instead of
            // flushing an empty row; the 1 is the space before the item. With an indent of 2 and
            // items of 8 characters including the comma, a row takes 11 items: 10 + 10 * 9 = 100.
            if (row.size() > inner.size() && row.size() + 1 + item.size() > kLineWidth) {
                out += row + "\n";
                row = inner;
            }
            row += (row.size() > inner.size() ? " " : "") + item;
        }
        out += row;
    } else {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i != 0) out += ",\n";
            out += inner;
            formatInto(out, value[i], indent + 2, inner.size());
        }
    }
    out += "\n" + pad + "]";
}

}  // namespace

std::string formatJson(const Json& value)
{
    std::string out;
    formatInto(out, value, 0, 0);
    return out;
}

Json matrixRowsToJson(const double* values, std::size_t rows, std::size_t cols)
{
    Json matrix = Json::array();
    for (std::size_t r = 0; r < rows; ++r) {
        Json row = Json::array();
        // Values are row-major: in a matrix of 3 columns, row 1 column 2 is values[5]. The
        // caller's array must hold rows * cols numbers.
        for (std::size_t c = 0; c < cols; ++c) row.push_back(doubleToJson(values[r * cols + c]));
        matrix.push_back(row);
    }
    return matrix;
}

void matrixRowsFromJson(const Json& value, const std::string& at, double* values, std::size_t rows,
                        std::size_t cols)
{
    const std::string shape = std::to_string(rows) + " rows of " + std::to_string(cols) + " numbers";
    if (!value.is_array() || value.size() != rows) throw JsonFormError(at + ": expected " + shape);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string rowAt = at + "[" + std::to_string(r) + "]";
        // Each row is checked just before it is read, so an exception can leave the earlier rows
        // already stored in values.
        if (!value[r].is_array() || value[r].size() != cols) throw JsonFormError(rowAt + ": expected " + shape);
        for (std::size_t c = 0; c < cols; ++c) {
            values[r * cols + c] = doubleFrom(value[r][c], rowAt + "[" + std::to_string(c) + "]");
        }
    }
}

Json textToJson(const std::string& bytes)
{
    // dump throws on text that is not UTF-8, so such bytes go into an object with a single "hex"
    // member, which the string field reader turns back into the same bytes.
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
    // One byte is held back for the terminator, which to_chars does not write and strtod needs.
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    double widened = std::strtod(text, nullptr);
    // Rounding the decimal to double and then to float can differ from rounding it to float once,
    // so the result is tested by narrowing it again.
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

ObjectReader::ObjectReader(const Json& object, std::string path) : object_(object), path_(std::move(path))
{
    // The message uses path_ because path has already been moved from.
    if (!object_.is_object()) throw JsonFormError(path_ + ": expected an object");
}

// Finds a member and marks its key as known to done, even if the value then proves to be of the
// wrong type. Null means the key is absent; a member holding JSON null is still returned, and the
// field readers refuse it.
const Json* ObjectReader::take(const char* key)
{
    const auto found = object_.find(key);
    if (found == object_.end()) return nullptr;
    taken_.insert(key);
    return &*found;
}

template <class Integer>
void ObjectReader::integer(const char* key, Integer& target)
{
    const Json* member = take(key);
    // An absent key leaves target as it was, so a default set by the caller survives. The other
    // readers do the same.
    if (!member) return;
    if (!fitsIn<Integer>(*member)) throw JsonFormError(path_ + "." + key + ": expected an integer that fits its field");
    target = member->get<Integer>();
}

void ObjectReader::field(const char* key, bool& target)
{
    const Json* member = take(key);
    if (!member) return;
    if (!member->is_boolean()) throw JsonFormError(path_ + "." + key + ": expected true or false");
    target = member->get<bool>();
}

// The type of target picks the allowed range: 300 is refused here but accepted by the overloads
// for wider integers.
void ObjectReader::field(const char* key, std::uint8_t& target) { integer(key, target); }
void ObjectReader::field(const char* key, std::int32_t& target) { integer(key, target); }
void ObjectReader::field(const char* key, std::uint32_t& target) { integer(key, target); }
void ObjectReader::field(const char* key, std::int64_t& target) { integer(key, target); }
void ObjectReader::field(const char* key, std::uint64_t& target) { integer(key, target); }

void ObjectReader::field(const char* key, float& target)
{
    if (const Json* member = take(key)) target = floatFrom(*member, path_ + "." + key);
}

void ObjectReader::field(const char* key, double& target)
{
    if (const Json* member = take(key)) target = doubleFrom(*member, path_ + "." + key);
}

void ObjectReader::field(const char* key, std::string& target)
{
    const Json* member = take(key);
    if (!member) return;
    const std::string at = path_ + "." + key;
    if (member->is_string()) {
        target = member->get<std::string>();
        return;
    }
    // Only the exact shape that textToJson writes is accepted; a further member beside "hex" is an
    // error.
    if (member->is_object() && member->size() == 1 && member->contains("hex") && (*member)["hex"].is_string()) {
        const std::vector<std::uint8_t> bytes = bytesFromHex((*member)["hex"], at + ".hex");
        target.assign(bytes.begin(), bytes.end());
        return;
    }
    throw JsonFormError(at + ": expected a string or {\"hex\": \"...\"}");
}

namespace {

template <class Number, class Convert>
void numberList(const Json* member, const std::string& at, std::vector<Number>& target, Convert convert)
{
    if (!member) return;
    if (!member->is_array()) throw JsonFormError(at + ": expected an array");
    // The list replaces what target held, so [] empties it while an absent key keeps it. If an
    // element fails to convert, target is left with the elements before it.
    target.clear();
    for (std::size_t i = 0; i < member->size(); ++i) {
        target.push_back(convert((*member)[i], at + "[" + std::to_string(i) + "]"));
    }
}

}  // namespace

void ObjectReader::field(const char* key, std::vector<float>& target)
{
    numberList(take(key), path_ + "." + key, target, floatFrom);
}

void ObjectReader::field(const char* key, std::vector<double>& target)
{
    numberList(take(key), path_ + "." + key, target, doubleFrom);
}

namespace {

std::int32_t int32From(const Json& value, const std::string& at)
{
    if (!fitsIn<std::int32_t>(value)) throw JsonFormError(at + ": expected a 32-bit integer");
    return value.get<std::int32_t>();
}

// A list of number lists, each inner list read by convert.
template <class Number, class Convert>
void numberLists(const Json* member, const std::string& at, std::vector<std::vector<Number>>& target,
                 Convert convert)
{
    if (!member) return;
    if (!member->is_array()) throw JsonFormError(at + ": expected an array of arrays");
    target.clear();
    target.resize(member->size());
    for (std::size_t i = 0; i < member->size(); ++i) {
        // The pointer is never null here, so each inner value must be an array; the inner lengths
        // may differ.
        numberList(&(*member)[i], at + "[" + std::to_string(i) + "]", target[i], convert);
    }
}

template <class Number, class Convert>
void fixedNumbers(const Json* member, const std::string& at, Number* target, std::size_t n, Convert convert)
{
    if (!member) return;
    // The length must match exactly and is checked before the first write, but an element that
    // fails to convert leaves the earlier ones stored.
    if (!member->is_array() || member->size() != n) {
        throw JsonFormError(at + ": expected an array of " + std::to_string(n) + " numbers");
    }
    for (std::size_t i = 0; i < n; ++i) target[i] = convert((*member)[i], at + "[" + std::to_string(i) + "]");
}

}  // namespace

void ObjectReader::field(const char* key, std::vector<std::int32_t>& target)
{
    numberList(take(key), path_ + "." + key, target, int32From);
}

void ObjectReader::field(const char* key, std::vector<std::vector<double>>& target)
{
    numberLists(take(key), path_ + "." + key, target, doubleFrom);
}

void ObjectReader::field(const char* key, std::vector<std::vector<std::int32_t>>& target)
{
    numberLists(take(key), path_ + "." + key, target, int32From);
}

void ObjectReader::fixedInts(const char* key, std::int32_t* target, std::size_t n)
{
    fixedNumbers(take(key), path_ + "." + key, target, n, int32From);
}

void ObjectReader::fixedDoubles(const char* key, double* target, std::size_t n)
{
    fixedNumbers(take(key), path_ + "." + key, target, n, doubleFrom);
}

void ObjectReader::hex(const char* key, std::uint8_t* target, std::size_t n)
{
    const Json* member = take(key);
    if (!member) return;
    const std::string at = path_ + "." + key;
    const std::vector<std::uint8_t> bytes = bytesFromHex(*member, at);
    // All digits are decoded and counted before the copy, so a failure leaves target untouched.
    // For n = 4 the text must have 8 digits.
    if (bytes.size() != n) {
        throw JsonFormError(at + ": expected " + std::to_string(n) + " bytes (" + std::to_string(2 * n) +
                            " hex digits), got " + std::to_string(bytes.size()));
    }
    std::copy(bytes.begin(), bytes.end(), target);
}

void ObjectReader::object(const char* key, const std::function<void(ObjectReader&)>& read)
{
    const Json* member = take(key);
    if (!member) return;
    // The nested reader keeps its own set of taken keys, so it needs its own done call; the outer
    // reader only knows that key itself was taken. When the key is absent, read is not called.
    ObjectReader nested(*member, path_ + "." + key);
    read(nested);
    nested.done();
}

void ObjectReader::done() const
{
    // Gathers the unknown keys into one message, such as "unknown keys: $.a, $.b", so they can be
    // corrected together.
    std::string unknown;
    for (auto it = object_.begin(); it != object_.end(); ++it) {
        if (taken_.count(it.key()) == 0) unknown += (unknown.empty() ? "" : ", ") + path_ + "." + it.key();
    }
    if (!unknown.empty()) throw JsonFormError("unknown keys: " + unknown);
}

void readDocument(const Json& document, const std::function<void(ObjectReader&)>& read)
{
    ObjectReader reader(document, "$");
    read(reader);
    // This runs after the callback has filled its targets, so an unknown key throws with the
    // values already stored.
    reader.done();
}

}  // namespace corvane::cli
