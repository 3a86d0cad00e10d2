// corvane_records_doc: writes the byte layout reference of every record
// kind (docs/RECORDS.md) from the record descriptions the library decodes
// with, with one worked example per kind encoded by the records library.
//
//   corvane_records_doc               the document on stdout
//   corvane_records_doc --write FILE  the document into FILE
//   corvane_records_doc --check FILE  exit 1 when FILE is not the document
#include "record_layout.h"

#include "classify/classify_records.h"
#include "corvane/records.h"
#include "foundation/limits.h"
#include "learn/learn_records.h"
#include "query/collection_rules.h"
#include "query/defect_records.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace corvane::doc {

// Wraps a name in backquotes for Markdown. The name goes in unescaped, which suits field and table
// names but not text that may hold a backquote.
std::string code(const std::string& name) { return "`" + name + "`"; }

std::string numberText(double v)
{
    // Handled before the format call because the C library may print a NaN as "nan" or "-nan"
    // depending on platform and sign, and the text has to be the same everywhere for --check.
    if (std::isnan(v)) return "NaN";
    // The longest %.9g result is about 16 characters (sign, nine digits, point, three-digit
    // exponent), so 32 cannot truncate.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// v is read row by row and must hold rows * cols values. A 2 x 2 identity gives "[[1, 0], [0,
// 1]]"; zero rows give "[]".
std::string matrixText(const double* v, std::size_t rows, std::size_t cols)
{
    std::string s = "[";
    for (std::size_t r = 0; r < rows; ++r) {
        s += r ? ", [" : "[";
        for (std::size_t c = 0; c < cols; ++c) s += (c ? ", " : "") + numberText(v[r * cols + c]);
        s += "]";
    }
    return s + "]";
}

// Called while a record is described to the dump: a matrix field becomes one row whose value is a
// summary of type, width and height, with the elements added only for single-channel float
// matrices. Width is cols and height is rows, so a four-bin column histogram reads "CV_32FC1,
// width 1, height 4: ..." followed by its bins.
void RecordDump::matrix(cv::Mat& m, const char* label)
{
    std::string value = cv::typeToString(m.type()) + ", width " + std::to_string(m.cols) + ", height " +
                        std::to_string(m.rows);
    // The float iterators below are valid only for elements of exactly one float, hence the test
    // on depth and channels. Other matrices keep the bare summary.
    if (!m.empty() && m.depth() == CV_32F && m.channels() == 1) {
        // Copying through iterators also works for a matrix whose rows are not contiguous in
        // memory, where reading on from its data pointer would not.
        std::vector<float> pixels(m.begin<float>(), m.end<float>());
        value += ": " + listText(pixels);
    }
    add(label, encodedMatrixSize(m), value);
}

namespace {

// Escapes the pipes in a text so that it stays inside one Markdown table cell.
std::string cell(std::string text)
{
    // The search resumes two characters on, past the backslash and the pipe just written; resuming
    // any earlier would find the same pipe again and never end. "a|b" has its pipe at 1, becomes
    // "a\|b", and the search goes on at 3.
    for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2)) text.replace(at, 1, "\\|");
    return text;
}

void printTable(std::ostream& out, const Table& table)
{
    out << "### " << code(table.name);
    // A byte total appears only for a table of fixed size; where the size depends on the content
    // or the variant, a single number would be wrong.
    if (table.fixedSize) out << ", " << table.size << " bytes";
    out << "\n\n";
    // The full stop is added here, so a note is written without one.
    if (!table.note.empty()) out << table.note << ".\n\n";
    out << "| Offset | Field | Type | Bytes | Default | Rules |\n|---|---|---|---|---|---|\n";
    for (const Row& row : table.rows) {
        out << "| " << cell(row.offset) << " | " << code(row.field) << " | " << cell(row.type) << " | "
            << cell(row.size) << " | " << cell(row.fallback) << " | " << cell(row.rules) << " |\n";
    }
    out << "\n";
}

// Returns a reference into the vector of tables, for changing a table in place. It holds only
// until a table is added. Throwing on an unknown name makes a renamed struct stop the document,
// like a renamed field in annotate.
Table& tableOf(Tables& tables, const std::string& name)
{
    for (Table& t : tables.tables) {
        if (t.name == name) return t;
    }
    throw std::logic_error("no table " + name);
}

