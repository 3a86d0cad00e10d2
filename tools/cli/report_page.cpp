/*
 * Renders board reports as one HTML string with style, script and data inlined. The two public
 * functions differ only in wrapping: a single board or a run, whose boards follow a summary. Both
 * open with the page head, append one section per board and close with the foot, whose script
 * comes last so that the markup and data blocks it reads are already parsed. Section builders take
 * a filled report and return finished markup, and one whose records failed to decode closes its
 * section early with the error. Final defects are written twice, as JSON for the script and as
 * plain rows for browsers without it; both number them from 1 in the order of the finals, and
 * verdicts are matched by that position.
 */
#include "report_page.h"

#include "report_html.h"

#include "foundation/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace corvane::cli {

namespace {

using namespace html;

// An empty list still yields a visible word, so a cell without scores can be told from a broken
// one. NaN and infinite scores stay in their place in the list and get a class of their own
// instead of being left out.
std::string floatList(const std::vector<float>& values)
{
    if (values.empty()) return "<span class=\"muted\">none</span>";
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::isfinite(values[i]) ? num(values[i]) : "<span class=\"nan\">" + num(values[i]) + "</span>";
    }
    return out;
}

// Unit kind 'B' with index 3 reads "B 3". Kind 0 must be tested first, because it would otherwise
// put a NUL character into the page.
std::string unitText(const DefectOrigin& o)
{
    return o.unitKind == 0 ? std::string("panel") : std::string(1, o.unitKind) + " " + std::to_string(o.unitIndex);
}

std::string rectText(const cv::Rect2f& r)
{
    return num(r.x) + ", " + num(r.y) + " · " + num(r.width) + " × " + num(r.height);
}

std::string fileList(const std::vector<std::string>& files)
{
    std::string out = "<details class=\"files\"><summary>" + std::to_string(files.size()) +
                      (files.size() == 1 ? " record file" : " record files") + "</summary><ul>";
    for (const std::string& f : files) out += "<li>" + esc(f) + "</li>";
    return out + "</ul></details>";
}

// ---- classification ------------------------------------------------------

std::string classifySection(const ClassifyReport& c)
{
    std::string s = "<section class=\"classify\"><h3>Classification</h3>" + fileList(c.files);
    // The h3 and the file list are already out at this point, so a failed decode still shows which
    // files were read. The return has to close the section itself.
    if (!c.error.empty()) return s + "<p class=\"error\">" + esc(c.error) + "</p></section>";
    const PCBImageInfo& info = c.info;
    s += "<table class=\"answer\"><tbody>";
    s += "<tr><th>valid</th>" + cell(info.valid ? "yes" : "no", info.valid ? nullptr : "invalid") + "</tr>";
    s += "<tr><th>product</th>" + cell(esc(info.productName)) + "</tr>";
    s += "<tr><th>sub-name</th>" + cell(esc(info.productSubName)) + "</tr>";
    s += "<tr><th>confidence</th>" + numCell(info.confidence) + "</tr>";
    s += "<tr><th>rotated</th>" + cell(info.rotate ? "yes" : "no") + "</tr>";
    s += "<tr><th>reserved</th>" + cell(esc(info.reservedText) + " " + std::to_string(info.reservedValue1) + " " +
                                        std::to_string(info.reservedValue2)) +
         "</tr></tbody></table>";

    s += "<h4>Candidates pooled over the usable cameras</h4><table class=\"candidates\"><thead><tr><th></th>"
         "<th>product</th><th>sub-name</th><th>lies</th><th>scores</th><th>confidence</th></tr></thead><tbody>";
    // Only the first matching candidate gets the star. Names and rotation may repeat in the list,
    // and an invalid answer marks no row even if its fields happen to match one.
    bool marked = false;
    for (const ProductCandidate& k : c.candidates) {
        const bool winner = info.valid && !marked && k.productName == info.productName &&
                            k.productSubName == info.productSubName && k.rotate == info.rotate;
        marked = marked || winner;
        s += winner ? "<tr class=\"winner\"><td title=\"the collector's answer\">★</td>" : "<tr><td></td>";
        s += cell(esc(k.productName)) + cell(esc(k.productSubName)) + cell(k.rotate ? "rotated" : "as lying") +
             cell(std::to_string(k.scores.size())) + numCell(k.confidence) + "</tr>";
    }
    if (c.candidates.empty()) s += "<tr><td colspan=\"6\" class=\"invalid\">no candidate: no usable camera</td></tr>";
    s += "</tbody></table>";

    s += "<h4>Cameras</h4><table class=\"cameras\"><thead><tr><th>camera</th><th>state</th><th>text</th>"
         "<th>product</th><th>sub-name</th><th>scores as lying</th><th>scores rotated</th></tr></thead><tbody>";
    for (const ClassifyResult& r : c.cameras) {
        const bool usable = r.resultState == 1;
        const std::string state = usable ? "1 usable" : std::to_string(r.resultState) + " not used";
        // At least one row, so that a camera without products still appears. A camera with three
        // products gets three rows: the first carries the camera, state and text cells with a
        // rowspan of 3, the other two only the four product cells.
        const std::size_t rows = std::max<std::size_t>(1, r.productScores.size());
        for (std::size_t i = 0; i < rows; ++i) {
            s += usable ? "<tr>" : "<tr class=\"unused\">";
            if (i == 0) {
                const std::string span = "<td rowspan=\"" + std::to_string(rows) + "\"";
                s += span + ">" + std::to_string(r.cameraId) + "</td>" + span + (usable ? "" : " class=\"invalid\"") +
                     ">" + state + "</td>" + span + ">" + esc(r.resultText) + "</td>";
            }
            // Here rows is 1 while the vector is empty, so the continue is what keeps the index
            // below from reading past its end. The colspan of 4 fills the product, sub-name and
            // two score columns.
            if (r.productScores.empty()) {
                s += "<td colspan=\"4\" class=\"muted\">no products</td></tr>";
                continue;
            }
            const ProductScore& p = r.productScores[i];
            s += cell(esc(p.productName)) + cell(esc(p.productSubName)) + cell(floatList(p.scores)) +
                 cell(floatList(p.rotatedScores)) + "</tr>";
        }
    }
    return s + "</tbody></table></section>";
}

