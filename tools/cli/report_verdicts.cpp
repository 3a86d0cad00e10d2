/*
 * Reads verdict files in JSON or CSV and lays their verdicts over the final defects of the boards
 * on a page. readVerdictFile picks the format from the first visible character; both readers give
 * the same list of entries, and one malformed value rejects the whole file. matchVerdicts then
 * uses an entry where the board's name and defects hash agree, and a verdict where position, id
 * and type agree too; what does not fit is reported as a problem, not thrown. The hash ties a file
 * to the exact defects it was given on, so any change to what defectsHash feeds in orphans
 * existing files.
 */
#include "report_verdicts.h"

#include "records_io.h"
#include "value_forms.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

namespace corvane::cli {

namespace {

// Indexed by the numeric value of Verdict, in both directions, so the order has to follow the
// enum. The texts are also what the files contain, and changing one makes older files unreadable.
const char* const kVerdictNames[] = {"NotVerifiedYet", "DefectConfirmed", "DefectRejected"};

// A running 64-bit FNV-1a hash: each byte is xored in first, then the state is multiplied,
// wrapping modulo 2^64. The result depends on the order of the add calls.
class Fnv1a {
public:
    void add(std::uint32_t v)
    {
        // Bytes are taken by shifting, lowest first, so the result does not depend on the byte
        // order of the machine: 0x01020304 goes in as 04, 03, 02, 01.
        for (int i = 0; i < 4; ++i) {
            hash_ = (hash_ ^ ((v >> (8 * i)) & 0xffu)) * 0x100000001b3ull;
        }
    }
    void add(std::int32_t v) { add(static_cast<std::uint32_t>(v)); }
    // Hashes the exact bits with no rounding, so the smallest change of a coordinate gives other
    // input, and 0.0 and -0.0 differ although they compare equal.
    void add(float v)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        add(bits);
    }
    void add(const cv::Point2f& p)
    {
        add(p.x);
        add(p.y);
    }
    void add(const cv::Rect2f& r)
    {
        add(r.x);
        add(r.y);
        add(r.width);
        add(r.height);
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// ---- JSON ----

std::int64_t wholeNumber(const Json& value, const std::string& at, std::int64_t low, std::int64_t high)
{
    // A number written as 3.0 is a floating-point value to the JSON library and is refused, even
    // though it is whole.
    if (!value.is_number_integer()) throw JsonFormError(at + ": expected a whole number");
    // Above the int64 range only as unsigned, which high (an int64) bounds.
    const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                                                 : value.get<std::int64_t>() <= high;
    // The order matters: the value is read as int64 only once it is known not to exceed high, so a
    // huge unsigned number cannot turn negative and slip through. high itself must not be
    // negative, as it is cast to unsigned above.
    if (!fits || value.get<std::int64_t>() < low) throw JsonFormError(at + ": " + value.dump() + " is out of range");
    return value.get<std::int64_t>();
}

// Returns a reference into the object, valid as long as the document lives. A member that is
// present but null is found here and refused by the type check that follows.
const Json& member(const Json& object, const char* key, const std::string& at)
{
    const auto it = object.find(key);
    if (it == object.end()) throw JsonFormError(at + ": the member \"" + key + "\" is missing");
    return *it;
}

std::string text(const Json& value, const std::string& at)
{
    if (!value.is_string()) throw JsonFormError(at + ": expected a text");
    return value.get<std::string>();
}

Verdict verdictOf(const std::string& name, const std::string& at)
{
    const std::optional<Verdict> verdict = verdictNamed(name);
    if (!verdict) {
        throw JsonFormError(at + ": \"" + name + "\" is not NotVerifiedYet, DefectConfirmed or DefectRejected");
    }
    return *verdict;
}

// Passes a path along, such as $.boards[2].defects[0].position, so that an error names the exact
// place. Unknown members are ignored. A board listed twice stays two entries, while fromCsv would
// merge them if their hashes agree.
std::vector<BoardVerdicts> fromJson(const Json& doc)
{
    if (!doc.is_object()) throw JsonFormError("$: expected an object with \"boards\"");
    const Json& boards = member(doc, "boards", "$");
    if (!boards.is_array()) throw JsonFormError("$.boards: expected an array");
    std::vector<BoardVerdicts> out;
    for (std::size_t b = 0; b < boards.size(); ++b) {
        const std::string at = "$.boards[" + std::to_string(b) + "]";
        const Json& board = boards[b];
        if (!board.is_object()) throw JsonFormError(at + ": expected an object");
        BoardVerdicts entry;
        entry.board = text(member(board, "board", at), at + ".board");
        entry.defectsHash = text(member(board, "defectsHash", at), at + ".defectsHash");
        const Json& defects = member(board, "defects", at);
        if (!defects.is_array()) throw JsonFormError(at + ".defects: expected an array");
        for (std::size_t d = 0; d < defects.size(); ++d) {
            const std::string where = at + ".defects[" + std::to_string(d) + "]";
            const Json& defect = defects[d];
            if (!defect.is_object()) throw JsonFormError(where + ": expected an object");
            DefectVerdict v;
            // Positions count from 1. The lower bound is a precondition of matchVerdicts, which
            // subtracts 1 from an unsigned value and would wrap at 0.
            v.position = static_cast<std::size_t>(wholeNumber(member(defect, "position", where), where + ".position", 1,
                                                              std::numeric_limits<std::int64_t>::max()));
            v.id = static_cast<std::int32_t>(wholeNumber(member(defect, "id", where), where + ".id", INT32_MIN, INT32_MAX));
            v.type = static_cast<std::int32_t>(
                wholeNumber(member(defect, "type", where), where + ".type", INT32_MIN, INT32_MAX));
            v.verdict = verdictOf(text(member(defect, "Verification", where), where + ".Verification"),
                                  where + ".Verification");
            entry.defects.push_back(v);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// ---- CSV (RFC 4180: fields in double quotes may hold commas, quotes
// doubled, line ends) ----

struct CsvError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The records of the text, each with the line it starts on.
std::vector<std::pair<std::size_t, std::vector<std::string>>> csvRecords(const std::string& text)
{
    std::vector<std::pair<std::size_t, std::vector<std::string>>> records;
    std::vector<std::string> fields;
    std::string field;
    std::size_t line = 1, start = 1;
    // any records that the current record has a comma or an opened quote. It tells a line holding
    // just "" (one empty field) from a blank line, and it makes a line ending in a comma yield a
    // last, empty field.
    bool quoted = false, any = false;
    std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark, as spreadsheets write
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote stands for one quote and must be tested before the closing one: "a
            // ""b""" reads as a "b". The extra step of i skips the second of the pair.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n') ++line;
                field += c;
            }
        } else if (c == '"' && field.empty()) {
            // A quote opens a quoted field only at its start; after other characters, as in 5", it
            // is kept as an ordinary character.
            quoted = true;
            any = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF is taken as a single line end, so lines are not counted twice. Blank lines
            // give no record but still count, which keeps the line numbers in messages right.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any || !field.empty()) {
                fields.push_back(std::move(field));
                records.emplace_back(start, std::move(fields));
            }
            fields.clear();
            field.clear();
            any = false;
            start = ++line;
        } else {
            field += c;
        }
    }
    if (quoted) throw CsvError("line " + std::to_string(start) + ": a quoted field does not end");
    // The last record need not end in a line break; without this step it would be lost.
    if (any || !field.empty()) {
        fields.push_back(std::move(field));
        records.emplace_back(start, std::move(fields));
    }
    return records;
}

// The number has to fill the whole field: from_chars stops at the first character that does not
// belong, so "12a" fails the pointer test, and an empty field, a leading blank or a plus sign
// fails at once.
std::int64_t csvNumber(const std::string& field, const char* column, std::int64_t low, std::int64_t high)
{
    std::int64_t value = 0;
    const auto parsed = std::from_chars(field.data(), field.data() + field.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != field.data() + field.size() || value < low || value > high) {
        throw CsvError(std::string(column) + ": \"" + field + "\" is not a whole number in range");
    }
    return value;
}

std::vector<BoardVerdicts> fromCsv(const std::string& text)
{
    const auto records = csvRecords(text);
    if (records.empty()) throw CsvError("no header line");
    // The order here fixes the meaning of at[0] to at[5] below. In the file the columns may stand
    // in any order, with others between them.
    const char* const kColumns[] = {"board", "defectsHash", "position", "id", "type", "Verification"};
    std::size_t at[6];
    const std::vector<std::string>& header = records.front().second;
    for (std::size_t c = 0; c < 6; ++c) {
        // The header's size serves as "not found", since no real index reaches it. If a column
        // name occurs twice, the last one counts.
        at[c] = header.size();
        for (std::size_t k = 0; k < header.size(); ++k) {
            if (header[k] == kColumns[c]) at[c] = k;
        }
        if (at[c] == header.size()) throw CsvError(std::string("line 1: the column ") + kColumns[c] + " is missing");
    }
    std::vector<BoardVerdicts> out;
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& [line, fields] = records[r];
        try {
            // Has to come before any field is read: the column indices were checked against the
            // header, and equal sizes make them valid for this record too.
            if (fields.size() != header.size()) {
                throw CsvError(std::to_string(fields.size()) + " fields, the header has " + std::to_string(header.size()));
            }
            DefectVerdict v;
            v.position = static_cast<std::size_t>(
                csvNumber(fields[at[2]], "position", 1, std::numeric_limits<std::int64_t>::max()));
            v.id = static_cast<std::int32_t>(csvNumber(fields[at[3]], "id", INT32_MIN, INT32_MAX));
            v.type = static_cast<std::int32_t>(csvNumber(fields[at[4]], "type", INT32_MIN, INT32_MAX));
            const std::optional<Verdict> verdict = verdictNamed(fields[at[5]]);
            if (!verdict) {
                throw CsvError("Verification: \"" + fields[at[5]] +
                               "\" is not NotVerifiedYet, DefectConfirmed or DefectRejected");
            }
            v.verdict = *verdict;
            const auto key = std::make_pair(fields[at[0]], fields[at[1]]);
            // Rows are gathered by board and hash, wherever they stand in the file, and boards
            // keep the order of first appearance. The map stores indices because pointers into out
            // would go stale when it grows.
            auto found = index.find(key);
            if (found == index.end()) {
                found = index.emplace(key, out.size()).first;
                out.push_back({key.first, key.second, {}});
            }
            out[found->second].defects.push_back(v);
        } catch (const CsvError& e) {
            throw CsvError("line " + std::to_string(line) + ": " + e.what());
        }
    }
    return out;
}

}  // namespace

