// Two archives of the record descriptions that write the byte layout
// reference (docs/RECORDS.md): RecordLayout makes the table of a record type
// (field, type, size, offset rule, count rules), RecordDump lists the bytes
// of one encoded record field by field.
#ifndef CORVANE_RECORDS_DOC_RECORD_LAYOUT_H
#define CORVANE_RECORDS_DOC_RECORD_LAYOUT_H

#include "foundation/record_fields.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace corvane::doc {

// The name of a record type as its header spells it.
template <class T>
std::string typeName()
{
    // The OpenCV names are aliases of templates, so typeid would yield the template's spelling,
    // such as Point_<float>, and not the alias used in the headers.
    if (std::is_same<T, cv::Point2f>::value) return "cv::Point2f";
    if (std::is_same<T, cv::Point>::value) return "cv::Point";
    if (std::is_same<T, cv::Rect2f>::value) return "cv::Rect2f";
    std::string name = typeid(T).name();
#if defined(__GNUG__)
    int status = 0;
    // The demangler returns a buffer from malloc, which is why the pointer releases it with free.
    // A status other than 0 leaves the raw typeid name in place.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0) name = demangled.get();
#endif
    // Only the part after the last "::" is kept, so corvane::X becomes X. Tables are looked up by
    // this result, so the described types need distinct last names.
    const std::size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

template <class Number>
const char* numberName()
{
    if (std::is_same<Number, std::int32_t>::value) return "int32";
    if (std::is_same<Number, std::uint32_t>::value) return "uint32";
    if (std::is_same<Number, std::int64_t>::value) return "int64";
    if (std::is_same<Number, std::uint64_t>::value) return "uint64";
    if (std::is_same<Number, float>::value) return "float32";
    if (std::is_same<Number, double>::value) return "float64";
    if (std::is_same<Number, std::uint8_t>::value) return "byte";
    return "number";
}

std::string code(const std::string& name);
std::string numberText(double v);
std::string quoted(const std::string& text);
// "[[1, 0, 0], [0, 1, 0]]": a matrix of rows x cols doubles, row by row.
std::string matrixText(const double* v, std::size_t rows, std::size_t cols);

// Elements are joined as "[a, b]", and an empty list gives "[]". Each one is converted to double
// so that a single number formatter serves every element type.
template <class Number>
std::string listText(const std::vector<Number>& v)
{
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + numberText(static_cast<double>(v[i]));
    return s + "]";
}

// One line of a table, already turned into text. The offset is a string because after a variable
// field it reads "after ..." and is no longer a plain number.
struct Row {
    std::string offset;
    std::string field;
    std::string type;
    std::string size;
    std::string fallback;  // the value of a default record
    std::string rules;
};

// The table of one record type: its rows in encoded order, and its size
// when every field has a fixed one.
struct Table {
    std::string name;
    std::string note;
    std::vector<Row> rows;
    // Cleared by the first variable field and never set again. A table that embeds this type reads
    // it to decide whether its own later offsets can stay plain numbers.
    bool fixedSize = true;
    std::size_t size = 0;  // of the fixed part before the first variable field, or the whole when fixedSize
};

// The tables of one record kind, each type once, in the order they first
// appear.
struct Tables {
    std::vector<Table> tables;
    // Holds a name from the moment its table is begun, not when it is finished, so a type that
    // reaches itself again through a list does not recurse without end.
    std::set<std::string> named;

    // The pointer refers into the vector and is invalidated when another table is added, so use it
    // before the next layoutOf call. An unknown name gives nullptr.
    const Table* find(const std::string& name) const
    {
        for (const Table& t : tables) {
            if (t.name == name) return &t;
        }
        return nullptr;
    }
};

template <class T>
void layoutOf(Tables& tables, const std::string& note = "", const T& sample = T{});

// Writes the rows of one record type. Offsets are counted from the start of
// the record (or of the list element, part or block the table describes):
// a number while every field before is of fixed size, after that relative
// to the end of the last field of variable size.
class RecordLayout {
public:
    // Several archives can write to one table: object() makes an inner one with a longer prefix,
    // and its rows land in the same table.
    RecordLayout(Tables& tables, Table& table, std::string prefix = "")
        : tables_(tables), table_(table), prefix_(std::move(prefix))
    {
    }

    // The number methods read the sample's value just to fill the default column; type and size
    // are fixed by the method called.
    void i32(std::int32_t& v, const char* label) { fixedField(label, "int32", 4, std::to_string(v)); }
    void u32(std::uint32_t& v, const char* label) { fixedField(label, "uint32", 4, std::to_string(v)); }
    void i64(std::int64_t& v, const char* label) { fixedField(label, "int64", 8, std::to_string(v)); }
    void u64(std::uint64_t& v, const char* label) { fixedField(label, "uint64", 8, std::to_string(v)); }
    void f32(float& v, const char* label) { fixedField(label, "float32", 4, numberText(v)); }
    void f64(double& v, const char* label) { fixedField(label, "float64", 8, numberText(v)); }
    void flag(bool& v, const char* label)
    {
        fixedField(label, "bool", 1, v ? "true" : "false", "0 false, any other byte true; written as 0 or 1");
    }
    void presence(std::uint8_t& v, const char* label)
    {
        fixedField(label, "byte", 1, std::to_string(v), "0 clear, any other value set; kept as it is");
    }
    void spare(const char* label) { fixedField(label, "byte", 1, "0", "skipped by readers; written as 0"); }
    void padding(std::size_t n) { fixedField("padding", "padding", n, "0", "ignored; written as 0"); }
    // This overload has actual bytes to show, unlike the one taking a count, so its default column
    // tells whether they are all zero.
    template <std::size_t N>
    void padding(std::uint8_t (&bytes)[N])
    {
        fixedField("padding", "padding", N, bytesText(bytes, N), "carried as they are, not read");
    }
    void bytes(std::uint8_t* v, std::size_t n, const char* label)
    {
        fixedField(label, "byte[" + std::to_string(n) + "]", n, bytesText(v, n), "carried as they are");
    }
    // The count here takes 8 bytes, unlike the 4-byte counts of the lists.
    void text(std::string& v, const char* label)
    {
        variableField(label, "string", "8 + n", quoted(v),
                      "uint64 byte count n, then the n bytes, no terminator; n at most the bytes left");
    }
    // For int32 elements the size column reads "4 + 4n": the count, then n elements of 4 bytes.
    template <class Number>
    void numbers(std::vector<Number>& v, const char* label)
    {
        const std::string size = std::to_string(sizeof(Number));
        variableField(label, std::string("list of ") + numberName<Number>(), "4 + " + size + "n", listText(v),
                      countRule(sizeof(Number)));
    }
    template <class Number>
    void numberLists(std::vector<std::vector<Number>>& v, const char* label)
    {
        const std::string size = std::to_string(sizeof(Number));
        std::string lists = "[";
        for (std::size_t i = 0; i < v.size(); ++i) lists += (i ? ", " : "") + listText(v[i]);
        // The outer count is bounded by 4 bytes per list because even an empty inner list takes up
        // its own 4-byte count. The inner counts are bounded by the element size.
        variableField(label, std::string("list of lists of ") + numberName<Number>(),
                      "4 + each list (4 + " + size + "n)", lists + "]",
                      countRule(4) + "; each list: " + countRule(sizeof(Number)));
    }
    template <class T>
    void list(std::vector<T>& v, const char* label)
    {
        // The element type gets its own table, built from a default element, so this row need only
        // name it. A list that is not empty in the sample leaves the default column blank.
        layoutOf<T>(tables_);
        variableField(label, "list of " + code(typeName<T>()), "4 + the elements", v.empty() ? "[]" : "",
                      countRule(minimumSize<T>()) + " (" + std::to_string(minimumSize<T>()) +
                          " bytes: the smallest " + code(typeName<T>()) + ")");
    }
    template <class T>
    void blocks(std::vector<T>& v, const char* label)
    {
        // Blocks are memory images of equal length, so sizeof(T) serves both as the exact element
        // size in the size column and as the divisor in the count rule.
        layoutOf<T>(tables_, blockNote<T>());
        variableField(label, "list of " + code(typeName<T>()) + " blocks", "4 + " + std::to_string(sizeof(T)) + "n",
                      v.empty() ? "[]" : "", countRule(sizeof(T)));
    }
    // No count is encoded, as N is part of the type; the field is therefore of fixed size and
    // later offsets stay numeric.
    template <class Number, std::size_t N>
    void fixed(std::array<Number, N>& v, const char* label)
    {
        fixedField(label, std::string(numberName<Number>()) + "[" + std::to_string(N) + "]", N * sizeof(Number),
                   listText(std::vector<Number>(v.begin(), v.end())));
    }
    template <std::size_t R, std::size_t C>
    void smallMatrix(double* v, const char* label)
    {
        fixedField(label, "float64[" + std::to_string(R) + "][" + std::to_string(C) + "]", R * C * 8,
                   matrixText(v, R, C), "a " + std::to_string(R) + " x " + std::to_string(C) + " matrix, row by row");
    }
    template <std::size_t M, std::size_t R, std::size_t C>
    void smallMatrices(double* v, const char* label)
    {
        std::string all;
        // Matrices lie one after another, R * C doubles each. With M = 2, R = 3 and C = 4 the
        // second starts at v + 12, and the field takes 2 * 3 * 4 * 8 = 192 bytes.
        for (std::size_t m = 0; m < M; ++m) all += (m ? ", " : "") + matrixText(v + m * R * C, R, C);
        fixedField(label, "float64[" + std::to_string(M) + "][" + std::to_string(R) + "][" + std::to_string(C) + "]",
                   M * R * C * 8, all,
                   std::to_string(M) + " matrices of " + std::to_string(R) + " x " + std::to_string(C) +
                       ", each row by row");
    }
    void matrix(cv::Mat& m, const char* label)
    {
        // The 12 fixed bytes are the three int32 header values; the pixels after them make the
        // whole field variable.
        variableField(label, "matrix", "12 + pixel bytes", m.empty() ? "empty" : "",
                      "int32 OpenCV type code, int32 width, int32 height; then, when width and height are both "
                      "non-zero, height x width x element size bytes of pixels, row by row; width and height not "
                      "negative, the pixel bytes at most the bytes left");
    }
    template <class T>
    void object(T& part, const char* label)
    {
        // The part's fields are listed in the current table as "label.field", not in a table of
        // their own.
        RecordLayout inner(tables_, table_, prefix_ + label + ".");
        // The position is handed in and taken back out. If the part starts at 8 and holds two
        // doubles, at_ must be 24 afterwards, or the next field would repeat offset 8. The table's
        // size needs no such copy, since both archives share the table.
        inner.base_ = base_;
        inner.at_ = at_;
        describe(inner, part);
        base_ = inner.base_;
        at_ = inner.at_;
    }
    template <class T>
    void record(T& part, const char* label)
    {
        // The part serves as the sample, so its table shows the defaults this owner gives it. That
        // holds only when the type is first met; later uses keep the existing table.
        layoutOf<T>(tables_, "", part);
        // The table is looked up after layoutOf, which has made sure that it exists.
        partField(label, code(typeName<T>()), tables_.find(typeName<T>()), "");
    }
    template <class T>
    void block(T& part, const char* label)
    {
        layoutOf<T>(tables_, blockNote<T>(), part);
        partField(label, code(typeName<T>()) + " block", tables_.find(typeName<T>()),
                  "a fixed block, written and read whole");
    }
    template <class T>
    void flat(T& part)
    {
        layoutOf<T>(tables_, blockNote<T>() + ", at the start of every defect record", part);
        // There is no label to use here, so the type's name stands as the field name.
        partField(typeName<T>(), code(typeName<T>()) + " block", tables_.find(typeName<T>()),
                  "a fixed block, written and read whole");
    }
    template <class Reason>
    void none(const char* label, Reason reason)
    {
        // The row documents a place where nothing is encoded, so at_ stays as it is and the next
        // field shows the same offset. The reason is a callable and is run only here.
        table_.rows.push_back({offsetText(), prefix_ + label, "nothing", "0", "", reason()});
    }

private:
    static std::string countRule(std::size_t perElement)
    {
        return "int32 count n, 0 <= n <= bytes left / " + std::to_string(perElement);
    }
    template <class T>
    static std::string blockNote()
    {
        return "A fixed block of " + std::to_string(sizeof(T)) + " bytes, the memory image of the struct, padding "
               "included";
    }
    static std::string bytesText(const std::uint8_t* v, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            if (v[i] != 0) return "not zero";
        }
        return "0";
    }

    // With no variable field so far this is a plain number such as "12". Later it counts from the
    // end of the last variable field, as in "after name + 4", and the "+ 0" is dropped.
    std::string offsetText() const
    {
        if (base_.empty()) return std::to_string(at_);
        return "after " + code(base_) + (at_ == 0 ? "" : " + " + std::to_string(at_));
    }

    void fixedField(const std::string& label, const std::string& type, std::size_t n, const std::string& fallback,
                    const std::string& rules = "")
    {
        // The row takes its offset before at_ moves on, so it shows where the field starts.
        table_.rows.push_back({offsetText(), prefix_ + label, type, std::to_string(n), fallback, rules});
        at_ += n;
        // The size stops growing at the first variable field, while at_ keeps counting from that
        // field's end.
        if (table_.fixedSize) table_.size += n;
    }

    void variableField(const std::string& label, const std::string& type, const std::string& size,
                       const std::string& fallback, const std::string& rules)
    {
        // The row must be added before base_ changes, or the field would be described as lying
        // after itself.
        table_.rows.push_back({offsetText(), prefix_ + label, type, size, fallback, rules});
        base_ = prefix_ + label;
        at_ = 0;
        table_.fixedSize = false;
    }

    void partField(const std::string& label, const std::string& type, const Table* inner, const std::string& rules)
    {
        // A part with a fixed size moves the offset by a known number of bytes. Otherwise, or when
        // its table is not found, the offsets after it restart from its end. The default column
        // stays blank because the values are in the part's own table.
        if (inner && inner->fixedSize) {
            fixedField(label, type, inner->size, "", rules);
        } else {
            variableField(label, type, "variable", "", rules);
        }
    }

    Tables& tables_;
    Table& table_;
    std::string prefix_;
    std::string base_;  // the last field of variable size, or none
    std::size_t at_ = 0;
};

