// The review page: one self-contained HTML file with the tables and static
// SVG drawings of one board or of a run of boards; the inline script adds
// zoom, pan, hover, sorting and the links between drawing and tables.
#ifndef CORVANE_CLI_REPORT_PAGE_H
#define CORVANE_CLI_REPORT_PAGE_H

#include "report_model.h"

#include <string>
#include <vector>

namespace corvane::cli {

// The page of one board.
std::string boardPage(const BoardReport& board);

// The page of a run: a summary of every board, then each board's section.
std::string runPage(const std::vector<BoardReport>& boards);

// The page's style sheet and script (report/page.css and report/page.js).
std::string reportStyle();
std::string reportScript();

}  // namespace corvane::cli

#endif  // CORVANE_CLI_REPORT_PAGE_H
