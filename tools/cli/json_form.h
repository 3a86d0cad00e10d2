// Building blocks of the tool's JSON forms of records. Every form survives a
// round trip to the byte: texts that are not UTF-8 are written as hex, float
// fields as the decimal that reads back to the same float, non-finite
// numbers as "NaN", "Infinity" and "-Infinity".
#ifndef CORVANE_CLI_JSON_FORM_H
#define CORVANE_CLI_JSON_FORM_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::cli {

using Json = nlohmann::ordered_json;

// A JSON form that does not describe a record; what() names the member.
struct JsonFormError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Json textToJson(const std::string& bytes);
Json floatToJson(float value);
Json doubleToJson(double value);

template <class Number>
Json numbersToJson(const std::vector<Number>& values)
{
    Json list = Json::array();
    for (const Number v : values) {
        if constexpr (std::is_same<Number, float>::value) {
            list.push_back(floatToJson(v));
        } else if constexpr (std::is_same<Number, double>::value) {
            list.push_back(doubleToJson(v));
        } else {
            list.push_back(v);
        }
    }
    return list;
}

// Reads the members of one JSON object into record fields. A missing member
// leaves the field at its default; a member of the wrong kind, and (at
// done()) a member that no field took, is a JsonFormError naming its path.
class ObjectReader {
public:
    ObjectReader(const Json& object, std::string path);

    void field(const char* key, bool& target);
    void field(const char* key, std::uint8_t& target);
    void field(const char* key, std::int32_t& target);
    void field(const char* key, std::uint32_t& target);
    void field(const char* key, std::int64_t& target);
    void field(const char* key, std::uint64_t& target);
    void field(const char* key, float& target);
    void field(const char* key, double& target);
    void field(const char* key, std::string& target);
    void field(const char* key, std::vector<float>& target);
    void field(const char* key, std::vector<double>& target);
    void field(const char* key, std::vector<std::int32_t>& target);

    // A nested object, read by its own ObjectReader.
    void object(const char* key, const std::function<void(ObjectReader&)>& read);

    // A list of objects, each read into a default-constructed element.
    template <class T>
    void list(const char* key, std::vector<T>& target, const std::function<void(ObjectReader&, T&)>& read)
    {
        const Json* member = take(key);
        if (!member) return;
        const std::string at = path_ + "." + key;
        if (!member->is_array()) throw JsonFormError(at + ": expected an array");
        target.clear();
        target.resize(member->size());
        for (std::size_t i = 0; i < member->size(); ++i) {
            ObjectReader element((*member)[i], at + "[" + std::to_string(i) + "]");
            read(element, target[i]);
            element.done();
        }
    }

    // Fails on the members that no field took.
    void done() const;

    const std::string& path() const { return path_; }

private:
    const Json* take(const char* key);
    template <class Integer>
    void integer(const char* key, Integer& target);

    const Json& object_;
    std::string path_;
    std::set<std::string> taken_;
};

// Reads a whole document: reader(ObjectReader&) fills the record, then any
// member left over is an error.
void readDocument(const Json& document, const std::function<void(ObjectReader&)>& read);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_JSON_FORM_H