// ---- panel ---------------------------------------------------------------

struct Extent {
    // Starts inside out, so the first finite box sets all four sides. While none has been added x0
    // stays greater than x1, which is how panelSection recognises an empty extent. The upper sides
    // need lowest(), since min() of a float is the smallest positive number and would hide
    // negative coordinates.
    float x0 = std::numeric_limits<float>::max();
    float y0 = std::numeric_limits<float>::max();
    float x1 = std::numeric_limits<float>::lowest();
    float y1 = std::numeric_limits<float>::lowest();

    void add(const cv::Rect2f& r)
    {
        // A single NaN or infinity would spoil the view box for every other defect, so such a box
        // is left out whole.
        if (!finite(r)) return;
        // Both ends of each side are compared, so a negative width or height still counts: x 10
        // with width -4 covers 6 to 10.
        x0 = std::min({x0, r.x, r.x + r.width});
        x1 = std::max({x1, r.x, r.x + r.width});
        y0 = std::min({y0, r.y, r.y + r.height});
        y1 = std::max({y1, r.y, r.y + r.height});
    }
};

// One path per category: every box as a closed subpath of four sides.
std::string boxPaths(const std::vector<ReportDefect>& defects, const char* cls, std::size_t* skipped)
{
    // Boxes are gathered per category, so the drawing holds at most one path element for each
    // category however many defects there are. The category number indexes both arrays directly
    // and must lie from 0 to kDefectCategoryCount - 1.
    std::array<std::string, kDefectCategoryCount> paths;
    Counts counts{};
    for (const ReportDefect& d : defects) {
        const cv::Rect2f& r = d.base.rect;
        if (!finite(r)) {
            // Added to, not reset, so the caller has to start the counter at zero.
            ++*skipped;
            continue;
        }
        const auto k = static_cast<std::size_t>(categoryOf(d.base));
        // M moves to the corner at absolute coordinates and the sides are relative. A box at 10,
        // 20 of 30 × 5 goes right 30, down 5 and left 30, and z closes it up the left side. Each M
        // starts a new subpath, so boxes do not get joined.
        paths[k] += "M" + num(r.x) + " " + num(r.y) + "h" + num(r.width) + "v" + num(r.height) + "h" + num(-r.width) + "z";
        ++counts[k];
    }
    std::string out;
    for (int k = 0; k < kDefectCategoryCount; ++k) {
        // A category without a drawable box gets no path. The c class picks the colour that
        // pageHead defines for the same number.
        if (counts[static_cast<std::size_t>(k)] == 0) continue;
        out += "<path class=\"" + std::string(cls) + " c" + std::to_string(k) + "\" data-cat=\"" + std::to_string(k) +
               "\" data-boxes=\"" + std::to_string(counts[static_cast<std::size_t>(k)]) + "\" d=\"" +
               paths[static_cast<std::size_t>(k)] + "\"/>";
    }
    return out;
}

// Indexed by the numeric value of Verdict, so the order must follow the enumerators, and a new
// enumerator needs a text here.
const char* const kVerdictTexts[] = {"not verified", "confirmed", "false call"};

// Value 0 is shown as a dash, so rows still to be verified stand out from decided ones. The v
// class carries the same number for the style sheet.
std::string verdictCell(Verdict v)
{
    const int k = static_cast<int>(v);
    return "<td class=\"verdict v" + std::to_string(k) + "\">" + (k == 0 ? "–" : kVerdictTexts[k]) + "</td>";
}

