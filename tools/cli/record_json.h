// The tool's archives of the record descriptions: a record's JSON form from
// its bytes (or from a decoded record) and its bytes from the JSON form.
//
// The form has one member per field, keyed by the field's label, in encoded
// order; parts, nested records and blocks are objects, lists arrays. Bytes a
// decoded record does not hold are shown too, so that encoding the form gives
// the record back to the byte: the padding bytes of an object appear as one
// "padding" member (hex) at its end, only when one of them is not zero; a
// spare byte as a number; a matrix with the type, width and height the record
// holds.
#ifndef CORVANE_CLI_RECORD_JSON_H
#define CORVANE_CLI_RECORD_JSON_H

#include "json_form.h"

#include "foundation/record_fields.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace corvane::cli {

// Builds the JSON form of a record. With a reader, every field is read from
// it first, with the library's bounds and error labels; without one, the
// record's values are shown.
class RecordToJson {
public:
    RecordToJson(Json& object, ByteReader* reader) : out_(object), r_(reader) {}

    void i32(std::int32_t& v, const char* label) { number(v, label); }
    void u32(std::uint32_t& v, const char* label) { number(v, label); }
    void i64(std::int64_t& v, const char* label) { number(v, label); }
    void u64(std::uint64_t& v, const char* label) { number(v, label); }
    void f32(float& v, const char* label)
    {
        if (r_) r_->readF32(v, label);
        out_[label] = floatToJson(v);
    }
    void f64(double& v, const char* label)
    {
        if (r_) r_->readF64(v, label);
        out_[label] = doubleToJson(v);
    }
    void flag(bool& v, const char* label)
    {
        if (r_) r_->readBool(v, label);
        out_[label] = v;
    }
    void presence(std::uint8_t& v, const char* label) { number(v, label); }
    void spare(const char* label)
    {
        std::uint8_t v = 0;
        number(v, label);
    }
    void padding(std::size_t n)
    {
        if (!r_) {
            padding_.insert(padding_.end(), n, 0);
            return;
        }
        const std::uint8_t* bytes = r_->take(n, "padding");
        padding_.insert(padding_.end(), bytes, bytes + n);
    }
    template <std::size_t N>
    void padding(std::uint8_t (&bytes)[N])
    {
        if (r_) r_->readNumbers(bytes, N, "padding");
        padding_.insert(padding_.end(), bytes, bytes + N);
    }
    void bytes(std::uint8_t* v, std::size_t n, const char* label)
    {
        if (r_) r_->readNumbers(v, n, label);
        out_[label] = bytesToHex(v, n);
    }
    void text(std::string& v, const char* label)
    {
        if (r_) r_->readString(v, label);
        out_[label] = textToJson(v);
    }
    template <class Number>
    void numbers(std::vector<Number>& v, const char* label)
    {
        if (r_) decodeList(*r_, v, label);
        out_[label] = numbersToJson(v);
    }
    template <class Number>
    void numberLists(std::vector<std::vector<Number>>& v, const char* label)
    {
        if (r_) {
            RecordReader reader(*r_);
            reader.numberLists(v, label);
        }
        Json rows = Json::array();
        for (const std::vector<Number>& row : v) rows.push_back(numbersToJson(row));
        out_[label] = rows;
    }
    template <class T>
    void list(std::vector<T>& v, const char* label)
    {
        Json items = Json::array();
        if (r_) {
            // Each element is shown as it is read; the record keeps none.
            const std::size_t count = r_->readCount(minimumSize<T>(), label);
            for (std::size_t k = 0; k < count; ++k) {
                T element;
                items.push_back(elementForm(element));
            }
        } else {
            for (T& element : v) items.push_back(elementForm(element));
        }
        out_[label] = items;
    }
    template <class T>
    void blocks(std::vector<T>& v, const char* label)
    {
        list(v, label);
    }
    template <class Number, std::size_t N>
    void fixed(std::array<Number, N>& v, const char* label)
    {
        if (r_) r_->readNumbers(v.data(), N, label);
        out_[label] = numbersToJson(v.data(), N);
    }
    template <std::size_t R, std::size_t C>
    void smallMatrix(double* v, const char* label)
    {
        if (r_) r_->readNumbers(v, R * C, label);
        out_[label] = matrixRowsToJson(v, R, C);
    }
    template <std::size_t M, std::size_t R, std::size_t C>
    void smallMatrices(double* v, const char* label)
    {
        if (r_) r_->readNumbers(v, M * R * C, label);
        Json all = Json::array();
        for (std::size_t m = 0; m < M; ++m) all.push_back(matrixRowsToJson(v + m * R * C, R, C));
        out_[label] = all;
    }
    void matrix(cv::Mat& m, const char* label);
    template <class T>
    void object(T& part, const char* label)
    {
        const char* scope = r_ ? r_->scope() : nullptr;
        if (r_) r_->setScope(label);
        nested(part, label);
        if (r_) r_->setScope(scope);
    }
    template <class T>
    void record(T& part, const char* label)
    {
        nested(part, label);
    }
    template <class T>
    void block(T& part, const char* label)
    {
        // The block is there whole, or the error names the block.
        if (r_) ByteReader(*r_).take(sizeof(T), label);
        nested(part, label);
    }
    template <class T>
    void flat(T& part)
    {
        describe(*this, part);
    }
    template <class Reason>
    void none(const char*, Reason)
    {
    }

