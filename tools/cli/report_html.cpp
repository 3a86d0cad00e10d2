/*
 * Builds pieces of HTML, JSON and inline SVG as strings that a caller joins into a page. esc
 * prepares free text for markup and dataText for script data, while cell inserts its text
 * unchanged, so the text has to be escaped before it gets there. For defect figures,
 * categoryCounts tallies by category value, rankedCategories orders the values that occur, and
 * paretoChart draws them in that order. No function keeps state between calls.
 */
#include "report_html.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace corvane::cli::html {

// Works byte by byte, so the bytes of a multi-byte UTF-8 character pass through unchanged. An
// existing entity is escaped again: "&lt;" becomes "&amp;lt;".
std::string esc(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string num(float v)
{
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char text[32];
    // to_chars writes no terminating zero, so the string is built from the range up to the
    // returned end.
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

std::string num(double v)
{
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char text[32];
    // Large values switch to an exponent: 1234567.89 gives "1234568", 12345678 gives
    // "1.234568e+07".
    std::snprintf(text, sizeof text, "%.7g", v);
    return text;
}

// JSON has no literal for NaN or infinity, hence the quotes; finite values stay bare numbers.
std::string dataNum(float v) { return std::isfinite(v) ? num(v) : "\"" + num(v) + "\""; }

std::string dataText(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // control characters below; the unsigned value keeps them out of it.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || c == '<') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A null cls leaves the class attribute out altogether.
std::string cell(const std::string& text, const char* cls)
{
    return cls ? "<td class=\"" + std::string(cls) + "\">" + text + "</td>" : "<td>" + text + "</td>";
}

std::string numCell(float v) { return std::isfinite(v) ? cell(num(v)) : cell(num(v), "nan"); }

std::string percent(std::size_t part, std::size_t whole)
{
    if (whole == 0) return "–";
    // Tenths rounded half up, as the script rounds them.
    const double tenths = std::floor(1000.0 * static_cast<double>(part) / static_cast<double>(whole) + 0.5);
    char text[24];
    std::snprintf(text, sizeof text, "%.1f %%", tenths / 10);
    return text;
}

std::string hexColour(int category)
{
    // Holds exactly "#", six digits and the terminator, so the colour has to fit in 24 bits. Small
    // values are padded: 0xff gives "#0000ff".
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(defectCategory(category).colour));
    return text;
}

int categoryOf(const PCBDefectBase& d) { return static_cast<int>(PCBPanelResultQuerier::getDefectTypeName(&d)); }

Counts categoryCounts(const std::vector<ReportDefect>& defects)
{
    Counts counts{};
    // The category value is the array index, so it has to lie from 0 to kDefectCategoryCount - 1.
    for (const ReportDefect& d : defects) ++counts[static_cast<std::size_t>(categoryOf(d.base))];
    return counts;
}

std::vector<int> rankedCategories(const Counts& counts)
{
    std::vector<int> order;
    for (int k = 0; k < kDefectCategoryCount; ++k) {
        if (counts[static_cast<std::size_t>(k)] > 0) order.push_back(k);
    }
    // Values were added in ascending order and the sort is stable, which settles ties: counts 2,
    // 0, 5, 2 give the order 2, 0, 3.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return counts[static_cast<std::size_t>(a)] > counts[static_cast<std::size_t>(b)];
    });
    return order;
}

