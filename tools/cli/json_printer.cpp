#include "json_printer.h"

#include <algorithm>

namespace corvane::cli {

namespace {

constexpr std::size_t kLineWidth = 100;

bool isPlain(const Json& v) { return !v.is_structured() || v.empty(); }

// Values that read well on one line when they fit: objects of plain members
// (a point, a box) and arrays of plain values or of such arrays (a list of
// numbers, a 2 x 3 matrix).
bool isCompact(const Json& v)
{
    if (isPlain(v)) return true;
    if (v.is_object()) return std::all_of(v.begin(), v.end(), isPlain);
    return std::all_of(v.begin(), v.end(), [](const Json& e) { return isPlain(e) || (e.is_array() && isCompact(e)); });
}

std::string oneLine(const Json& v)
{
    if (isPlain(v)) return v.dump();
    std::string line = v.is_object() ? "{" : "[";
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it != v.begin()) line += ", ";
        if (v.is_object()) line += Json(it.key()).dump() + ": ";
        line += oneLine(*it);
    }
    return line + (v.is_object() ? "}" : "]");
}

// Writes value at the given indent; column is where its first character
// lands (after a member's key).
void formatInto(std::string& out, const Json& value, std::size_t indent, std::size_t column)
{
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

}  // namespace corvane::cli