    // Adds the padding member; called once all fields are in.
    void finish()
    {
        if (std::any_of(padding_.begin(), padding_.end(), [](std::uint8_t b) { return b != 0; })) {
            out_["padding"] = bytesToHex(padding_.data(), padding_.size());
        }
    }

private:
    template <class Number>
    void number(Number& v, const char* label)
    {
        if (r_) r_->readNumbers(&v, 1, label);
        out_[label] = v;
    }

    template <class T>
    Json form(T& part)
    {
        Json object = Json::object();
        RecordToJson archive(object, r_);
        describe(archive, part);
        archive.finish();
        return object;
    }

    template <class T>
    void nested(T& part, const char* label)
    {
        out_[label] = form(part);
    }

    template <class T>
    Json elementForm(T& element)
    {
        const char* scope = r_ ? r_->scope() : nullptr;
        if (r_) r_->setScope(nullptr);
        Json object = form(element);
        if (r_) r_->setScope(scope);
        return object;
    }

    Json& out_;
    ByteReader* r_;
    std::vector<std::uint8_t> padding_;
};

// The JSON form of the record read from reader; the reader ends after it.
template <class Record>
Json recordToJson(ByteReader& reader)
{
    Record record;
    Json form = Json::object();
    RecordToJson archive(form, &reader);
    describe(archive, record);
    archive.finish();
    return form;
}

// The JSON form of a decoded record.
template <class Record>
Json recordToJson(const Record& record)
{
    Json form = Json::object();
    RecordToJson archive(form, nullptr);
    describe(archive, const_cast<Record&>(record));
    archive.finish();
    return form;
}

// Encodes a record from its JSON form, field by field into bytes. A missing
// member leaves its field at the record's default.
class RecordFromJson {
public:
    RecordFromJson(ObjectReader& in, std::vector<std::uint8_t>& out) : in_(in), out_(out) {}