// Adds what a collector makes of a field to its rules; a field that is not
// there (renamed, say) stops the document.
void annotate(Tables& tables, const std::string& table, const std::string& field, const std::string& text)
{
    for (Row& row : tableOf(tables, table).rows) {
        if (row.field != field) continue;
        // Added text follows the rules that the description gave, so several calls for one field
        // build up in call order: "a" and then "b" give "a; b". Calls therefore belong after the
        // tables are filled and before they are printed.
        row.rules = row.rules.empty() ? text : row.rules + "; " + text;
        return;
    }
    throw std::logic_error("no field " + field + " in " + table);
}

// Quotes a rule's wording with a leading space, so it can be appended straight to a sentence:
// said("x") gives ` ("x")`. Callers pass the rule constants of the library's headers, which keeps
// the quoted wording in step with them.
std::string said(const char* words) { return std::string(" (\"") + words + "\")"; }

void printTables(std::ostream& out, const Tables& tables)
{
    for (const Table& table : tables.tables) printTable(out, table);
}

// The tables of a record whose layout depends on a value (the learn
// record's stage): one run per variant, the first table's rows merged, the
// cells that differ given per variant.
template <class T>
Tables variantTables(const std::vector<std::pair<std::string, T>>& variants)
{
    // The variants must not be empty, and their first tables must have the same rows in the same
    // order, since cells are matched by row index alone. Offsets and field names are kept from the
    // first variant.
    Tables merged;
    std::vector<Table> firsts;
    for (const auto& variant : variants) {
        Tables one;
        layoutOf<T>(one, "", variant.second);
        firsts.push_back(one.tables.front());
        if (merged.tables.empty()) merged.tables.push_back(one.tables.front());
        // Starts at 1 because table 0 is the record's own and is merged cell by cell below. The
        // tables of parts are kept once per name, in order of first appearance, so a part that
        // only stage 2 uses is still listed.
        for (std::size_t i = 1; i < one.tables.size(); ++i) {
            if (!merged.find(one.tables[i].name)) merged.tables.push_back(one.tables[i]);
        }
    }
    // Taken only after the loop, because a push_back into merged.tables could move the tables and
    // leave the reference dangling.
    Table& first = merged.tables.front();
    // Variants of equal value share one entry: "variable (stage 1, stage 2); 0 (any other stage)".
    const auto join = [&](std::size_t row, std::string Row::*member) {
        std::vector<std::pair<std::string, std::string>> groups;  // value, variants
        // Becomes false as soon as one variant has an empty cell. A value shared by the remaining
        // variants then keeps its label, so it doesn't read as applying to all of them.
        bool everyVariant = true;
        for (std::size_t v = 0; v < firsts.size(); ++v) {
            const std::string& value = firsts[v].rows[row].*member;
            everyVariant = everyVariant && !value.empty();
            if (value.empty()) continue;
            // A linear search keeps the groups in the order of the variants, which a sorted map
            // would not.
            auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == value; });
            if (group == groups.end()) {
                groups.emplace_back(value, variants[v].first);
            } else {
                group->second += ", " + variants[v].first;
            }
        }
        // The bare value is used only if every variant has it. With "x" in stages 1 and 2 and
        // nothing in the others, the result is "x (stage 1, stage 2)"; with no value anywhere it
        // is empty.
        if (groups.size() == 1 && everyVariant) return groups[0].first;
        std::string joined;
        for (const auto& g : groups) joined += (joined.empty() ? "" : "; ") + g.first + " (" + g.second + ")";
        return joined;
    };
    for (std::size_t row = 0; row < first.rows.size(); ++row) {
        // join reads the copies in firsts, not the merged table, so overwriting the cells here
        // doesn't disturb the later joins.
        first.rows[row].type = join(row, &Row::type);
        first.rows[row].size = join(row, &Row::size);
        // The last variant is the default record.
        first.rows[row].fallback = firsts.back().rows[row].fallback;
        first.rows[row].rules = join(row, &Row::rules);
    }
    // The variants differ in length, so the first variant's byte total must not appear in the
    // heading.
    first.fixedSize = false;
    return merged;
}