// Writes twelve cells that must stay in the order of kDefectColumns, as nothing else ties a value
// to its heading. The position is the 1-based one that also keys the verdicts.
std::string finalRow(const ReportDefect& d, std::size_t position, Verdict verdict)
{
    const PCBDefectBase& b = d.base;
    const int k = categoryOf(b);
    return "<tr class=\"c" + std::to_string(k) + "\"><td>" + std::to_string(position) + "</td>" + verdictCell(verdict) +
           "<td>" + std::to_string(b.id) + "</td><td>" + std::to_string(b.type) + "</td><td><span class=\"swatch c" +
           std::to_string(k) + "\"></span>" + std::to_string(k) + "</td><td>" + num(b.center.x) + ", " +
           num(b.center.y) + "</td><td>" + rectText(b.rect) + "</td><td>" + num(b.rect.width * b.rect.height) +
           "</td><td>" + std::to_string(b.frameId) + "</td><td>" + rectText(b.frameRect) + "</td><td>" +
           std::to_string(d.origin.sourceId) + "</td><td>" + unitText(d.origin) + "</td></tr>";
}

const char* const kDefectColumns[] = {"#",      "verdict", "id",       "type",       "category", "centre",
                                      "rect (x, y · w × h)", "area", "frame id", "frame rect", "source", "unit"};

// Serves both the script's table and the static one. The data-col numbers are the indices in
// kDefectColumns, from 0 for "#" to 11 for "unit", so inserting a column renumbers those after it.
std::string defectHead()
{
    std::string s = "<thead><tr>";
    int k = 0;
    for (const char* name : kDefectColumns) s += "<th data-col=\"" + std::to_string(k++) + "\">" + std::string(name) + "</th>";
    return s + "</tr></thead>";
}

// A box or point of the data block, by name.
std::string rectData(const cv::Rect2f& r)
{
    return "{\"x\":" + dataNum(r.x) + ",\"y\":" + dataNum(r.y) + ",\"width\":" + dataNum(r.width) +
           ",\"height\":" + dataNum(r.height) + "}";
}

std::string pointData(const cv::Point2f& p) { return "{\"x\":" + dataNum(p.x) + ",\"y\":" + dataNum(p.y) + "}"; }

// The script's copy of a final defect, with the names of `corvane query`'s
// answer; its position is its index in the list plus one.
std::string defectData(const ReportDefect& d)
{
    const PCBDefectBase& b = d.base;
    const DefectOrigin& o = d.origin;
    // The fragment is spliced in after the "unit" key and closes no brace. Kind 'A' with index 2
    // gives unit "A" followed by a separate index key of 2; a panel-level defect gives unit null
    // and has no index key at all.
    const std::string unit = o.unitKind == 0 ? "null"
                                             : "\"" + std::string(1, o.unitKind) + "\",\"index\":" + std::to_string(o.unitIndex);
    return "{\"id\":" + std::to_string(b.id) + ",\"type\":" + std::to_string(b.type) +
           ",\"category\":" + std::to_string(categoryOf(b)) + ",\"center\":" + pointData(b.center) +
           ",\"rect\":" + rectData(b.rect) + ",\"area\":" + dataNum(b.rect.width * b.rect.height) +
           ",\"frameId\":" + std::to_string(b.frameId) + ",\"frameRect\":" + rectData(b.frameRect) +
           ",\"origin\":{\"sourceId\":" + std::to_string(o.sourceId) + ",\"unit\":" + unit + "}}";
}

// The board's data block: who it is (its name and the hash of its final
// defects, which key its verdicts), its final defects and the verdicts the
// page was written with, by position.
std::string boardData(const std::string& name, std::size_t index, const PanelReport& p,
                      const std::vector<Verdict>& verdicts)
{
    std::string s = "{\"board\":{\"index\":" + std::to_string(index) + ",\"name\":" + dataText(name) +
                    ",\"defectsHash\":\"" + defectsHash(p.finals) + "\"},\"defects\":[";
    for (std::size_t i = 0; i < p.finals.size(); ++i) s += (i ? "," : "") + defectData(p.finals[i]);
    s += "],\"verdicts\":{";
    // The loop index cannot decide the comma, because unverified defects are skipped. With
    // verdicts for not verified, confirmed and rejected, the object starts at key "2" without a
    // comma and key "3" follows with one.
    bool first = true;
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        if (verdicts[i] == Verdict::NotVerifiedYet) continue;
        s += (first ? "\"" : ",\"") + std::to_string(i + 1) + "\":\"" + verdictName(verdicts[i]) + "\"";
        first = false;
    }
    return s + "}}";
}

