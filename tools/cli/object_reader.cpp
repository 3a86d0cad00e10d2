/*
 * Fills record fields from a JSON object and rejects what it cannot place. A caller's callback
 * names the keys it knows; each lookup goes through take(), which records the key, and done() then
 * compares the object's keys with that record. Nested objects get a reader of their own with a
 * longer path, so an error can name a place such as "$.a.b[2]". The field overloads differ in
 * their checks and conversions, and the array ones share the templates below.
 */
#include "object_reader.h"

#include "value_forms.h"

#include <algorithm>

namespace corvane::cli {

// The object is held by reference, so the JSON must outlive the reader.
ObjectReader::ObjectReader(const Json& object, std::string path) : object_(object), path_(std::move(path))
{
    if (!object_.is_object()) throw JsonFormError(path_ + ": expected an object");
}

// The key counts as taken once it is found, before its value is checked. The pointer leads into
// the caller's JSON, and taking a key twice does no harm because taken_ is a set.
const Json* ObjectReader::take(const char* key)
{
    const auto found = object_.find(key);
    if (found == object_.end()) return nullptr;
    taken_.insert(key);
    return &*found;
}

// Integer is deduced from the field, so the range follows its type: 300 is refused for a
// std::uint8_t but accepted for a std::int32_t. The check precedes the assignment, so a refused
// value leaves target unchanged.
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
    // The converter is given the member's path because it raises its own errors.
    if (const Json* member = take(key)) target = floatFromJson(*member, path_ + "." + key);
}

void ObjectReader::field(const char* key, double& target)
{
    if (const Json* member = take(key)) target = doubleFromJson(*member, path_ + "." + key);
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
    // The hex form carries bytes that need not be valid text: {"hex": "00ff"} gives a string of
    // two bytes, the first of them zero. An object with a second key is refused. contains() must
    // come before [], which needs an existing key on a const object.
    if (member->is_object() && member->size() == 1 && member->contains("hex") && (*member)["hex"].is_string()) {
        const std::vector<std::uint8_t> bytes = bytesFromHex((*member)["hex"], at + ".hex");
        target.assign(bytes.begin(), bytes.end());
        return;
    }
    throw JsonFormError(at + ": expected a string or {\"hex\": \"...\"}");
}

namespace {

// A null member means the key was missing and leaves target alone, whereas an empty array empties
// it. If convert throws at element 2, target already holds elements 0 and 1, so a record is not
// usable after an error.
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
    numberList(take(key), path_ + "." + key, target, floatFromJson);
}

void ObjectReader::field(const char* key, std::vector<double>& target)
{
    numberList(take(key), path_ + "." + key, target, doubleFromJson);
}

namespace {

// Has the parameters that the templates expect of convert, so it can be passed in the same way as
// floatFromJson.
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
    // Creates the inner vectors first, so that numberList can fill each in place. Its pointer is
    // never null here, so an inner value that is not an array is an error, with a path such as
    // "$.key[2]".
    target.resize(member->size());
    for (std::size_t i = 0; i < member->size(); ++i) {
        numberList(&(*member)[i], at + "[" + std::to_string(i) + "]", target[i], convert);
    }
}

// Target must have room for n elements. The size is checked before anything is written, so a wrong
// count changes nothing, but a bad element leaves those before it overwritten.
template <class Number, class Convert>
void fixedNumbers(const Json* member, const std::string& at, Number* target, std::size_t n, Convert convert)
{
    if (!member) return;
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
    numberLists(take(key), path_ + "." + key, target, doubleFromJson);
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
    fixedNumbers(take(key), path_ + "." + key, target, n, doubleFromJson);
}

void ObjectReader::hex(const char* key, std::uint8_t* target, std::size_t n)
{
    const Json* member = take(key);
    if (!member) return;
    const std::string at = path_ + "." + key;
    const std::vector<std::uint8_t> bytes = bytesFromHex(*member, at);
    // The copy below writes as many bytes as were decoded, so this check is what keeps it within
    // target's n bytes. For n = 4 the text needs 8 digits.
    if (bytes.size() != n) {
        throw JsonFormError(at + ": expected " + std::to_string(n) + " bytes (" + std::to_string(2 * n) +
                            " hex digits), got " + std::to_string(bytes.size()));
    }
    std::copy(bytes.begin(), bytes.end(), target);
}

// The parent marks only the key itself as taken; the nested reader checks the keys inside. When
// the member is missing, read is not called.
void ObjectReader::object(const char* key, const std::function<void(ObjectReader&)>& read)
{
    const Json* member = take(key);
    if (!member) return;
    ObjectReader nested(*member, path_ + "." + key);
    read(nested);
    // Must follow read, since until then the nested keys still count as unknown.
    nested.done();
}

void ObjectReader::done() const
{
    // Collects the leftovers so that one error lists them together, as in "unknown keys: $.a,
    // $.b". Keys left over in a nested object are reported earlier, by that object's own done().
    std::string unknown;
    for (auto it = object_.begin(); it != object_.end(); ++it) {
        if (taken_.count(it.key()) == 0) unknown += (unknown.empty() ? "" : ", ") + path_ + "." + it.key();
    }
    if (!unknown.empty()) throw JsonFormError("unknown keys: " + unknown);
}

void readDocument(const Json& document, const std::function<void(ObjectReader&)>& read)
{
    // "$" stands for the document's root and begins the path in each error. If read throws, done()
    // is not reached, so a bad value is reported ahead of unknown keys at this level.
    ObjectReader reader(document, "$");
    read(reader);
    reader.done();
}

}  // namespace corvane::cli