std::string paretoChart(const Counts& totals, bool small)
{
    const std::vector<int> order = rankedCategories(totals);
    const std::size_t sum = std::accumulate(totals.begin(), totals.end(), std::size_t{0});
    // Has to come before order.front() and the divisions below; past this point both sum and
    // highest are above zero.
    if (order.empty()) return "<p class=\"muted\">No final defect.</p>";
    const int left = small ? 38 : 50, top = small ? 8 : 16, height = small ? 80 : 180, bar = small ? 28 : 46;
    // The right margin holds the percent labels and the left one the count labels. Three
    // categories in the large chart give inner 138 and width 238, shown at most 309 px wide.
    const int bottom = small ? 18 : 40, right = small ? 40 : 50;
    const int inner = bar * static_cast<int>(order.size());
    const int width = left + inner + right;
    const double highest = static_cast<double>(totals[static_cast<std::size_t>(order.front())]);
    std::string s = std::string("<figure class=\"pareto") + (small ? " small" : "") + "\"><svg viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(top + height + bottom) + "\" style=\"max-width:" +
                    std::to_string(width * (small ? 10 : 13) / 10) + "px\"><rect class=\"frame\" x=\"" +
                    std::to_string(left) + "\" y=\"" + std::to_string(top) + "\" width=\"" + std::to_string(inner) +
                    "\" height=\"" + std::to_string(height) + "\"/>";
    std::string line;
    std::string counts;  // drawn above the cumulative line, so that it never hides them
    std::size_t running = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int k = order[i];
        const std::size_t n = totals[static_cast<std::size_t>(k)];
        // Bars are scaled to the highest count, the line to the sum. In the large chart, counts 6,
        // 3, 1 give bar heights 180, 90, 30 and cumulative points at y 88, 34, 16. SVG's y grows
        // downwards, so heights are subtracted from the bottom edge.
        const double h = height * static_cast<double>(n) / highest;
        const int x = left + bar * static_cast<int>(i);
        const int pad = small ? 4 : 6;
        s += "<rect class=\"c" + std::to_string(k) + "\" data-cat=\"" + std::to_string(k) + "\" data-n=\"" +
             std::to_string(n) + "\" x=\"" + std::to_string(x + pad) + "\" y=\"" + num(top + height - h) +
             "\" width=\"" + std::to_string(bar - 2 * pad) + "\" height=\"" + num(h) + "\"><title>" +
             defectCategory(k).name + ": " + std::to_string(n) + "</title></rect><text class=\"axis mid\" x=\"" +
             std::to_string(x + bar / 2) + "\" y=\"" + std::to_string(top + height + 13) + "\">" + std::to_string(k) +
             "</text>";
        if (!small) {
            counts += "<text class=\"axis mid count\" x=\"" + std::to_string(x + bar / 2) + "\" y=\"" +
                      num(top + height - h - 3) + "\">" + std::to_string(n) + "</text>";
        }
        // Added before y is computed, so each point includes its own bar and the last one lands on
        // the frame's top edge, the 100 % mark.
        running += n;
        const double y = top + height - height * static_cast<double>(running) / static_cast<double>(sum);
        line += num(static_cast<double>(x + bar / 2)) + "," + num(y) + " ";
        s += "<circle class=\"cum\" cx=\"" + std::to_string(x + bar / 2) + "\" cy=\"" + num(y) + "\" r=\"" +
             (small ? "2" : "2.5") + "\"/>";
    }
    const int end = left + inner;
    s += "<polyline class=\"cum\" points=\"" + line + "\"/>" + counts;
    // The right-hand labels belong to the line's scale, the left-hand ones to the bars', whose top
    // is the highest count.
    s += "<text class=\"axis\" x=\"" + std::to_string(end + 4) + "\" y=\"" + std::to_string(top + 8) +
         "\">100 %</text><text class=\"axis\" x=\"" + std::to_string(end + 4) + "\" y=\"" +
         std::to_string(top + height / 2 + 4) + "\">50 %</text><text class=\"axis end\" x=\"" +
         std::to_string(left - 4) + "\" y=\"" + std::to_string(top + 8) + "\">" + num(highest) +
         "</text><text class=\"axis end\" x=\"" + std::to_string(left - 4) + "\" y=\"" +
         std::to_string(top + height) + "\">0</text>";
    if (!small) {
        s += "<text class=\"axis\" x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top + height + 32) +
             "\">category, most frequent first; line: cumulative share</text>";
    }
    return s + "</svg></figure>";
}

}  // namespace corvane::cli::html