// The categories of the panel, most final defects first, with their share,
// their collected inputs and the verdicts on them; each row switches its
// category in drawing and table.
std::string rankingTable(const PanelReport& p, const std::vector<Verdict>& verdicts)
{
    const Counts finals = categoryCounts(p.finals);
    const Counts inputs = categoryCounts(p.collected);
    Counts confirmed{}, rejected{};
    // The verdict list may be shorter or longer than the finals, so the loop stops at the shorter.
    // Defects without a verdict count as neither confirmed nor rejected. The comparisons add 0 or
    // 1.
    for (std::size_t i = 0; i < verdicts.size() && i < p.finals.size(); ++i) {
        const auto k = static_cast<std::size_t>(categoryOf(p.finals[i].base));
        confirmed[k] += verdicts[i] == Verdict::DefectConfirmed;
        rejected[k] += verdicts[i] == Verdict::DefectRejected;
    }
    // As the Pareto chart ranks them; then the categories whose defects
    // were all merged away.
    std::vector<int> order = rankedCategories(finals);
    // Holds the collected count for categories with no final defect and 0 for the others. With 5
    // collected and 0 final a category enters with 5; with 5 collected and 2 final it enters with
    // 0, having been ranked above. The two lists stay disjoint only as long as rankedCategories
    // leaves out zero counts.
    Counts mergedAway{};
    for (int k = 0; k < kDefectCategoryCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (finals[i] == 0) mergedAway[i] = inputs[i];
    }
    for (const int k : rankedCategories(mergedAway)) order.push_back(k);
    std::string s = "<table class=\"ranking legend\"><thead><tr><th>category</th><th>final</th><th>share</th>"
                    "<th title=\"collected before merging\">collected</th><th title=\"confirmed\">✓</th>"
                    "<th title=\"false calls\">✗</th></tr></thead><tbody>";
    for (const int k : order) {
        const auto i = static_cast<std::size_t>(k);
        const DefectCategoryInfo& c = defectCategory(k);
        const std::string value = std::to_string(k);
        s += "<tr class=\"cat\" data-cat=\"" + value + "\" title=\"" + c.types + "\"><td><label><input type=\"checkbox\" "
             "checked data-cat=\"" + value + "\"><span class=\"swatch c" + value + "\"></span>" + value + " " + c.name +
             "</label></td><td class=\"n-cat\">" + std::to_string(finals[i]) +
             "</td><td>" + percent(finals[i], p.finals.size()) + "</td><td>" + std::to_string(inputs[i]) +
             "</td><td class=\"v-confirmed\">" + std::to_string(confirmed[i]) + "</td><td class=\"v-rejected\">" +
             std::to_string(rejected[i]) + "</td></tr>";
    }
    // The chart gets the same final counts as the table, so its bars and the first rows agree in
    // rank.
    return s + "</tbody></table>" + paretoChart(finals, true);
}