// Two lowercase digits per byte with a space between bytes: 0x0a, 0xff gives "0a ff". Zero bytes
// give an empty string.
std::string hex(const std::uint8_t* bytes, std::size_t n)
{
    static const char* const digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// A worked example: the record's fields with their offsets and bytes, then
// every byte of the record.
template <class Record>
void printExample(std::ostream& out, const Record& record, const cv::Mat& matrix, std::size_t size)
{
    // The dump supplies offsets, sizes and values, while the bytes come from the encoded matrix.
    // The example is right only if the record and the matrix hold the same values and size is the
    // record's encoded length, not the matrix's.
    std::vector<DumpRow> rows;
    RecordDump dump(rows);
    // The dump takes fields by mutable reference, as RecordDump::matrix does, so it walks a copy
    // of the const record.
    Record copy = record;
    describe(dump, copy);
    out << "| Offset | Bytes | Field | Value |\n|---|---|---|---|\n";
    constexpr std::size_t kShown = 16;
    for (const DumpRow& row : rows) {
        // Reads straight from matrix.data by record offset, which needs a matrix of contiguous
        // bytes. Long fields are cut to 16 bytes: one of 40 bytes shows the first 16 and then "...
        // (40 bytes)". The full bytes follow in the dump below.
        std::string bytes = hex(matrix.data + row.offset, std::min(row.size, kShown));
        if (row.size > kShown) bytes += " ... (" + std::to_string(row.size) + " bytes)";
        out << "| " << row.offset << " | " << bytes << " | " << code(row.field) << " | " << cell(row.value) << " |\n";
    }
    // The matrix is square, so it is usually larger than the record: 50 bytes need a side of 8,
    // which is 64 bytes, 14 of them zero. The subtraction is unsigned and relies on size not
    // exceeding the total.
    out << "\nThe " << size << " bytes of the record; `encode()` returns them in a " << matrix.rows << " x "
        << matrix.cols << " `CV_8UC1` matrix whose last " << matrix.total() - size << " bytes are zero:\n\n```\n";
    // Sixteen bytes per line behind a hexadecimal offset, and only the record, without the zero
    // tail. For 50 bytes the last line starts at 0030 and holds two bytes.
    for (std::size_t at = 0; at < size; at += 16) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "%04zx  ", at);
        // The type is spelled out because 16 is an int and size - at is not, so std::min could not
        // deduce a common type.
        out << offset << hex(matrix.data + at, std::min<std::size_t>(16, size - at)) << "\n";
    }
    out << "```\n\n";
}

// Fixed prose, copied out as it stands. Unlike the tables it isn't derived from the descriptions,
// so a change to the encoding has to be carried into it by hand: --check compares FILE with this
// same string. It ends with an empty line so that the first section heading stands apart.
const char* const kIntro = R"(# Record layouts

The byte layout of every record that crosses the library's boundary, for the developer of an upstream
inspection module who produces them. The records library (`corvane/records.h`, CMake target
`Corvane::records`) encodes and decodes all of them; this reference is for a producer that writes the
bytes itself, and for reading a record by hand.

This file is written by `corvane_records_doc` from the record descriptions the library decodes with; a
test fails when the two disagree. Regenerate it with `./run.sh records-doc`.

## The encoding

A record is the concatenation of its fields in the order of its table. There is no header, magic number,
version, total length or checksum, and no alignment or padding between fields: each field starts at the
byte after the previous one. All numbers are little-endian; `float32` and `float64` are IEEE 754 binary32
and binary64. Padding bytes appear only inside fixed blocks, where they are listed as fields.

A record travels as the bytes of a `cv::Mat`, a record matrix: its `total() * elemSize()` bytes, row after
row, whatever its type or channels. The collectors read one record from the first byte and ignore the bytes
after it; a record that runs past the end of those bytes is refused. An empty matrix holds no record and is
skipped. `encode()` returns, as the library does for its own answer, a square `CV_8UC1` matrix of side
ceil(sqrt(n)) for a record of n bytes, the record in its first n bytes, the rest zero.

