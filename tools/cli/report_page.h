// The review page: one self-contained HTML file with the tables and static
// SVG drawings of one board or of a run of boards; the inline script adds
// zoom, pan, hover, sorting, the links between drawing and tables, and the
// verdicts of a verification station (kept in the browser, exported as
// files that --verdicts reads back).
#ifndef CORVANE_CLI_REPORT_PAGE_H
#define CORVANE_CLI_REPORT_PAGE_H

#include "report_model.h"
#include "report_verdicts.h"

#include <string>
#include <vector>

namespace corvane::cli {

// The page of one board; verdicts holds one per final defect, or none.
std::string boardPage(const BoardReport& board, const std::vector<Verdict>& verdicts = {});

// The page of a run: a summary of every board, then each board's section;
// verdicts holds the verdicts of each board, as for boardPage.
std::string runPage(const std::vector<BoardReport>& boards, const std::vector<std::vector<Verdict>>& verdicts = {});

// The page's style sheet and script (report/page.css and report/page.js).
std::string reportStyle();
std::string reportScript();

}  // namespace corvane::cli

#endif  // CORVANE_CLI_REPORT_PAGE_H