std::string panelSection(const PanelReport& p, const std::string& name, std::size_t index,
                         const std::vector<Verdict>& verdicts)
{
    const std::string id = "board-" + std::to_string(index);
    std::string s = "<section class=\"panel\" id=\"" + id + "-panel\"><div class=\"panel-head\"><h3>Defects</h3>";
    // The panel-head div is still open here and has to be closed before the file list. Its normal
    // closing tag comes with the progress line further down.
    if (!p.error.empty()) return s + "</div>" + fileList(p.files) + "<p class=\"error\">" + esc(p.error) + "</p></section>";

    // The querier's steps in order: input, left out before the buckets,
    // collected, taken by the merge passes, final.
    const std::size_t collected = p.collected.size();
    // These are unsigned, so a plain subtraction would wrap to a huge number if a later step ever
    // held more than an earlier one; the test turns that into 0. With 40 inputs, 31 collected and
    // 12 final the line reads 9 not collected and 19 merged away.
    const std::size_t uncollected = p.inputCount > collected ? p.inputCount - collected : 0;
    const std::size_t merged = collected > p.finals.size() ? collected - p.finals.size() : 0;
    std::size_t confirmed = 0, rejected = 0;
    for (const Verdict v : verdicts) {
        confirmed += v == Verdict::DefectConfirmed;
        rejected += v == Verdict::DefectRejected;
    }
    s += "<p class=\"counts\"><b class=\"n-input\">" + std::to_string(p.inputCount) +
         "</b> input defects · <b class=\"n-uncollected\">" + std::to_string(uncollected) +
         "</b> not collected · <b class=\"n-collected\">" + std::to_string(collected) +
         "</b> collected · <b class=\"n-merged\">" + std::to_string(merged) +
         "</b> merged away · <b class=\"n-final\">" + std::to_string(p.finals.size()) + "</b> final</p>";
    // Verified means either decision, confirmed or false call. The bold numbers have classes of
    // their own, so each can be addressed without rebuilding the line.
    s += "<p class=\"progress\">verified <b class=\"n-verified\">" + std::to_string(confirmed + rejected) +
         "</b> of " + std::to_string(p.finals.size()) + " · <b class=\"n-confirmed\">" + std::to_string(confirmed) +
         "</b> confirmed · <b class=\"n-rejected\">" + std::to_string(rejected) + "</b> false calls</p></div>";

    Extent extent;
    // Collected boxes count too although they lie in a separate layer, so the fitted view has room
    // for them as well as for the finals.
    for (const ReportDefect& d : p.finals) extent.add(d.base.rect);
    for (const ReportDefect& d : p.collected) extent.add(d.base.rect);
    // Without one finite box the limits are still inside out, and a 100 × 100 sheet takes their
    // place.
    if (extent.x0 > extent.x1) extent = Extent{0, 0, 100, 100};
    // At least 1 in each direction, since an SVG view box with a zero width or height draws
    // nothing. This happens when the only box has no area.
    const float w = std::max(extent.x1 - extent.x0, 1.0f), h = std::max(extent.y1 - extent.y0, 1.0f);
    // The margin is 3 % of the longer side and the same all round. An extent from 0, 0 to 200, 100
    // gets a margin of 6 and the view box -6, -6, 212, 112.
    const float margin = std::max(w, h) * 0.03f;
    const std::string box = num(extent.x0 - margin) + " " + num(extent.y0 - margin) + " " + num(w + 2 * margin) + " " +
                            num(h + 2 * margin);
    // boxPaths needs a counter for each call, but only the one for the finals is reported below
    // the drawing.
    std::size_t skipped = 0;
    const std::string inputPaths = boxPaths(p.collected, "in", &skipped);
    std::size_t skippedFinal = 0;
    const std::string finalPaths = boxPaths(p.finals, "box", &skippedFinal);

    s += "<div class=\"triage\"><div class=\"drawing\">";
    s += "<div class=\"toolbar needs-script\"><button type=\"button\" data-zoom=\"in\" title=\"zoom in (+)\">+</button>"
         "<button type=\"button\" data-zoom=\"out\" title=\"zoom out (−)\">−</button><button type=\"button\" "
         "data-zoom=\"fit\" title=\"fit (0)\">fit</button><label><input type=\"checkbox\" class=\"show-inputs\"> "
         "collected input defects under the final ones</label><a class=\"permalink\" href=\"#" + id +
         "\" title=\"a link to this board, defect and view\">link</a><button type=\"button\" class=\"help\" "
         "title=\"keys (?)\">?</button><span class=\"cursor muted\"></span></div>";
    // SVG paints in document order, so the inputs group must come before the finals group to lie
    // beneath it. The sheet rectangle is the extent without the margin, while data-extent repeats
    // the initial view box.
    s += "<div class=\"view-wrap\"><svg class=\"panel-view\" viewBox=\"" + box + "\" data-extent=\"" + box +
         "\" preserveAspectRatio=\"xMidYMid meet\" role=\"img\" aria-label=\"" + std::to_string(p.finals.size()) +
         " final defects in the common frame, x right, y down\"><rect class=\"sheet\" x=\"" + num(extent.x0) +
         "\" y=\"" + num(extent.y0) + "\" width=\"" + num(w) + "\" height=\"" + num(h) + "\"/><g class=\"inputs\">" +
         inputPaths + "</g><g class=\"finals\">" + finalPaths + "</g></svg></div>";
    if (skippedFinal > 0) {
        s += "<p class=\"muted\">" + std::to_string(skippedFinal) +
             " final defects with a non-finite rect are listed but not drawn.</p>";
    }
    s += "</div><aside class=\"side\">" + rankingTable(p, verdicts);
    s += "<div class=\"verdicts needs-script\"><div class=\"verdict-buttons\">"
         "<button type=\"button\" data-verdict=\"DefectConfirmed\" title=\"confirm the selected defect (c)\">✓ "
         "confirmed <kbd>c</kbd></button><button type=\"button\" data-verdict=\"DefectRejected\" title=\"reject it as "
         "a false call (f)\">✗ false call <kbd>f</kbd></button><button type=\"button\" data-verdict=\"NotVerifiedYet\" "
         "title=\"back to not verified (u)\">not verified <kbd>u</kbd></button></div><div class=\"verdict-files\">"
         "verdicts: <button type=\"button\" data-export=\"csv\">export CSV</button><button type=\"button\" "
         "data-export=\"json\">export JSON</button><label class=\"import\">import<input type=\"file\" "
         "accept=\".csv,.json,text/csv,application/json\"></label></div><p class=\"import-note muted\"></p></div>";
    s += "<div class=\"record\"></div></aside></div>";
    // The defects table below has an empty body and takes its rows from this block, so the block
    // has to carry all fields the columns show.
    s += "<script type=\"application/json\" class=\"board-data\">" + boardData(name, index, p, verdicts) + "</script>";
    s += "<div class=\"table-tools needs-script\"><label>show <select class=\"verdict-filter\"><option value=\"\">"
         "all</option><option value=\"NotVerifiedYet\">not verified</option><option value=\"DefectConfirmed\">"
         "confirmed</option><option value=\"DefectRejected\">false calls</option></select></label><button "
         "type=\"button\" class=\"download-rows\" title=\"the rows as filtered and sorted\">download CSV</button>"
         "<span class=\"rows-shown muted\"></span></div>";
    s += "<div class=\"table-wrap needs-script\" tabindex=\"0\"><table class=\"defects\">" + defectHead() +
         "<tbody></tbody></table></div>";
    // Without script the same defects are written as finished rows. A change to the columns
    // therefore has to reach both finalRow and the data block.
    s += "<noscript><table class=\"defects static\">" + defectHead() + "<tbody>";
    for (std::size_t i = 0; i < p.finals.size(); ++i) {
        // A verdict list that ends early leaves the remaining defects as not verified.
        s += finalRow(p.finals[i], i + 1, i < verdicts.size() ? verdicts[i] : Verdict::NotVerifiedYet);
    }
    s += "</tbody></table></noscript>";
    s += fileList(p.files);
    if (!p.dropped.empty()) {
        s += "<table class=\"drops\"><thead><tr><th>dropped because</th><th>defects</th></tr></thead><tbody>";
        for (const DropCount& d : p.dropped) s += "<tr>" + cell(esc(d.reason)) + cell(std::to_string(d.count)) + "</tr>";
        s += "</tbody></table>";
    }
    return s + "</section>";
}