Reading is bounded: every read stays inside the matrix's bytes, and a count is honoured only when its
elements fit in the bytes left at their smallest encoding (the rules below give that smallest size for
each list). A record that breaks a rule of its table makes the collector's constructor throw
`std::length_error` (`corvane::records::DecodeError`, naming the field and the byte where it starts).

Offsets are counted from the start of the record, or of the element, part or block a table describes: a
number while every field before is of fixed size, after that from the end of the last field of variable
size (`after resultText + 4`: four bytes after the end of `resultText`). Field names are the keys of the
tool's JSON form (`corvane decode KIND FILE`); a part's fields are named `part.field`. Default is the
field of a default-constructed record of `corvane/records.h`, which is also what a member missing from
a JSON form gives `corvane encode`.

)";

// The sections share one pattern: fill the tables from the description, annotate them with what
// the collector makes of each field, print them, then give the rules in prose and a worked
// example. Limits and rule wordings are inserted from the library's constants; the rest of the
// prose is literal.
void classifySection(std::ostream& out)
{
    out << "## Classification record (`classify`)\n\n"
           "One record per camera, for `PCBClassifyCollector`: the products the camera scored for the board as "
           "it lies and rotated.\n\n";
    Tables tables;
    layoutOf<ClassifyResult>(tables);
    annotate(tables, "ClassifyResult", "resultState",
             "only " + std::to_string(kResultStateUsable) + " takes part" + said(kRuleStateNotUsable));
    annotate(tables, "ClassifyResult", "resultText", "carried, never read");
    printTables(out, tables);
    out << "### What the classification collector takes\n\n"
           "- Only a record whose `resultState` is "
        << kResultStateUsable << " takes part; the scores of any other are left out (\"" << kRuleStateNotUsable
        << "\").\n"
           "- A product is the pair of `productName` and `productSubName`, compared byte for byte; either score "
           "list may be empty. Values are not checked (NaN scores, negative ids pass).\n\n"
           "### Worked example\n\n"
           "Camera 2, usable, text \"ok\", one product scored 0.875 as the board lies and 0.25 rotated:\n\n";
    // The caption above describes these values in words, so the two have to be changed together.
    // The scores 0.875 and 0.25 are exact in binary, which lets a reader check the bytes by hand
    // without rounding.
    ClassifyResult camera;
    camera.cameraId = 2;
    camera.resultState = 1;
    camera.resultText = "ok";
    camera.productScores = {{"PX-2041", "TOP", {0.875f}, {0.25f}}};
    printExample(out, camera, records::encode(camera), records::encodedSize(camera));
}