// Builds the table of a type the first time it is met and does nothing on later calls. Describing
// the record can call this again for the types it holds.
template <class T>
void layoutOf(Tables& tables, const std::string& note, const T& sample)
{
    const std::string name = typeName<T>();
    if (!tables.named.insert(name).second) return;
    // The table's place is taken now, so that a type comes before the types
    // it holds.
    tables.tables.push_back({name, note, {}, true, 0});
    // The place is kept as an index because nested calls add tables and may reallocate the vector.
    // For a type A that holds B, A stays at 0 and B at 1, although B is finished first.
    const std::size_t at = tables.tables.size() - 1;
    Table table{name, note, {}, true, 0};
    // describe() works on a record it may change, while the sample is const, so it gets a copy.
    T record = sample;
    RecordLayout archive(tables, table);
    describe(archive, record);
    tables.tables[at] = std::move(table);
}

// One field of an encoded record: where it is, its bytes and its value.
struct DumpRow {
    // Counted from the start of the whole dumped record, also for fields of nested parts and list
    // elements.
    std::size_t offset;
    std::size_t size;
    std::string field;
    std::string value;
};

// Walks an encoded record field by field beside its decoded form, giving
// each field's offset, size and value; lists give their count, then their
// elements' fields.
class RecordDump : public DescendingArchive<RecordDump> {
public:
    // The outermost archive counts in its own_, while inner ones are given its pointer. All of
    // them advance one position, so nothing has to be copied back after a nested part, but the
    // outer archive must outlive the inner ones.
    RecordDump(std::vector<DumpRow>& rows, std::string prefix = "", std::size_t* at = nullptr)
        : rows_(rows), prefix_(std::move(prefix)), at_(at ? at : &own_)
    {
    }

