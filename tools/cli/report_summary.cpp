// The summary of a run on the review page: what a line engineer reads first
// (flagged boards, false-call rates, where the defects fall, yield by unit
// position), then every board. The script recomputes the figures that
// depend on verdicts when the browser holds newer ones (run-data block).
#include "report_html.h"

#include "foundation/geometry.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace corvane::cli::html {

namespace {

// Final defects and the verdicts on them.
struct Tally {
    // Each add raises n by one and at most one of the other two, so confirmed + rejected never
    // exceeds n. The subtraction in failing() relies on that: these are unsigned, and a larger
    // rejected would wrap round.
    std::size_t n = 0;
    std::size_t confirmed = 0;
    std::size_t rejected = 0;

    void add(Verdict v)
    {
        // The comparisons add as 0 or 1, so a NotVerifiedYet verdict raises n alone. Three defects
        // of which one is confirmed and one rejected give n 3, verified() 2 and failing() 2: a
        // defect without a verdict still fails its unit.
        ++n;
        confirmed += v == Verdict::DefectConfirmed;
        rejected += v == Verdict::DefectRejected;
    }
    void add(const Tally& t)
    {
        n += t.n;
        confirmed += t.confirmed;
        rejected += t.rejected;
    }
    std::size_t verified() const { return confirmed + rejected; }
    // Final defects not rejected as false calls: what fails a unit.
    std::size_t failing() const { return n - rejected; }
};

// A unit position: its kind ('A', 'B', 'C') and index; kind 0 is the
// panel-level list.
using UnitPosition = std::pair<char, std::int32_t>;

// Gives the text key that ties a unit across the page: {'A', 3} becomes "A 3", and kind 0 becomes
// "panel" whatever its index. yieldTable writes it into data-unit and runData into the JSON, so
// both must take it from here to stay equal.
std::string unitKey(const UnitPosition& u)
{
    return u.first == 0 ? std::string("panel") : std::string(1, u.first) + " " + std::to_string(u.second);
}

// The figures of one board, counted once by summarise and then read by the tables and by runData.
// categories, all and units count the same defects in three ways, so the n of the categories add
// up to all.n, and so do those of the units.
struct BoardSummary {
    bool flagged = false;
    std::string reason;
    // The panel decoded and the querier kept its results: the board counts
    // in yields and false-call rates.
    bool inspected = false;
    std::array<Tally, kDefectCategoryCount> categories;
    Tally all;
    std::map<UnitPosition, Tally> units;
};

// Counts the final defects even of a board that is not inspected. Whoever computes a rate or a
// yield from the result has to test inspected first, as falseCallTable and yieldTable do.
BoardSummary summarise(const BoardReport& b, const std::vector<Verdict>& verdicts)
{
    BoardSummary s;
    s.flagged = boardFlagged(b, true, &s.reason);
    s.inspected = b.hasPanel && b.panel.error.empty() && !allResultsDropped(b.panel, nullptr);
    for (std::size_t i = 0; i < b.panel.finals.size(); ++i) {
        const ReportDefect& d = b.panel.finals[i];
        // Verdicts are matched to defects by index. A list that is shorter than the finals, or
        // empty, leaves the remaining defects at NotVerifiedYet instead of being read past its
        // end.
        const Verdict v = i < verdicts.size() ? verdicts[i] : Verdict::NotVerifiedYet;
        // categoryOf is used as an index without a check, so it has to stay within 0 to
        // kDefectCategoryCount - 1 for whatever type a defect carries.
        s.categories[static_cast<std::size_t>(categoryOf(d.base))].add(v);
        s.all.add(v);
        // Panel-level defects may carry differing unit indices; folding them to 0 puts them all
        // under the one key {0, 0}, which yieldTable looks up literally.
        s.units[{d.origin.unitKind, d.origin.unitKind == 0 ? 0 : d.origin.unitIndex}].add(v);
    }
    return s;
}

// The order n, confirmed, rejected is a contract with the script, which gets no names for the
// three figures: 12 defects with 7 confirmed and 3 rejected are written as [12,7,3].
std::string tallyData(const Tally& t)
{
    return "[" + std::to_string(t.n) + "," + std::to_string(t.confirmed) + "," + std::to_string(t.rejected) + "]";
}

// Draws one segment per category that occurs, side by side, in a box 200 wide that stands for
// scaleMax defects. With scaleMax 8 and counts of 3 and 1 the segments are 75 and 25 wide, the
// second starts at x 75, and half of the bar stays empty. Passing the same scaleMax for each row
// makes the bars comparable between boards.
std::string stackedBar(const Counts& counts, std::size_t scaleMax)
{
    std::string s = "<svg class=\"bar\" viewBox=\"0 0 200 14\" preserveAspectRatio=\"none\">";
    double x = 0;
    for (int k = 0; k < kDefectCategoryCount; ++k) {
        const std::size_t n = counts[static_cast<std::size_t>(k)];
        if (n == 0) continue;
        // The floor of 1 keeps a scaleMax of 0 from dividing by zero. A scaleMax below the sum of
        // the counts would push segments out of the box; boardsTable passes the largest count of
        // any board.
        const double w = 200.0 * static_cast<double>(n) / static_cast<double>(std::max<std::size_t>(scaleMax, 1));
        s += "<rect class=\"c" + std::to_string(k) + "\" data-cat=\"" + std::to_string(k) + "\" data-n=\"" +
             std::to_string(n) + "\" x=\"" + num(x) + "\" y=\"0\" width=\"" + num(w) + "\" height=\"14\"><title>" +
             defectCategory(k).name + ": " + std::to_string(n) + "</title></rect>";
        x += w;
    }
    return s + "</svg>";
}

// The verdict cells of a board's row; the script fills the same cells.
std::string verdictCells(const BoardSummary& s)
{
    // A board that is not inspected still gets its four cells, left empty, so that the columns
    // stay in line and the row has the same classes as the others.
    if (!s.inspected) return "<td class=\"v-verified muted\"></td><td class=\"v-confirmed\"></td>"
                             "<td class=\"v-rejected\"></td><td class=\"v-rate\"></td>";
    return "<td class=\"v-verified\">" + std::to_string(s.all.verified()) + " of " + std::to_string(s.all.n) +
           "</td><td class=\"v-confirmed\">" + std::to_string(s.all.confirmed) + "</td><td class=\"v-rejected\">" +
           std::to_string(s.all.rejected) + "</td><td class=\"v-rate\">" + percent(s.all.rejected, s.all.verified()) +
           "</td>";
}

// summaries must run parallel to boards, one for each at the same index. The rows are sorted, but
// the number shown, data-board and the #board- link all use the place in the run plus 1, so
// sorting does not change what they point to.
std::string boardsTable(const std::vector<BoardReport>& boards, const std::vector<BoardSummary>& summaries)
{
    std::size_t maxCount = 0;
    // These totals take in every board, inspected or not, whereas the headline figures of
    // runSummary count inspected boards only. The two sums can therefore differ.
    Counts totals{};
    for (std::size_t i = 0; i < boards.size(); ++i) {
        maxCount = std::max(maxCount, boards[i].panel.finals.size());
        for (int k = 0; k < kDefectCategoryCount; ++k) {
            totals[static_cast<std::size_t>(k)] += summaries[i].categories[static_cast<std::size_t>(k)].n;
        }
    }
    // Flagged boards first, each group in run order.
    std::vector<std::size_t> order(boards.size());
    // Sorting indices rather than the boards keeps boards and summaries aligned. The partition has
    // to be the stable one to keep the run order inside both groups: with boards 1 and 3 of 0 to 3
    // flagged, the order becomes 1, 3, 0, 2.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return summaries[i].flagged; });

    std::string s = "<div class=\"boards-wrap\"><table class=\"boards\"><thead><tr><th>#</th><th>board</th>"
                    "<th>product</th><th>confidence</th><th>rotated</th><th>defects</th><th>by category</th>"
                    "<th>verified</th><th title=\"confirmed defects\">✓</th><th title=\"false calls\">✗</th>"
                    "<th>false-call rate</th><th>flag</th></tr></thead><tbody>";
    for (const std::size_t i : order) {
        const BoardReport& b = boards[i];
        const BoardSummary& sum = summaries[i];
        const PCBImageInfo& info = b.classify.info;
        // Product, confidence and rotation are shown only when the classification ran, gave no
        // error and is marked valid. Otherwise one cell spanning three columns takes their place,
        // so the row keeps its width.
        const bool answered = b.hasClassify && b.classify.error.empty() && info.valid;
        Counts counts{};
        for (int k = 0; k < kDefectCategoryCount; ++k) {
            counts[static_cast<std::size_t>(k)] = sum.categories[static_cast<std::size_t>(k)].n;
        }
        s += std::string(sum.flagged ? "<tr class=\"flagged\"" : "<tr") + " data-board=\"" + std::to_string(i + 1) +
             "\" data-defects=\"" + std::to_string(b.panel.finals.size()) + "\"><td>" + std::to_string(i + 1) +
             "</td><td><a href=\"#board-" + std::to_string(i + 1) + "\">" + esc(b.name) + "</a></td>" +
             (answered ? cell(esc(info.productName) + " " + esc(info.productSubName)) + numCell(info.confidence) +
                             cell(info.rotate ? "yes" : "no")
                       : "<td colspan=\"3\" class=\"muted\">no answer</td>") +
             // A panel whose records did not decode has no count, not a count of 0.
             (!b.panel.error.empty() ? cell("not decoded", "defects muted")
              : !b.hasPanel          ? cell("no records", "defects muted")
                                     : cell(std::to_string(b.panel.finals.size()), "defects")) +
             cell(stackedBar(counts, maxCount)) + verdictCells(sum) +
             (sum.flagged ? cell("⚑ " + esc(sum.reason), "flag") : cell("")) + "</tr>";
    }
    const std::size_t sum = std::accumulate(totals.begin(), totals.end(), std::size_t{0});
    // The foot has to span the twelve columns of the head: one empty, one label, three blank, one
    // total and six for the categories. A column added to the head needs a matching change here,
    // in the rows and in verdictCells.
    s += "</tbody><tfoot><tr><th></th><th>all boards</th><td colspan=\"3\"></td><td class=\"total\">" +
         std::to_string(sum) + "</td><td colspan=\"6\">";
    for (int k = 0; k < kDefectCategoryCount; ++k) {
        const std::size_t n = totals[static_cast<std::size_t>(k)];
        if (n == 0) continue;
        s += "<span class=\"tally\" data-cat=\"" + std::to_string(k) + "\" data-n=\"" + std::to_string(n) +
             "\"><span class=\"swatch c" + std::to_string(k) + "\"></span>" + std::to_string(k) + ": " +
             std::to_string(n) + "</span> ";
    }
    return s + "</td></tr></tfoot></table></div>";
}

// The false-call rate of each category over the inspected boards: false
// calls among the verified defects.
std::string falseCallTable(const std::vector<BoardSummary>& summaries)
{
    // Rates are taken from summed counts, not averaged over boards: 1 false call of 2 verified on
    // one board and 9 of 98 on another give 10 of 100, not the mean of the two rates.
    std::array<Tally, kDefectCategoryCount> categories;
    Tally all;
    Counts counts{};
    for (const BoardSummary& s : summaries) {
        if (!s.inspected) continue;
        for (std::size_t k = 0; k < categories.size(); ++k) categories[k].add(s.categories[k]);
        all.add(s.all);
    }
    // rankedCategories sees nothing but the numbers of final defects, so verdicts cannot influence
    // which rows appear or in what order.
    for (std::size_t k = 0; k < categories.size(); ++k) counts[k] = categories[k].n;
    std::string s = "<table class=\"false-calls\"><thead><tr><th>category</th><th>final</th><th>verified</th>"
                    "<th>confirmed</th><th>false calls</th><th>false-call rate</th></tr></thead><tbody>";
    for (const int k : rankedCategories(counts)) {
        const Tally& t = categories[static_cast<std::size_t>(k)];
        s += "<tr data-cat=\"" + std::to_string(k) + "\"><td><span class=\"swatch c" + std::to_string(k) + "\"></span>" +
             std::to_string(k) + " " + defectCategory(k).name + "</td><td>" + std::to_string(t.n) + "</td><td>" +
             std::to_string(t.verified()) + "</td><td>" + std::to_string(t.confirmed) + "</td><td>" +
             std::to_string(t.rejected) + "</td><td class=\"rate\">" + percent(t.rejected, t.verified()) + "</td></tr>";
    }
    return s + "</tbody><tfoot><tr><th>all</th><td>" + std::to_string(all.n) + "</td><td>" +
           std::to_string(all.verified()) + "</td><td>" + std::to_string(all.confirmed) + "</td><td>" +
           std::to_string(all.rejected) + "</td><td class=\"rate\">" + percent(all.rejected, all.verified()) +
           "</td></tr></tfoot></table>";
}

// Unit positions of the run in order: every one a final defect came from;
// indices between are filled in where the highest is small, so that a unit
// without defects shows its full yield.
constexpr std::int32_t kFillUnitsBelow = 64;

// Lists the rows of the yield table, by kind and then by index, without the panel-level list. If
// kind A was seen at 1, 3 and 3, the result is A 0 to A 3; if it was seen at 2 and 70, just those
// two are listed, because 70 is not below the limit. Boards that are not inspected contribute
// positions too.
std::vector<UnitPosition> unitPositions(const std::vector<BoardSummary>& summaries)
{
    std::map<char, std::vector<std::int32_t>> seen;
    for (const BoardSummary& s : summaries) {
        for (const auto& unit : s.units) {
            if (unit.first.first != 0) seen[unit.first.first].push_back(unit.first.second);
        }
    }
    std::vector<UnitPosition> positions;
    for (auto& [kind, indices] : seen) {
        std::sort(indices.begin(), indices.end());
        // unique removes neighbouring duplicates only, hence the sort before it. A kind enters the
        // map together with its first index, so the list is not empty and front() and back() below
        // are valid.
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        // A negative index also turns filling off for its kind, since a range counted up from 0
        // would lose it.
        if (indices.front() >= 0 && indices.back() < kFillUnitsBelow) {
            for (std::int32_t i = 0; i <= indices.back(); ++i) positions.push_back({kind, i});
        } else {
            for (const std::int32_t i : indices) positions.push_back({kind, i});
        }
    }
    return positions;
}

// Yield by unit position: the share of inspected boards whose unit there
// has no final defect other than false calls.
std::string yieldTable(const std::vector<BoardSummary>& summaries, const std::vector<UnitPosition>& positions)
{
    // passed counts boards, not units. A board that fails at two positions is counted in both unit
    // rows but once for the whole panel, so the unit rows do not add up to the first row.
    std::size_t inspected = 0, passed = 0, panelFailed = 0;
    for (const BoardSummary& s : summaries) {
        if (!s.inspected) continue;
        ++inspected;
        passed += s.all.failing() == 0;
        const auto panel = s.units.find({0, 0});
        panelFailed += panel != s.units.end() && panel->second.failing() > 0;
    }
    std::string s = "<table class=\"yield\" data-boards=\"" + std::to_string(inspected) +
                    "\"><thead><tr><th>unit</th><th>boards failed</th><th>yield</th><th></th></tr></thead><tbody>";
    // Builds a row from the number of failed boards. Each caller counts an inspected board at most
    // once, so failed cannot exceed inspected and the unsigned difference does not wrap. With 3 of
    // 12 boards failed, good is 9 and the bar 75 of 100 wide; without inspected boards the share
    // is set to 0 instead of dividing by zero.
    const auto row = [&](const std::string& name, const std::string& key, std::size_t failed) {
        const std::size_t good = inspected - failed;
        const double share = inspected ? static_cast<double>(good) / static_cast<double>(inspected) : 0.0;
        return "<tr data-unit=\"" + key + "\"><th>" + name + "</th><td class=\"failed\">" + std::to_string(failed) +
               "</td><td class=\"rate\">" + percent(good, inspected) + "</td><td><svg class=\"bar\" viewBox=\"0 0 100 10\" "
               "preserveAspectRatio=\"none\"><rect class=\"yield-bar\" width=\"" + num(100.0 * share) +
               "\" height=\"10\"/></svg></td></tr>";
    };
    s += row("whole panel", "", inspected - passed);
    for (const UnitPosition& u : positions) {
        std::size_t failed = 0;
        for (const BoardSummary& b : summaries) {
            const auto it = b.units.find(u);
            // A board with no entry for the position had no final defect there and so counts as
            // passed. Boards that are not inspected are skipped here because they are missing from
            // the divisor as well.
            failed += b.inspected && it != b.units.end() && it->second.failing() > 0;
        }
        s += row("unit " + unitKey(u), unitKey(u), failed);
    }
    // The key "panel" is written out, but it has to equal what unitKey gives for kind 0, since
    // runData names the same tally through unitKey.
    s += row("panel-level list", "panel", panelFailed);
    return s + "</tbody></table>";
}

// Where the final defects of all boards fall: the centres of their boxes
// counted in a grid over the run's extent, per category.
struct HeatMap {
    // The starting values describe a valid grid of one cell, but cells stays empty until a map has
    // been counted. Empty cells are the sign for "no map" that heatFigure tests.
    float x0 = 0, y0 = 0, width = 1, height = 1;
    int cols = 1, rows = 1;
    std::vector<Counts> cells;  // row-major
};

// Cells along the longer side: about twice the square root of the defects
// counted, so that a cell holds a few of them, within these bounds.
constexpr int kHeatCellsMin = 8;
constexpr int kHeatCellsMax = 48;

// Goes over the defects twice: first for the extent and the number of usable boxes, which fix the
// grid, then to count the centres. Both passes must skip the same boxes, or a centre would be
// counted that the extent does not cover.
HeatMap heatMap(const std::vector<BoardReport>& boards)
{
    HeatMap map;
    // Starting from reversed infinities lets the first box set all four bounds. If no box is
    // usable, x0 stays above x1, and the test after the loop returns the empty map.
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    std::size_t counted = 0;
    for (const BoardReport& b : boards) {
        for (const ReportDefect& d : b.panel.finals) {
            const cv::Rect2f& r = d.base.rect;
            if (!finite(r)) continue;
            ++counted;
            // Both edges go into the minimum and the maximum, so a box with a negative width or
            // height still widens the extent correctly. If an edge overflows to infinity in float,
            // the extent becomes infinite and the map is left out below.
            x0 = std::min({x0, r.x, r.x + r.width});
            x1 = std::max({x1, r.x, r.x + r.width});
            y0 = std::min({y0, r.y, r.y + r.height});
            y1 = std::max({y1, r.y, r.y + r.height});
        }
    }
    // In doubles: a float extent can overflow (boxes far apart); a map that
    // a drawing (in floats) cannot hold is left out.
    const double w = std::max(static_cast<double>(x1) - x0, 1.0), h = std::max(static_cast<double>(y1) - y0, 1.0);
    if (!(x0 <= x1) || !std::isfinite(static_cast<float>(w)) || !std::isfinite(static_cast<float>(h))) return map;
    map.x0 = x0;
    map.y0 = y0;
    map.width = static_cast<float>(w);
    map.height = static_cast<float>(h);
    // With 100 defects over an extent of 400 by 100, this gives 2 × 10 = 20 cells along the longer
    // side, then 20 columns and 20 × 100 / 400 = 5 rows, so the cells are 20 by 20. 576 defects
    // already reach the upper bound of 48.
    const int cells = std::clamp(static_cast<int>(std::lround(2.0 * std::sqrt(static_cast<double>(counted)))),
                                 kHeatCellsMin, kHeatCellsMax);
    // The shorter side follows the proportions, which keeps cells roughly square, but gets at
    // least one cell: a very long, narrow extent would otherwise round to 0 and leave nothing to
    // index.
    map.cols = w >= h ? cells : std::max(1, static_cast<int>(std::lround(cells * w / h)));
    map.rows = w >= h ? std::max(1, static_cast<int>(std::lround(cells * h / w))) : cells;
    map.cells.assign(static_cast<std::size_t>(map.cols * map.rows), Counts{});
    for (const BoardReport& b : boards) {
        for (const ReportDefect& d : b.panel.finals) {
            const cv::Rect2f& r = d.base.rect;
            if (!finite(r)) continue;
            const double cx = static_cast<double>(r.x) + r.width / 2.0, cy = static_cast<double>(r.y) + r.height / 2.0;
            // The cast cuts down to the cell: 130 from the left of an extent of 400 with 20
            // columns is 6.5, so column 6. A centre right on the far edge, as with a box of no
            // width, gives 20 and is clamped to the last column, 19.
            const int col = std::clamp(static_cast<int>((cx - x0) / w * map.cols), 0, map.cols - 1);
            const int row = std::clamp(static_cast<int>((cy - y0) / h * map.rows), 0, map.rows - 1);
            // The index row × cols + col is also how heatFigure reads the cells, and the cell
            // numbers that runData hands to the script follow it.
            ++map.cells[static_cast<std::size_t>(row * map.cols + col)][static_cast<std::size_t>(categoryOf(d.base))];
        }
    }
    return map;
}

// The drawing of the map; the script draws it anew when categories are
// switched off (same cells, same shading).
std::string heatFigure(const HeatMap& map)
{
    if (map.cells.empty()) {
        return "<p class=\"muted\">No map: no final defect of the run has a finite box, or the boxes lie too far "
               "apart to draw.</p>";
    }
    // highest counts all categories of a cell together and starts at 1, so that the shading below
    // never divides by zero.
    std::size_t highest = 1;
    Counts present{};
    for (const Counts& c : map.cells) {
        highest = std::max(highest, std::accumulate(c.begin(), c.end(), std::size_t{0}));
        for (std::size_t k = 0; k < c.size(); ++k) present[k] += c[k];
    }
    const double cw = static_cast<double>(map.width) / map.cols, ch = static_cast<double>(map.height) / map.rows;
    const std::string box = num(map.x0) + " " + num(map.y0) + " " + num(map.width) + " " + num(map.height);
    std::string s = "<figure class=\"heat\"><div class=\"heat-toggles needs-script\">";
    for (int k = 0; k < kDefectCategoryCount; ++k) {
        if (present[static_cast<std::size_t>(k)] == 0) continue;
        s += "<label><input type=\"checkbox\" checked data-cat=\"" + std::to_string(k) + "\"><span class=\"swatch c" +
             std::to_string(k) + "\"></span>" + std::to_string(k) + "</label>";
    }
    s += "</div><svg viewBox=\"" + box + "\" preserveAspectRatio=\"xMidYMid meet\" role=\"img\" aria-label=\"where "
         "the final defects of all boards fall\"><rect class=\"sheet\" x=\"" + num(map.x0) + "\" y=\"" + num(map.y0) +
         "\" width=\"" + num(map.width) + "\" height=\"" + num(map.height) + "\"/><g class=\"cells\">";
    for (int r = 0; r < map.rows; ++r) {
        for (int c = 0; c < map.cols; ++c) {
            const Counts& counts = map.cells[static_cast<std::size_t>(r * map.cols + c)];
            const std::size_t n = std::accumulate(counts.begin(), counts.end(), std::size_t{0});
            // Empty cells are not drawn, so the sheet rectangle shows through and the page stays
            // small.
            if (n == 0) continue;
            const double x = map.x0 + c * cw, y = map.y0 + r * ch;
            // The root lifts the cells with few defects and the offset of 0.12 keeps the faintest
            // visible. With 16 in the fullest cell, 1 defect gives 0.12 + 0.88 × 0.25 = 0.34, 4
            // give 0.56 and 16 give 1.
            s += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(cw) + "\" height=\"" + num(ch) +
                 "\" fill-opacity=\"" + num(0.12 + 0.88 * std::sqrt(static_cast<double>(n) / highest)) +
                 "\" data-n=\"" + std::to_string(n) + "\"><title>" + std::to_string(n) + " at x " + num(x) + " to " +
                 num(x + cw) + ", y " + num(y) + " to " + num(y + ch) + "</title></rect>";
        }
    }
    return s + "</g></svg><figcaption class=\"muted\">The centres of the final defects' boxes of every board, counted "
               "in cells of " + num(cw) + " × " + num(ch) + "; the darkest cell holds <span class=\"heat-max\">" +
           std::to_string(highest) + "</span>.</figcaption></figure>";
}

// What the script needs to recompute the figures that depend on verdicts,
// and the map's counts per category.
std::string runData(const std::vector<BoardReport>& boards, const std::vector<BoardSummary>& summaries,
                    const std::vector<UnitPosition>& positions, const HeatMap& map)
{
    std::string s = "{\"boards\":[";
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const BoardSummary& b = summaries[i];
        // The index counts from 1 like data-board in the table. dataText has to deliver the quotes
        // of the name itself, as none are added here. Name and hash together are what a verdict
        // file identifies a board by.
        s += std::string(i ? "," : "") + "{\"index\":" + std::to_string(i + 1) + ",\"name\":" + dataText(boards[i].name) +
             ",\"defectsHash\":\"" + defectsHash(boards[i].panel.finals) + "\",\"inspected\":" +
             (b.inspected ? "true" : "false") + ",\"categories\":[";
        for (std::size_t k = 0; k < b.categories.size(); ++k) s += (k ? "," : "") + tallyData(b.categories[k]);
        s += "],\"units\":{";
        bool first = true;
        for (const auto& [unit, tally] : b.units) {
            s += (first ? "\"" : ",\"") + unitKey(unit) + "\":" + tallyData(tally);
            first = false;
        }
        s += "}}";
    }
    s += "],\"units\":[";
    // The same positions, in the same order, as the rows of the yield table. The panel-level list
    // is not among them, though a board's own units above can contain "panel".
    for (std::size_t i = 0; i < positions.size(); ++i) s += (i ? ",\"" : "\"") + unitKey(positions[i]) + "\"";
    s += "],\"heat\":{\"extent\":[" + dataNum(map.x0) + "," + dataNum(map.y0) + "," + dataNum(map.width) + "," +
         dataNum(map.height) + "],\"cols\":" + std::to_string(map.cols) + ",\"rows\":" + std::to_string(map.rows) +
         ",\"cells\":{";
    bool first = true;
    // Cells are written sparsely, as cell number and count in turn: category 4 with 2 defects in
    // cell 3 and 1 in cell 17 becomes "4":[3,2,17,1]. A category without defects has no entry, and
    // without a map the object is empty.
    for (std::size_t k = 0; k < static_cast<std::size_t>(kDefectCategoryCount); ++k) {
        std::string list;
        for (std::size_t c = 0; c < map.cells.size(); ++c) {
            if (map.cells[c][k] == 0) continue;
            list += (list.empty() ? "" : ",") + std::to_string(c) + "," + std::to_string(map.cells[c][k]);
        }
        if (list.empty()) continue;
        s += (first ? "\"" : ",\"") + std::to_string(k) + "\":[" + list + "]";
        first = false;
    }
    return s + "}}}";
}

}  // namespace