void defectsSection(std::ostream& out)
{
    out << "## Defect result (`defects`)\n\n"
           "One record per inspection result of a panel, for `PCBPanelResultQuerier`. Defects sit in units "
           "(panel-wide numbered slots of three kinds that several results may carry) and in a panel-level list. "
           "Every defect record opens with the 76-byte `PCBDefectBase` block of `corvane/collect.h`; the list a "
           "record sits in gives its kind.\n\n";
    Tables tables;
    layoutOf<PanelDefectResult>(tables);
    annotate(tables, "PanelDefectResult", "sourceId",
             std::string("0: the result is dropped") + said(rule::kWithoutSource) +
                 "; kept results in ascending order");
    // The three counts obey one rule, so one text serves them all.
    for (const char* count : {"unitCountA", "unitCountB", "unitCountC"}) {
        annotate(tables, "PanelDefectResult", count,
                 "at most " + std::to_string(kMaxUnitSlots) + ", else the panel is refused" +
                     said(rule::kUnitSlotsOverLimit) + "; the same in every kept result of a panel");
    }
    annotate(tables, "PanelDefectResult", "resultValue", "carried, not consulted");
    annotate(tables, "UnitHeader", "index",
             std::string("the unit's slot: 0 <= index < its kind's unit count") + said(rule::kUnitOutsideSlots) +
                 "; a later unit of the same index takes the slot" + said(rule::kSlotGivenAgain));
    annotate(tables, "UnitHeader", "present",
             std::string("0: the unit is not taken and its defects are not collected") + said(rule::kUnitNotPresent));
    annotate(tables, "DefectGroup", "moreDefectsB", std::string("never collected") + said(rule::kSecondBList));
    annotate(tables, "PCBDefectBase", "id", "the querier numbers the final defects 1 to n");
    // The highest accepted code is one less than the count, as codes start at 0.
    annotate(tables, "PCBDefectBase", "type",
             "collected when 0 to " + std::to_string(kDefectTypeCount - 1) + said(rule::kTypeOutside) +
                 "; gives the category (`DefectTypeName`)");
    annotate(tables, "PCBDefectBase", "center.x",
             "the centre, in the frame common to the panel; not derived from `rect`");
    annotate(tables, "PCBDefectBase", "rect.x", "the box, in the frame common to the panel");
    annotate(tables, "PCBDefectBase", "frameId", "the frame of `frameCenter` and `frameRect`");
    annotate(tables, "DefectMergeSettings", "mergeType",
             "1: overlap and distance merge; 2: also priority suppression; any other value: overlap merge only");
    annotate(tables, "DefectMergeSettings", "priorityList",
             "type codes in priority order: an earlier list takes precedence over every later one");
    // Assigned, not appended: this replaces any note the table already has.
    tableOf(tables, "DefectRecordG").note = "Its struct's `extra` is not encoded and stays empty after decoding";
    printTables(out, tables);
    out << "### What the querier takes\n\n"
           "- A result whose `sourceId` is 0 carries no result and is dropped (\""
        << rule::kWithoutSource
        << "\"). The kept results are ordered by ascending `sourceId`; the merge settings are those of the "
           "first.\n"
           "- `unitCountA`, `unitCountB` and `unitCountC` are at most "
        << kMaxUnitSlots
        << " each; a kept result that claims more makes the querier refuse the panel (\""
        << rule::kUnitSlotsOverLimit << "\", its constructor throws `std::length_error`). Every kept result of a "
           "panel must carry the same three counts, or nothing is collected.\n"
           "- A unit is taken into its kind's table only when its `header.present` byte is not 0 (\""
        << rule::kUnitNotPresent << "\") and 0 <= `header.index` < the unit count of its kind (\""
        << rule::kUnitOutsideSlots
        << "\"). Of the units of one kind and index, the last one (results in `sourceId` order, units in "
           "record order) takes the slot (\""
        << rule::kSlotGivenAgain
        << "\"). Only the defects of the units in the tables are collected.\n"
           "- The `moreDefectsB` list of a group is decoded and kept but never collected (\""
        << rule::kSecondBList << "\").\n"
           "- A defect is collected when its `type` is 0 to "
        << kDefectTypeCount - 1 << " (\"" << rule::kTypeOutside
        << "\").\n"
           "- `center` is its own field: nothing derives it from `rect`, and the querier's distance merge and "
           "priority suppression go by it, while the overlap merge and the final order go by `rect`. Both are in "
           "the frame common to the panel; `frameCenter` and `frameRect` are in the frame `frameId` names.\n"
           "- `records::check()` (and `corvane encode`) names each of these by its field, except the rules "
           "across results (equal unit counts, a slot given by a later result).\n\n"
           "### Worked example\n\n"
           "Result 1 of a panel with two B unit slots: unit B 1, present, holds one defect of type 12 "
           "(box 10, 20, 4 x 2, centre 12, 21); a panel-level defect of type 38; merge distance 4, the default "
           "merge type and priority lists:\n\n";
    // Built to pass the rules listed above, so that it shows a result the querier would use: a
    // sourceId other than 0, and a unit marked present.
    PanelDefectResult result;
    result.sourceId = 1;
    result.unitCountB = 2;
    DefectUnitB unit;
    // The slot must be below unitCountB: with a count of 2, index 1 is the last one allowed.
    unit.header.index = 1;
    unit.header.present = 1;
    DefectRecordF f;
    f.type = 12;
    f.rect = {10, 20, 4, 2};
    // Set explicitly, since nothing derives it from the box. It is the middle of the box: 10 + 4 /
    // 2 = 12 and 20 + 2 / 2 = 21.
    f.center = {12, 21};
    f.frameId = 0;
    // The example uses the same coordinates in both frames, so the box and centre bytes appear
    // twice in the dump.
    f.frameRect = f.rect;
    f.frameCenter = f.center;
    unit.defectsF = {f};
    result.unitsB = {unit};
    DefectRecordA a;
    a.type = 38;
    a.rect = {100, 4, 30, 2};
    // Again the middle of the box: 100 + 30 / 2 = 115 and 4 + 2 / 2 = 5.
    a.center = {115, 5};
    a.frameId = 0;
    a.frameRect = a.rect;
    a.frameCenter = a.center;
    result.panelDefects = {a};
    result.mergeSettings.mergeDistance = 4.0;
    printExample(out, result, records::encode(result), records::encodedSize(result));
}

