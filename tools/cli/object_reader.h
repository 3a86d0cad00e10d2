// Reading a JSON object into record fields, member by member, with the
// path of each member in every error.
#ifndef CORVANE_CLI_OBJECT_READER_H
#define CORVANE_CLI_OBJECT_READER_H

#include "value_forms.h"

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace corvane::cli {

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
    void field(const char* key, std::vector<std::vector<double>>& target);
    void field(const char* key, std::vector<std::vector<std::int32_t>>& target);

    // A fixed array: the member must hold exactly N numbers.
    template <std::size_t N>
    void field(const char* key, std::array<std::int32_t, N>& target)
    {
        fixedInts(key, target.data(), N);
    }
    template <std::size_t N>
    void field(const char* key, std::array<double, N>& target)
    {
        fixedDoubles(key, target.data(), N);
    }

    // A fixed run of n bytes, written as hex text of exactly 2n digits.
    void hex(const char* key, std::uint8_t* target, std::size_t n);

    // The member itself, for forms the readers above do not cover; nullptr
    // when it is missing. Marks it as taken.
    const Json* member(const char* key) { return take(key); }
    // A member the form shows for people (a summary, a name) and encoding
    // does not read; it is not an unknown key.
    void ignore(const char* key) { take(key); }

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
    void fixedInts(const char* key, std::int32_t* target, std::size_t n);
    void fixedDoubles(const char* key, double* target, std::size_t n);

    const Json& object_;
    std::string path_;
    std::set<std::string> taken_;
};

// Reads a whole document: reader(ObjectReader&) fills the record, then any
// member left over is an error.
void readDocument(const Json& document, const std::function<void(ObjectReader&)>& read);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_OBJECT_READER_H