// ---- learn ---------------------------------------------------------------

// A chart of one histogram: bins as a line, the marked grey levels as
// vertical lines; the script shows bin and count under the pointer.
std::string histogramChart(const std::string& title, const std::vector<float>& bins,
                           const std::vector<std::pair<std::string, int>>& markers, const char* cls)
{
    // The plot area in view box units. With 12 more to the right and 34 below for labels the whole
    // chart is 572 × 206. The left, top and height also go out as data attributes, so the script
    // can map the pointer to a bin.
    constexpr int kLeft = 48, kTop = 22, kWidth = 512, kHeight = 150;
    float top = 0.0f;
    for (const float v : bins) {
        if (std::isfinite(v)) top = std::max(top, v);
    }
    // An empty or all-zero histogram would otherwise divide by zero when the curve is scaled.
    if (top <= 0.0f) top = 1.0f;
    // Width of one bin. With 256 bins it is 2, so bin 0 has its centre at x 49 and bin 255 at 559.
    // With no bin or a single one it is the whole plot width.
    const double dx = bins.size() > 1 ? static_cast<double>(kWidth) / static_cast<double>(bins.size()) : kWidth;
    std::string points, data = "[";
    for (std::size_t i = 0; i < bins.size(); ++i) {
        // Only the curve is clamped: NaN, infinite and negative bins are drawn on the base line,
        // while the data for the readout is written from the bin as it stands.
        const float v = std::isfinite(bins[i]) ? std::max(bins[i], 0.0f) : 0.0f;
        // The y axis of SVG points down, so the height is subtracted from the base line at 172. A
        // bin at half the maximum lands at 97.
        points += num(kLeft + (static_cast<double>(i) + 0.5) * dx) + "," +
                  num(kTop + kHeight - static_cast<double>(v) / top * kHeight) + " ";
        data += (i ? "," : "") + dataNum(bins[i]);
    }
    data += "]";
    std::string s = "<figure class=\"hist " + std::string(cls) + "\"><svg viewBox=\"0 0 " +
                    std::to_string(kLeft + kWidth + 12) + " " + std::to_string(kTop + kHeight + 34) +
                    "\" data-left=\"" + std::to_string(kLeft) + "\" data-dx=\"" + num(dx) + "\" data-top=\"" +
                    std::to_string(kTop) + "\" data-height=\"" + std::to_string(kHeight) + "\" data-bins='" + data +
                    "'><text x=\"" + std::to_string(kLeft) + "\" y=\"14\" class=\"title\">" + esc(title) + "</text>";
    s += "<rect class=\"frame\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) + "\" width=\"" +
         std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) + "\"/>";
    s += "<text x=\"" + std::to_string(kLeft - 4) + "\" y=\"" + std::to_string(kTop + 10) + "\" class=\"axis end\">" +
         num(top) + "</text><text x=\"" + std::to_string(kLeft - 4) + "\" y=\"" + std::to_string(kTop + kHeight) +
         "\" class=\"axis end\">0</text>";
    for (const int tick : {0, 64, 128, 192, 255}) {
        // Labels beyond the last bin are left out; a histogram of 64 bins shows only the 0.
        if (static_cast<std::size_t>(tick) >= bins.size()) continue;
        s += "<text x=\"" + num(kLeft + (tick + 0.5) * dx) + "\" y=\"" + std::to_string(kTop + kHeight + 14) +
             "\" class=\"axis mid\">" + std::to_string(tick) + "</text>";
    }
    s += "<polyline class=\"curve\" points=\"" + points + "\"/>";
    int row = 0;
    for (const auto& m : markers) {
        const double x = kLeft + (m.second + 0.5) * dx;
        // The negative test must come before the cast, which would turn -1 into a huge index. A
        // skipped marker does not advance the row, so the labels leave no gap.
        if (m.second < 0 || static_cast<std::size_t>(m.second) >= bins.size()) continue;
        // Each label sits 12 units below the one before, at y 34, 46, 58 and so on, so the names
        // of neighbouring grey levels do not cover each other.
        s += "<line class=\"marker\" x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + std::to_string(kTop) +
             "\" y2=\"" + std::to_string(kTop + kHeight) + "\"/><text class=\"marker-label\" x=\"" + num(x + 3) +
             "\" y=\"" + std::to_string(kTop + 12 + 12 * row++) + "\">" + esc(m.first) + " " +
             std::to_string(m.second) + "</text>";
    }
    s += "<text class=\"readout\" x=\"" + std::to_string(kLeft + kWidth) + "\" y=\"" +
         std::to_string(kTop + kHeight + 30) + "\"></text></svg></figure>";
    return s;
}