    template <class T>
    void object(T& part, const char* label)
    {
        RecordDump inner(rows_, prefix_ + label + ".", at_);
        describe(inner, part);
    }
    // Parts that the layout gives a table of their own are opened here in place, so the dump shows
    // their single fields under a longer prefix.
    template <class T>
    void record(T& part, const char* label)
    {
        object(part, label);
    }
    template <class T>
    void block(T& part, const char* label)
    {
        // A block is encoded whole but dumped by its described fields. These, padding included,
        // must add up to the block's size, or the offsets after it would be wrong.
        object(part, label);
    }

    void i32(std::int32_t& v, const char* label) { add(label, 4, std::to_string(v)); }
    void u32(std::uint32_t& v, const char* label) { add(label, 4, std::to_string(v)); }
    void i64(std::int64_t& v, const char* label) { add(label, 8, std::to_string(v)); }
    void u64(std::uint64_t& v, const char* label) { add(label, 8, std::to_string(v)); }
    void f32(float& v, const char* label) { add(label, 4, numberText(v)); }
    void f64(double& v, const char* label) { add(label, 8, numberText(v)); }
    void flag(bool& v, const char* label) { add(label, 1, v ? "true" : "false"); }
    void presence(std::uint8_t& v, const char* label) { add(label, 1, std::to_string(v)); }
    void spare(const char* label) { add(label, 1, "skipped"); }
    // Padding gets a row although it has no value to show, since the position must still move past
    // it.
    void padding(std::size_t n) { add("padding", n, ""); }
    template <std::size_t N>
    void padding(std::uint8_t (&)[N])
    {
        add("padding", N, "");
    }
    void bytes(std::uint8_t*, std::size_t n, const char* label) { add(label, n, ""); }
    // The 8 bytes are the count in front of the characters, so an empty string still takes 8.
    void text(std::string& v, const char* label) { add(label, 8 + v.size(), quoted(v)); }
    template <class Number>
    void numbers(std::vector<Number>& v, const char* label)
    {
        add(label, 4 + v.size() * sizeof(Number), listText(v));
    }
    template <class Number>
    void numberLists(std::vector<std::vector<Number>>& v, const char* label)
    {
        // The outer count has a row of its own, and each inner row includes that list's count. For
        // {{1, 2}, {3}} of int32 the rows take 4, 12 and 8 bytes, 24 in all.
        add(std::string(label) + " count", 4, std::to_string(v.size()));
        for (std::size_t i = 0; i < v.size(); ++i) {
            add(std::string(label) + "[" + std::to_string(i) + "]", 4 + v[i].size() * sizeof(Number), listText(v[i]));
        }
    }
    template <class T>
    void list(std::vector<T>& v, const char* label)
    {
        add(std::string(label) + " count", 4, std::to_string(v.size()));
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Each element is walked under its index, giving names such as "label[0].field". An
            // empty list leaves just the count row.
            RecordDump inner(rows_, prefix_ + label + "[" + std::to_string(i) + "].", at_);
            describe(inner, v[i]);
        }
    }
    template <class T>
    void blocks(std::vector<T>& v, const char* label)
    {
        list(v, label);
    }
    template <class Number, std::size_t N>
    void fixed(std::array<Number, N>& v, const char* label)
    {
        // Only the elements are counted, as a fixed array has no length in the encoding.
        add(label, N * sizeof(Number), listText(std::vector<Number>(v.begin(), v.end())));
    }
    template <std::size_t R, std::size_t C>
    void smallMatrix(double* v, const char* label)
    {
        add(label, R * C * 8, matrixText(v, R, C));
    }
    template <std::size_t M, std::size_t R, std::size_t C>
    void smallMatrices(double* v, const char* label)
    {
        std::string all;
        // Each step moves on by R * C doubles, so the matrices are listed in the order they lie in
        // memory.
        for (std::size_t m = 0; m < M; ++m) all += (m ? ", " : "") + matrixText(v + m * R * C, R, C);
        add(label, M * R * C * 8, all);
    }
    void matrix(cv::Mat& m, const char* label);

private:

    // Every row is made here, which keeps the rows without gaps: each starts where the one before
    // it ended. A wrong n would shift all later offsets.
    void add(const std::string& label, std::size_t n, const std::string& value)
    {
        rows_.push_back({*at_, n, prefix_ + label, value});
        *at_ += n;
    }

    // Belongs to the caller and is shared with the inner archives, so the rows come out in encoded
    // order across all nesting levels.
    std::vector<DumpRow>& rows_;
    std::string prefix_;
    std::size_t own_ = 0;
    // Points to own_ of this archive or of the outermost one.
    std::size_t* at_;
};

}  // namespace corvane::doc

#endif  // CORVANE_RECORDS_DOC_RECORD_LAYOUT_H