    void i32(std::int32_t& v, const char* label) { field(v, label); }
    void u32(std::uint32_t& v, const char* label) { field(v, label); }
    void i64(std::int64_t& v, const char* label) { field(v, label); }
    void u64(std::uint64_t& v, const char* label) { field(v, label); }
    void f32(float& v, const char* label) { field(v, label); }
    void f64(double& v, const char* label) { field(v, label); }
    void flag(bool& v, const char* label)
    {
        in_.field(label, v);
        const std::uint8_t byte = v ? 1 : 0;
        append(&byte, 1);
    }
    void presence(std::uint8_t& v, const char* label);
    void spare(const char* label)
    {
        std::uint8_t v = 0;
        field(v, label);
    }
    void padding(std::size_t n)
    {
        padding_.push_back({out_.size(), n});
        out_.insert(out_.end(), n, 0);
    }
    template <std::size_t N>
    void padding(std::uint8_t (&)[N])
    {
        padding(N);
    }
    void bytes(std::uint8_t* v, std::size_t n, const char* label)
    {
        in_.hex(label, v, n);
        append(v, n);
    }
    void text(std::string& v, const char* label)
    {
        in_.field(label, v);
        const std::uint64_t n = v.size();
        append(&n, 8);
        append(v.data(), v.size());
    }
    template <class Number>
    void numbers(std::vector<Number>& v, const char* label)
    {
        in_.field(label, v);
        appendNumbers(v);
    }
    template <class Number>
    void numberLists(std::vector<std::vector<Number>>& v, const char* label)
    {
        in_.field(label, v);
        appendCount(v.size());
        for (const std::vector<Number>& row : v) appendNumbers(row);
    }
    template <class T>
    void list(std::vector<T>& v, const char* label)
    {
        const std::size_t at = out_.size();
        appendCount(0);
        in_.list<T>(label, v, [this](ObjectReader& element, T& item) {
            RecordFromJson archive(element, out_);
            describe(archive, item);
            archive.finish();
        });
        const auto count = static_cast<std::int32_t>(v.size());
        std::memcpy(out_.data() + at, &count, 4);
    }
    template <class T>
    void blocks(std::vector<T>& v, const char* label)
    {
        list(v, label);
    }
    template <class Number, std::size_t N>
    void fixed(std::array<Number, N>& v, const char* label)
    {
        in_.field(label, v);
        append(v.data(), N * sizeof(Number));
    }
    template <std::size_t R, std::size_t C>
    void smallMatrix(double* v, const char* label)
    {
        if (const Json* member = in_.member(label)) matrixRowsFromJson(*member, at(label), v, R, C);
        append(v, R * C * 8);
    }
    template <std::size_t M, std::size_t R, std::size_t C>
    void smallMatrices(double* v, const char* label)
    {
        if (const Json* member = in_.member(label)) {
            if (!member->is_array() || member->size() != M) {
                throw JsonFormError(at(label) + ": expected " + countWord(M) + " " + std::to_string(R) + " x " +
                                    std::to_string(C) + " matrices");
            }
            for (std::size_t m = 0; m < M; ++m) {
                matrixRowsFromJson((*member)[m], at(label) + "[" + std::to_string(m) + "]", v + m * R * C, R, C);
            }
        }
        append(v, M * R * C * 8);
    }
    void matrix(cv::Mat& m, const char* label);
    template <class T>
    void object(T& part, const char* label)
    {
        nested(part, label);
    }
    template <class T>
    void record(T& part, const char* label)
    {
        nested(part, label);
    }
    template <class T>
    void block(T& part, const char* label)
    {
        nested(part, label);
    }
    template <class T>
    void flat(T& part)
    {
        describe(*this, part);
    }
    template <class Reason>
    void none(const char* label, Reason reason)
    {
        if (in_.member(label)) throw JsonFormError(at(label) + ": " + reason());
    }

    // Reads the padding member into the padding bytes of this object.
    void finish();

private:
    struct PaddingRun {
        std::size_t offset;
        std::size_t size;
    };

    std::string at(const char* label) const { return in_.path() + "." + label; }
    static std::string countWord(std::size_t n);

    void append(const void* bytes, std::size_t n)
    {
        const auto* at = static_cast<const std::uint8_t*>(bytes);
        out_.insert(out_.end(), at, at + n);
    }
    void appendCount(std::size_t n)
    {
        const auto count = static_cast<std::int32_t>(n);
        append(&count, 4);
    }
    template <class Number>
    void appendNumbers(const std::vector<Number>& v)
    {
        appendCount(v.size());
        append(v.data(), v.size() * sizeof(Number));
    }
    template <class Number>
    void field(Number& v, const char* label)
    {
        in_.field(label, v);
        append(&v, sizeof v);
    }
    template <class T>
    void nested(T& part, const char* label)
    {
        static const Json kEmpty = Json::object();
        const Json* member = in_.member(label);
        ObjectReader reader(member ? *member : kEmpty, at(label));
        RecordFromJson archive(reader, out_);
        describe(archive, part);
        archive.finish();
        reader.done();
    }

    ObjectReader& in_;
    std::vector<std::uint8_t>& out_;
    std::vector<PaddingRun> padding_;
};

// The bytes of the record a JSON form describes; throws JsonFormError.
template <class Record>
std::vector<std::uint8_t> recordFromJson(const Json& form)
{
    Record record;
    std::vector<std::uint8_t> bytes;
    readDocument(form, [&](ObjectReader& in) {
        RecordFromJson archive(in, bytes);
        describe(archive, record);
        archive.finish();
    });
    return bytes;
}

}  // namespace corvane::cli

#endif  // CORVANE_CLI_RECORD_JSON_H