std::string learnSection(const LearnReport& l)
{
    const std::string title = l.stage ? "stage " + std::to_string(l.stage) : l.name;
    std::string s = "<section class=\"learn\" data-stage=\"" + std::to_string(l.stage) + "\"><h3>Learn " +
                    esc(title) + "</h3>" + fileList(l.files);
    if (!l.error.empty()) return s + "<p class=\"error\">" + esc(l.error) + "</p></section>";
    // Unlike a decode error, here the records were read but form no stage, so there is neither a
    // table nor a chart to show.
    if (l.stage == 0) {
        return s + "<p class=\"error\">not collected: the records do not make one stage that the collector "
                   "accepts</p></section>";
    }
    s += "<p class=\"muted\">" + std::string(l.reference >= 0 ? "★ reference camera · " : "") + "<span class=\"copied\">⇐ copied from the reference</span> · "
         "<span class=\"set\">✎ set by the collector</span></p>";
    s += "<div class=\"table-scroll\"><table class=\"learn-values\"><thead><tr><th>value</th>";
    for (std::size_t i = 0; i < l.cameras.size(); ++i) {
        // The reference is an index into the cameras, not a camera id. When it is -1 no column
        // matches and the legend above drops its star as well.
        const bool ref = static_cast<int>(i) == l.reference;
        s += std::string(ref ? "<th class=\"reference\">★ " : "<th>") + "ccd" + std::to_string(l.cameras[i].cameraId) +
             "<br><small>" + esc(l.cameras[i].folderName) + " " + esc(l.cameras[i].subFolderName) + "</small></th>";
    }
    s += "</tr></thead><tbody>";
    // Rows are looked up by the index of their key, so rows must be at least as long as keys. The
    // cells of a row must follow the camera order of the heading.
    for (std::size_t k = 0; k < l.keys.size(); ++k) {
        s += "<tr><th>" + esc(l.keys[k]) + "</th>";
        for (const LearnCell& c : l.rows[k]) {
            if (c.mark == LearnMark::Copied) {
                s += "<td class=\"copied\" title=\"copied from the reference camera\">⇐ " + esc(c.text) + "</td>";
            } else if (c.mark == LearnMark::Set) {
                s += "<td class=\"set\" title=\"set by the collector\">✎ " + esc(c.text) + "</td>";
            } else {
                s += cell(esc(c.text));
            }
        }
        s += "</tr>";
    }
    s += "</tbody></table></div>";
    // Bounded by both lists, since the heading of a chart needs the camera at the same index. A
    // stage without histograms adds no charts.
    for (std::size_t i = 0; i < l.histograms.size() && i < l.cameras.size(); ++i) {
        const StageHistograms& h = l.histograms[i];
        const std::string camera = "ccd" + std::to_string(l.cameras[i].cameraId);
        s += "<div class=\"charts\">" +
             histogramChart(camera + " conductorHist1D", h.conductor, h.conductorMarkers, "conductor") +
             histogramChart(camera + " laminateHist1D", h.laminate, h.laminateMarkers, "laminate") + "</div>";
    }
    return s + "</section>";
}

// ---- board and page ------------------------------------------------------

std::string boardSection(const BoardReport& b, std::size_t index, bool inRun, const std::vector<Verdict>& verdicts)
{
    // The id is the target of the permalink in the defects panel, and the panel's own id extends
    // it. The index counts from 1 and has to be unique on the page.
    const std::string id = "board-" + std::to_string(index);
    std::string s = "<section class=\"board\" id=\"" + id + "\" data-board=\"" + std::to_string(index) + "\">";
    if (inRun) s += "<p class=\"back needs-script\"><a href=\"#summary\">← run summary</a></p>";
    s += "<h2>" + (inRun ? std::to_string(index) + ". " : std::string()) + esc(b.name) + "</h2>";
    std::string reason;
    // The reason is filled in by the call itself, so the flag must be tested before the text is
    // read.
    if (boardFlagged(b, inRun, &reason)) s += "<p class=\"flag\">⚑ " + esc(reason) + "</p>";
    // Triage first: the defects, then what the other collectors said.
    if (b.hasPanel) s += panelSection(b.panel, b.name, index, verdicts);
    if (b.hasClassify) s += classifySection(b.classify);
    for (const LearnReport& l : b.learn) s += learnSection(l);
    if (!b.hasClassify && !b.hasPanel && b.learn.empty()) s += "<p class=\"error\">no record files</p>";
    return s + "</section>";
}