void learnSection(std::ostream& out)
{
    out << "## Learn record (`learn`)\n\n"
           "One record per camera and learning stage, for `PCBLearnCollector`: the stage value, the camera, and "
           "the body of that stage.\n\n";
    std::vector<std::pair<std::string, LearnRecord>> variants;
    // Stage 0 stands for every value without a body. It has to come last, because variantTables
    // takes the Default column from the last variant. Each record is otherwise
    // default-constructed, so the tables differ only through the stage.
    for (std::uint32_t stage : {1u, 2u, 3u, 0u}) {
        LearnRecord record;
        record.stage = stage;
        variants.emplace_back(stage == 0 ? "any other stage" : "stage " + std::to_string(stage), record);
    }
    Tables tables = variantTables(variants);
    // Annotated after the merge, so the text applies to the row as a whole and is not repeated or
    // labelled per variant.
    annotate(tables, "LearnRecord", "stage",
             std::string("1, 2 or 3: the stage and its body; any other value: no body") + said(kRuleNoStage));
    annotate(tables, "CameraInfo", "folderName", "the learn folder is root/Learn/folderName/subFolderName");
    annotate(tables, "CameraInfo", "extraName", "carried, never read");
    annotate(tables, "StageTwoResult", "colorMode", "0 RED_GREEN, 1 C3_GRAY_BIAS, 2 C1_GRAY_BIAS");
    tableOf(tables, "CameraGroup").note = "Its struct's `groupDefault` (1) is not encoded";
    printTables(out, tables);
    out << "### What the learn collector takes\n\n"
           "- `stage` 1, 2 or 3 names the stage and its body; a record of any other value ends after the camera "
           "(\""
        << kRuleNoStage
        << "\"), and a collector given one collects no stage.\n"
           "- All records given to one collector must be of one stage; a mix collects nothing.\n"
           "- `PCBLearnCollector::write` builds the learn folder from the first camera's `folderName` and "
           "`subFolderName` and refuses names that would lead outside `root/Learn` (a `.` or `..` component, a "
           "leading separator, a colon).\n\n"
           "### Worked example\n\n"
           "Stage two of camera 1 of board PX-2041/TOP: camera group 1, 2; etch size 1.5, 0.5, 0.25; colour mode "
           "1; histograms of four bins; one registration key; the other values at their defaults:\n\n";
    CameraInfo camera{1, "PX-2041", "TOP", ""};
    StageTwoResult two;
    two.firstGroup.firstCameraId = 1;
    two.firstGroup.cameraIds = {1, 2};
    two.state = 2;
    two.etchSize = {true, 1.5f, 0.5f, 0.25f};
    two.colorMode = 1;
    two.binarizateThresh = 128.0f;
    // Four rows, one column, one float channel: the form for which RecordDump::matrix also lists
    // the elements, so the bins appear in the Value column.
    two.conductorHist1D = (cv::Mat_<float>(4, 1) << 0, 1, 4, 1);
    two.laminateHist1D = (cv::Mat_<float>(4, 1) << 2, 8, 2, 0);
    two.histStats.conductorGL = 170;
    two.histStats.conductorAreaPCT = 0.25;
    two.condutorRGB = {200, 180, 90};
    two.regisistorResult.valid = true;
    two.regisistorResult.keys = {{7, {10.5f, 20.0f}, {10.0f, 20.0f}}};
    // The encoder gets the camera and the stage body separately, while the dump and the size come
    // from this record. It must carry the same camera and body, and the stage that selects that
    // body, or the offsets would not match the bytes.
    LearnRecord record;
    record.stage = kStageTwo;
    record.camera = camera;
    record.stageTwo = two;
    printExample(out, record, records::encode(camera, two), records::encodedSize(record));
}