const char* verdictName(Verdict verdict) { return kVerdictNames[static_cast<int>(verdict)]; }

std::optional<Verdict> verdictNamed(const std::string& name)
{
    for (int v = 0; v < 3; ++v) {
        if (name == kVerdictNames[v]) return static_cast<Verdict>(v);
    }
    return std::nullopt;
}

// The number of defects goes in first, then the fields of each in a fixed order. Reordering the
// defects gives another hash as well, which is intended, since verdicts refer to them by position.
std::string defectsHash(const std::vector<ReportDefect>& finals)
{
    Fnv1a hash;
    hash.add(static_cast<std::uint32_t>(finals.size()));
    for (const ReportDefect& d : finals) {
        const PCBDefectBase& b = d.base;
        hash.add(b.id);
        hash.add(b.type);
        hash.add(b.center);
        hash.add(b.rect);
        hash.add(b.frameId);
        hash.add(b.frameRect);
        hash.add(d.origin.sourceId);
        // Going through unsigned char first gives the same value on platforms where plain char is
        // signed and on those where it is not.
        hash.add(static_cast<std::uint32_t>(static_cast<unsigned char>(d.origin.unitKind)));
        hash.add(d.origin.unitIndex);
    }
    // Sixteen hex digits and the terminator. Leading zeros are kept and letters are lower case,
    // which matters because matchVerdicts compares hashes as text.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash.value()));
    return text;
}

