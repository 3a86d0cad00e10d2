#include "json_form.h"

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
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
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
    if (!std::isnan(value)) return value > 0 ? "Infinity" : "-Infinity";
    Bits bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits == canonical) return "NaN";
    char text[32];
    std::snprintf(text, sizeof text, "NaN(0x%0*llx)", static_cast<int>(2 * sizeof bits),
                  static_cast<unsigned long long>(bits));
    return text;
}

constexpr std::uint32_t kQuietNaN32 = 0x7FC00000u;
constexpr std::uint64_t kQuietNaN64 = 0x7FF8000000000000ull;

// Reads "NaN(0x...)" into a NaN of the given bits; false for other texts.
template <class Number, class Bits>
bool nanWithBits(const std::string& text, Number& out)
{
    if (text.size() < 8 || text.compare(0, 6, "NaN(0x") != 0 || text.back() != ')') return false;
    const std::string digits = text.substr(6, text.size() - 7);
    if (digits.empty() || digits.size() > 2 * sizeof(Bits)) return false;
    Bits bits = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return false;
    std::memcpy(&out, &bits, sizeof bits);
    return std::isnan(out);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a number of a float or double field.
template <class Number, class Bits>
Number numberFrom(const Json& value, const std::string& at)
{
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

float floatFrom(const Json& value, const std::string& at) { return numberFrom<float, std::uint32_t>(value, at); }
double doubleFrom(const Json& value, const std::string& at) { return numberFrom<double, std::uint64_t>(value, at); }

// True when value is an integer within the range of Integer.
template <class Integer>
bool fitsIn(const Json& value)
{
    if (!value.is_number_integer()) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= kMax;
    const std::int64_t v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v) <= kMax;
    return std::is_signed<Integer>::value && v >= static_cast<std::int64_t>(std::numeric_limits<Integer>::min());
}

}  // namespace

Json textToJson(const std::string& bytes)
{
    if (isUtf8(bytes)) return bytes;
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        hex += kHex[static_cast<unsigned char>(c) >> 4];
        hex += kHex[static_cast<unsigned char>(c) & 0x0F];
    }
    return Json{{"hex", hex}};
}

Json floatToJson(float value)
{
    if (!std::isfinite(value)) return nonFinite(value, kQuietNaN32);
    // The shortest decimal that reads back to this float, as a double, so
    // that the text shows 0.9 rather than 0.8999999761581421; nine
    // significant digits where the shortest form would not survive the
    // detour through double.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    double widened = std::strtod(text, nullptr);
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
    if (!object_.is_object()) throw JsonFormError(path_ + ": expected an object");
}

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
    if (member->is_object() && member->size() == 1 && member->contains("hex") && (*member)["hex"].is_string()) {
        const std::string& hex = (*member)["hex"].get_ref<const std::string&>();
        if (hex.size() % 2 != 0) throw JsonFormError(at + ".hex: odd number of hex digits");
        std::string bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int high = hexDigit(hex[i]);
            const int low = hexDigit(hex[i + 1]);
            if (high < 0 || low < 0) throw JsonFormError(at + ".hex: not a hex digit");
            bytes += static_cast<char>(high * 16 + low);
        }
        target = bytes;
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

void ObjectReader::field(const char* key, std::vector<std::int32_t>& target)
{
    numberList(take(key), path_ + "." + key, target, [](const Json& v, const std::string& at) {
        if (!fitsIn<std::int32_t>(v)) throw JsonFormError(at + ": expected a 32-bit integer");
        return v.get<std::int32_t>();
    });
}

void ObjectReader::object(const char* key, const std::function<void(ObjectReader&)>& read)
{
    const Json* member = take(key);
    if (!member) return;
    ObjectReader nested(*member, path_ + "." + key);
    read(nested);
    nested.done();
}

void ObjectReader::done() const
{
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
    reader.done();
}

}  // namespace corvane::cli