std::string pageHead(const std::string& title)
{
    std::string css = reportStyle();
    // Each category number gets one rule. The --cat variable is there for swatches and table rows,
    // while paths in the drawings get stroke and fill directly.
    for (int k = 0; k < kDefectCategoryCount; ++k) {
        const std::string c = std::to_string(k), colour = hexColour(k);
        css += ".c" + c + "{--cat:" + colour + "}path.c" + c + "{stroke:" + colour + ";fill:" + colour + "}";
    }
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width, initial-scale=1\"><title>" +
           esc(title) + "</title><style>" + css +
           // Marked at once, so that the boards of a run that stay hidden are
           // never laid out while the page loads.
           "</style><script>document.documentElement.classList.add(\"js\")</script></head><body>";
}

// The page's own data: the category table.
std::string pageData()
{
    std::string s = "{\"categories\":[";
    for (const DefectCategoryInfo& c : kDefectCategories) {
        // The comma depends on the category's value, not on its position, so the list is valid
        // JSON only while the entry with value 0 comes first.
        s += std::string(c.value ? "," : "") + "{\"name\":" + dataText(c.name) + ",\"types\":" + dataText(c.types) +
             ",\"colour\":\"" + hexColour(c.value) + "\"}";
    }
    return s + "]}";
}

// The list of keys the script answers, shown by "?".
const char* const kKeysHelp =
    "<div class=\"keys-help needs-script\" hidden><div class=\"keys-card\"><h3>Keys</h3><table>"
    "<tr><th><kbd>c</kbd></th><td>confirm the selected defect, then the next</td></tr>"
    "<tr><th><kbd>f</kbd></th><td>reject it as a false call, then the next</td></tr>"
    "<tr><th><kbd>u</kbd></th><td>back to not verified</td></tr>"
    "<tr><th><kbd>n</kbd> <kbd>p</kbd></th><td>next, previous defect in the table's order and filter "
    "(<kbd>↓</kbd> <kbd>↑</kbd> in the table)</td></tr>"
    "<tr><th><kbd>←</kbd><kbd>↑</kbd><kbd>→</kbd><kbd>↓</kbd> <kbd>w</kbd><kbd>a</kbd><kbd>s</kbd><kbd>d</kbd></th>"
    "<td>pan</td></tr>"
    "<tr><th><kbd>+</kbd> <kbd>−</kbd></th><td>zoom in, out</td></tr>"
    "<tr><th><kbd>0</kbd></th><td>fit the panel</td></tr>"
    "<tr><th><kbd>Esc</kbd></th><td>clear the selection, close this list</td></tr>"
    "<tr><th><kbd>?</kbd></th><td>this list</td></tr></table>"
    "<p class=\"muted\">Verdicts are kept in this browser, per board and its defects; export them to keep them "
    "elsewhere or to give them to <code>corvane report --verdicts</code>.</p></div></div>";

std::string pageFoot()
{
    // A "</script" inside the script would end it early.
    std::string script = reportScript();
    // The replacement is one character longer than what it replaces, so the search resumes at + 3,
    // just behind it. In a string or regular expression literal the added backslash changes
    // nothing, but elsewhere it would break the syntax, so the script may use these two characters
    // only within such literals.
    for (std::size_t at = script.find("</"); at != std::string::npos; at = script.find("</", at + 3)) {
        script.replace(at, 2, "<\\/");
    }
    return std::string(kKeysHelp) + "<script type=\"application/json\" id=\"page-data\">" + pageData() +
           "</script><script>" + script + "</script></body></html>\n";
}

}  // namespace

// A single board is always number 1 and not in a run, so it has neither the link back to the
// summary nor a number in its heading, and boardFlagged judges it by the rules outside a run.
std::string boardPage(const BoardReport& board, const std::vector<Verdict>& verdicts)
{
    return pageHead("corvane report: " + board.name) + "<main class=\"single\">" +
           boardSection(board, 1, false, verdicts) + "</main>" + pageFoot();
}

std::string runPage(const std::vector<BoardReport>& boards, const std::vector<std::vector<Verdict>>& verdicts)
{
    // A named list for boards that have no verdicts. As it has the same const type as the entries
    // of verdicts, the choice in the loop yields a reference and copies no list.
    const std::vector<Verdict> none;
    std::string page = pageHead("corvane report: run of " + std::to_string(boards.size()) + " boards") +
                       "<main class=\"run\">" + html::runSummary(boards, verdicts);
    for (std::size_t i = 0; i < boards.size(); ++i) {
        // Sections are numbered from 1 in the order of the boards, and verdicts are matched to
        // boards by that order too, so both lists must be sorted alike.
        page += boardSection(boards[i], i + 1, true, i < verdicts.size() ? verdicts[i] : none);
    }
    return page + "</main>" + pageFoot();
}

}  // namespace corvane::cli
