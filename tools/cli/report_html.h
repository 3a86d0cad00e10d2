// The pieces that the review page's board sections and run summary share:
// escaping, numbers as the page shows them and as its data blocks carry
// them, and counts per defect category.
#ifndef CORVANE_CLI_REPORT_HTML_H
#define CORVANE_CLI_REPORT_HTML_H

#include "report_model.h"
#include "report_verdicts.h"

#include "corvane/defect_categories.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace corvane::cli::html {

// Text with &, <, >, " and ' as entities.
std::string esc(const std::string& text);

// The shortest decimal that reads back to the same float; non-finite values
// by name.
std::string num(float v);
// Seven significant digits.
std::string num(double v);

// A number in a data block (JSON): a non-finite one as its name in quotes.
std::string dataNum(float v);
// A text in a data block: a JSON string that cannot end the script element
// it stands in ("<" is written \u003c).
std::string dataText(const std::string& text);

std::string cell(const std::string& text, const char* cls = nullptr);
std::string numCell(float v);

// "12.5 %", or "–" when whole is 0.
std::string percent(std::size_t part, std::size_t whole);

// "#rrggbb" of a category value.
std::string hexColour(int category);

int categoryOf(const PCBDefectBase& d);

using Counts = std::array<std::size_t, kDefectCategoryCount>;
Counts categoryCounts(const std::vector<ReportDefect>& defects);

// The values with a count, most frequent first (equal counts by value).
std::vector<int> rankedCategories(const Counts& counts);

// Bars of the categories, most frequent first, with the cumulative share as
// a line; small: the board's chart beside its panel, without the counts
// above the bars.
std::string paretoChart(const Counts& counts, bool small);

// The summary of a run (report_summary.cpp): the boards, flagged ones
// first, with their verdicts; false calls by category; where the defects
// fall over all boards; yield by unit position; the categories' Pareto
// chart.
std::string runSummary(const std::vector<BoardReport>& boards, const std::vector<std::vector<Verdict>>& verdicts);

}  // namespace corvane::cli::html

#endif  // CORVANE_CLI_REPORT_HTML_H