void imageInfoSection(std::ostream& out)
{
    out << "## Serialized classification answer (`imageinfo`)\n\n"
           "The `PCBImageInfo` of `corvane/collect.h` as `PCBClassifyCollector::getSerialiedPCBImageInfo` "
           "encodes it, for a consumer of that matrix (`records::decodePCBImageInfo`).\n\n";
    Tables tables;
    layoutOf<PCBImageInfo>(tables);
    printTables(out, tables);
    out << "### Worked example\n\n"
           "Product \"AB\", valid, confidence 1:\n\n";
    // Members not set here keep their defaults and still appear in the example, since the dump
    // walks the whole record.
    PCBImageInfo info;
    info.valid = true;
    info.productName = "AB";
    info.confidence = 1.0f;
    printExample(out, info, records::encode(info), records::encodedSize(info));
}

// Builds the whole text in memory, in the order the sections appear. Because it returns only when
// every section succeeded, a missing table or field throws before anything is output.
std::string document()
{
    std::ostringstream out;
    out << kIntro;
    classifySection(out);
    defectsSection(out);
    learnSection(out);
    imageInfoSection(out);
    // Each worked example closes with an empty line. The loop below drops newlines until the text
    // ends in just one; its size test keeps the look at the last two characters in range.
    std::string text = out.str();
    while (text.size() > 1 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
    return text;
}

// Binary mode keeps line endings as they are, matching the binary mode of --write, so --check
// compares byte for byte.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // errno is read at once, before another call can change it.
    if (!in) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace
}  // namespace corvane::doc

int main(int argc, char** argv)
{
    using namespace corvane::doc;
    try {
        // Built before the arguments are looked at, so a description that no longer fits the
        // annotations fails in every mode, and --write leaves FILE untouched.
        const std::string text = document();
        // argv[1] exists only when an argument was given; otherwise the mode is empty.
        const std::string mode = argc > 1 ? argv[1] : "";
        if (argc == 1) {
            std::cout << text;
            return 0;
        }
        if (argc == 3 && mode == "--write") {
            // Written beside the file and renamed over it: replaced whole or not at all.
            const std::string part = std::string(argv[2]) + ".part";
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out << text;
            // Closed before the test, because buffered text may only reach the disk now. A failure
            // to open, write or flush leaves the stream in a failed state, so the one test of out
            // below covers all three.
            out.close();
            std::error_code error;
            // The error_code overload reports a failure without throwing, so the clean-up below
            // still runs.
            if (out) std::filesystem::rename(part, argv[2], error);
            if (!out || error) {
                // Reuses error, as the outcome of the removal doesn't matter: the throw follows in
                // any case.
                std::filesystem::remove(part, error);
                throw std::runtime_error(std::string(argv[2]) + ": cannot write");
            }
            return 0;
        }
        if (argc == 3 && mode == "--check") {
            const std::string file = readFile(argv[2]);
            if (file == text) return 0;
            // Counts from 1 and goes up at each newline that both texts share before the first
            // difference: two equal lines and a change in the third give 3. If one text is the
            // beginning of the other, the loop stops where the shorter ends and reports that line.
            std::size_t line = 1;
            for (std::size_t i = 0; i < std::min(file.size(), text.size()) && file[i] == text[i]; ++i) {
                if (file[i] == '\n') ++line;
            }
            std::cerr << argv[2] << " disagrees with the record descriptions from line " << line
                      << " on; regenerate it with ./run.sh records-doc\n";
            return 1;
        }
        // Reached for an unknown option and for a missing or extra argument. Exit status 2 sets
        // wrong usage apart from 1, which stands for a failed check or an error.
        std::cerr << "usage: corvane_records_doc [--write FILE | --check FILE]\n";
        return 2;
    } catch (const std::exception& e) {
        // Catches the logic errors of the annotations as well as file errors. The message goes to
        // stderr, so it never mixes with a document on stdout.
        std::cerr << "corvane_records_doc: " << e.what() << '\n';
        return 1;
    }
}