// Summarises every board first, because the tables, the yield positions and the data block all
// draw on the complete list. verdicts may be shorter than boards, or empty; boards beyond its end
// count as not verified.
std::string runSummary(const std::vector<BoardReport>& boards, const std::vector<std::vector<Verdict>>& verdicts)
{
    // A named empty list lets both branches of the choice below be const lvalues, so the verdicts
    // of a board are passed on by reference and not copied.
    const std::vector<Verdict> none;
    std::vector<BoardSummary> summaries;
    Counts totals{};
    std::size_t flagged = 0, unverified = 0;
    Tally all;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        summaries.push_back(summarise(boards[i], i < verdicts.size() ? verdicts[i] : none));
        const BoardSummary& s = summaries.back();
        for (std::size_t k = 0; k < totals.size(); ++k) totals[k] += s.categories[k].n;
        flagged += s.flagged;
        if (s.inspected) {
            all.add(s.all);
            // One defect without a verdict is enough to make a board unverified. A board with no
            // final defects has 0 of 0 verified and does not count.
            unverified += s.all.verified() < s.all.n;
        }
    }
    // Positions and map are worked out once and given both to the drawn tables and to the data
    // block, so what the script recomputes matches the rows and cells already on the page.
    const std::vector<UnitPosition> positions = unitPositions(summaries);
    const HeatMap map = heatMap(boards);

    std::string s = "<section id=\"summary\" class=\"summary\"><h2>Run of " + std::to_string(boards.size()) +
                    " boards</h2><p class=\"counts\"><b class=\"n-total\">" + std::to_string(all.n) +
                    "</b> final defects · <b class=\"n-flagged\">" + std::to_string(flagged) +
                    "</b> boards flagged · <b class=\"n-unverified\">" + std::to_string(unverified) +
                    "</b> boards not yet verified · false-call rate <b class=\"n-rate\">" +
                    percent(all.rejected, all.verified()) + "</b> (<span class=\"n-rejected\">" +
                    std::to_string(all.rejected) + "</span> of <span class=\"n-verified\">" +
                    std::to_string(all.verified()) + "</span> verified)</p>";
    s += "<div class=\"verdicts needs-script\"><div class=\"verdict-files\">verdicts of every board: <button "
         "type=\"button\" data-export=\"csv\">export CSV</button><button type=\"button\" data-export=\"json\">export "
         "JSON</button><label class=\"import\">import<input type=\"file\" multiple accept=\".csv,.json,text/csv,"
         "application/json\"></label></div><p class=\"import-note muted\"></p></div>";
    s += "<div class=\"overview\"><div><h3>False calls by category</h3>" + falseCallTable(summaries) +
         "<h3>Yield by unit position</h3>" + yieldTable(summaries, positions) +
         "<p class=\"muted\">Boards whose unit has no final defect other than false calls, of the " +
         "inspected boards (records decoded, results kept).</p></div><div><h3>Where the defects fall</h3>" +
         heatFigure(map) + "<h3>Categories over the run</h3>" + paretoChart(totals, false) + "</div></div>";
    s += "<h3>Boards</h3><p class=\"muted\">Flagged boards first (records not decoded, not classified, all results "
         "dropped), then the others in run order. <label class=\"needs-script\"><input type=\"checkbox\" "
         "class=\"only-unverified\"> only boards not yet verified</label></p>" + boardsTable(boards, summaries);
    s += "<script type=\"application/json\" id=\"run-data\">" + runData(boards, summaries, positions, map) + "</script>";
    return s + "</section>";
}

}  // namespace corvane::cli::html