std::vector<BoardVerdicts> readVerdictFile(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    try {
        // Anything that does not begin with a brace is read as CSV, so a JSON array, for example,
        // is reported as a CSV with missing columns.
        if (first != std::string::npos && text[first] == '{') {
            Json doc;
            try {
                doc = Json::parse(text);
            } catch (const Json::exception& e) {
                // The parser's own "[json.exception.parse_error.101] " tag says nothing to the user.
                const std::string what = e.what();
                // Looks for the end of the tag no later than the first blank, so a "] " further on
                // in the message is not mistaken for it. Without a tag the message is used whole.
                const std::size_t tag = what.rfind("] ", what.find(' '));
                throw JsonFormError("not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
            }
            return fromJson(doc);
        }
        return fromCsv(text);
    } catch (const JsonFormError& e) {
        throw FileError(path, std::string("not a verdict file: ") + e.what());
    } catch (const CsvError& e) {
        throw FileError(path, std::string("not a verdict file: ") + e.what());
    }
}

// The result has one list per board and one verdict per final defect, in the same order, which is
// the form boardPage and runPage take. Files are applied in the order given, and a later verdict
// on the same defect replaces an earlier one, even with NotVerifiedYet.
std::vector<std::vector<Verdict>> matchVerdicts(const std::vector<BoardReport>& boards,
                                                const std::vector<std::pair<std::string, std::vector<BoardVerdicts>>>& files,
                                                std::vector<Problem>& problems)
{
    std::vector<std::vector<Verdict>> verdicts(boards.size());
    std::vector<std::string> hashes;
    for (std::size_t b = 0; b < boards.size(); ++b) {
        verdicts[b].assign(boards[b].panel.finals.size(), Verdict::NotVerifiedYet);
        hashes.push_back(defectsHash(boards[b].panel.finals));
    }
    for (const auto& [file, entries] : files) {
        for (const BoardVerdicts& entry : entries) {
            bool named = false, matched = false;
            std::size_t strays = 0;
            for (std::size_t b = 0; b < boards.size(); ++b) {
                // The search goes on after a hit: boards may share a name, and each one whose hash
                // agrees receives the verdicts.
                if (boards[b].name != entry.board) continue;
                named = true;
                if (hashes[b] != entry.defectsHash) continue;
                matched = true;
                const std::vector<ReportDefect>& finals = boards[b].panel.finals;
                // Started afresh for each matching board, so that one stray verdict is not counted
                // again for a second board with the same name and defects.
                strays = 0;
                for (const DefectVerdict& v : entry.defects) {
                    const ReportDefect* d = v.position <= finals.size() ? &finals[v.position - 1] : nullptr;
                    if (d == nullptr || d->base.id != v.id || d->base.type != v.type) {
                        ++strays;
                        continue;
                    }
                    verdicts[b][v.position - 1] = v.verdict;
                }
            }
            const std::string left = std::to_string(entry.defects.size()) +
                                     (entry.defects.size() == 1 ? " verdict left out" : " verdicts left out");
            if (!named) {
                problems.push_back({file, "board " + entry.board + " is not on the page: " + left});
            } else if (!matched) {
                problems.push_back({file, "board " + entry.board + ": the page's final defects are not the ones the "
                                              "verdicts were given on (defects hash " + entry.defectsHash + "): " + left});
            } else if (strays > 0) {
                problems.push_back({file, "board " + entry.board + ": " + std::to_string(strays) +
                                              (strays == 1 ? " verdict names" : " verdicts name") +
                                              " no final defect of it (position, id and type): left out"});
            }
        }
    }
    return verdicts;
}

}  // namespace corvane::cli
