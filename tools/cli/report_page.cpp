#include "report_page.h"

#include "pictures.h"
#include "records_io.h"

#include "foundation/geometry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>

namespace corvane::cli {

namespace {

constexpr int kCategoryCount = kDefectCategoryCount;

using Counts = std::array<std::size_t, kCategoryCount>;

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

// The shortest decimal that reads back to the same float; non-finite values
// by name.
std::string num(float v)
{
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

std::string num(double v)
{
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", v);
    return text;
}

// A number in the page's data block; a non-finite one as its name in quotes.
std::string dataNum(float v) { return std::isfinite(v) ? num(v) : "\"" + num(v) + "\""; }

std::string cell(const std::string& text, const char* cls = nullptr)
{
    return cls ? "<td class=\"" + std::string(cls) + "\">" + text + "</td>" : "<td>" + text + "</td>";
}

std::string numCell(float v) { return std::isfinite(v) ? cell(num(v)) : cell(num(v), "nan"); }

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

std::string hexColour(int category)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(defectCategory(category).colour));
    return text;
}

int categoryOf(const PCBDefectBase& d) { return static_cast<int>(PCBPanelResultQuerier::getDefectTypeName(&d)); }

Counts categoryCounts(const std::vector<ReportDefect>& defects)
{
    Counts counts{};
    for (const ReportDefect& d : defects) ++counts[static_cast<std::size_t>(categoryOf(d.base))];
    return counts;
}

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
        const std::size_t rows = std::max<std::size_t>(1, r.productScores.size());
        for (std::size_t i = 0; i < rows; ++i) {
            s += usable ? "<tr>" : "<tr class=\"unused\">";
            if (i == 0) {
                const std::string span = "<td rowspan=\"" + std::to_string(rows) + "\"";
                s += span + ">" + std::to_string(r.cameraId) + "</td>" + span + (usable ? "" : " class=\"invalid\"") +
                     ">" + state + "</td>" + span + ">" + esc(r.resultText) + "</td>";
            }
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
    float x0 = std::numeric_limits<float>::max();
    float y0 = std::numeric_limits<float>::max();
    float x1 = std::numeric_limits<float>::lowest();
    float y1 = std::numeric_limits<float>::lowest();

    void add(const cv::Rect2f& r)
    {
        if (!finite(r)) return;
        x0 = std::min({x0, r.x, r.x + r.width});
        x1 = std::max({x1, r.x, r.x + r.width});
        y0 = std::min({y0, r.y, r.y + r.height});
        y1 = std::max({y1, r.y, r.y + r.height});
    }
};

// One path per category: every box as a closed subpath of four sides.
std::string boxPaths(const std::vector<ReportDefect>& defects, const char* cls, std::size_t* skipped)
{
    std::array<std::string, kCategoryCount> paths;
    Counts counts{};
    for (const ReportDefect& d : defects) {
        const cv::Rect2f& r = d.base.rect;
        if (!finite(r)) {
            ++*skipped;
            continue;
        }
        const auto k = static_cast<std::size_t>(categoryOf(d.base));
        paths[k] += "M" + num(r.x) + " " + num(r.y) + "h" + num(r.width) + "v" + num(r.height) + "h" + num(-r.width) + "z";
        ++counts[k];
    }
    std::string out;
    for (int k = 0; k < kCategoryCount; ++k) {
        if (counts[static_cast<std::size_t>(k)] == 0) continue;
        out += "<path class=\"" + std::string(cls) + " c" + std::to_string(k) + "\" data-cat=\"" + std::to_string(k) +
               "\" data-boxes=\"" + std::to_string(counts[static_cast<std::size_t>(k)]) + "\" d=\"" +
               paths[static_cast<std::size_t>(k)] + "\"/>";
    }
    return out;
}

std::string finalRow(const ReportDefect& d, std::size_t position)
{
    const PCBDefectBase& b = d.base;
    const int k = categoryOf(b);
    return "<tr class=\"c" + std::to_string(k) + "\"><td>" + std::to_string(position) + "</td><td>" +
           std::to_string(b.id) + "</td><td>" + std::to_string(b.type) + "</td><td><span class=\"swatch c" +
           std::to_string(k) + "\"></span>" + std::to_string(k) + "</td><td>" + num(b.center.x) + ", " +
           num(b.center.y) + "</td><td>" + rectText(b.rect) + "</td><td>" + num(b.rect.width * b.rect.height) +
           "</td><td>" + std::to_string(b.frameId) + "</td><td>" + rectText(b.frameRect) + "</td><td>" +
           std::to_string(d.origin.sourceId) + "</td><td>" + unitText(d.origin) + "</td></tr>";
}

const char* const kDefectColumns[] = {"#",    "id",       "type",       "category", "centre", "rect (x, y · w × h)",
                                      "area", "frame id", "frame rect", "source",   "unit"};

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
    const std::string unit = o.unitKind == 0 ? "null"
                                             : "\"" + std::string(1, o.unitKind) + "\",\"index\":" + std::to_string(o.unitIndex);
    return "{\"id\":" + std::to_string(b.id) + ",\"type\":" + std::to_string(b.type) +
           ",\"category\":" + std::to_string(categoryOf(b)) + ",\"center\":" + pointData(b.center) +
           ",\"rect\":" + rectData(b.rect) + ",\"area\":" + dataNum(b.rect.width * b.rect.height) +
           ",\"frameId\":" + std::to_string(b.frameId) + ",\"frameRect\":" + rectData(b.frameRect) +
           ",\"origin\":{\"sourceId\":" + std::to_string(o.sourceId) + ",\"unit\":" + unit + "}}";
}

std::string finalsData(const std::vector<ReportDefect>& finals)
{
    std::string s = "[";
    for (std::size_t i = 0; i < finals.size(); ++i) s += (i ? "," : "") + defectData(finals[i]);
    return s + "]";
}

std::string panelSection(const PanelReport& p, const std::string& id)
{
    std::string s = "<section class=\"panel\" id=\"" + id + "\"><h3>Defects</h3>" + fileList(p.files);
    if (!p.error.empty()) return s + "<p class=\"error\">" + esc(p.error) + "</p></section>";

    // The querier's steps in order: input, left out before the buckets,
    // collected, taken by the merge passes, final.
    const std::size_t collected = p.collected.size();
    const std::size_t uncollected = p.inputCount > collected ? p.inputCount - collected : 0;
    const std::size_t merged = collected > p.finals.size() ? collected - p.finals.size() : 0;
    s += "<p class=\"counts\"><b class=\"n-input\">" + std::to_string(p.inputCount) +
         "</b> input defects · <b class=\"n-uncollected\">" + std::to_string(uncollected) +
         "</b> not collected · <b class=\"n-collected\">" + std::to_string(collected) +
         "</b> collected · <b class=\"n-merged\">" + std::to_string(merged) +
         "</b> merged away · <b class=\"n-final\">" + std::to_string(p.finals.size()) + "</b> final</p>";
    if (!p.dropped.empty()) {
        s += "<table class=\"drops\"><thead><tr><th>dropped because</th><th>defects</th></tr></thead><tbody>";
        for (const DropCount& d : p.dropped) s += "<tr>" + cell(esc(d.reason)) + cell(std::to_string(d.count)) + "</tr>";
        s += "</tbody></table>";
    }

    const Counts finals = categoryCounts(p.finals);
    const Counts inputs = categoryCounts(p.collected);
    s += "<div class=\"legend\">";
    for (int k = 0; k < kCategoryCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (finals[i] == 0 && inputs[i] == 0) continue;
        s += "<label class=\"cat\" data-cat=\"" + std::to_string(k) + "\"><input type=\"checkbox\" checked data-cat=\"" +
             std::to_string(k) + "\"><span class=\"swatch c" + std::to_string(k) + "\"></span>" + std::to_string(k) +
             " " + defectCategory(k).name + " <small>" + defectCategory(k).types + "</small> <b>" + std::to_string(finals[i]) +
             "</b> <small>of " + std::to_string(inputs[i]) + " collected</small></label>";
    }
    s += "</div>";

    Extent extent;
    for (const ReportDefect& d : p.finals) extent.add(d.base.rect);
    for (const ReportDefect& d : p.collected) extent.add(d.base.rect);
    if (extent.x0 > extent.x1) extent = Extent{0, 0, 100, 100};
    const float w = std::max(extent.x1 - extent.x0, 1.0f), h = std::max(extent.y1 - extent.y0, 1.0f);
    const float margin = std::max(w, h) * 0.03f;
    const std::string box = num(extent.x0 - margin) + " " + num(extent.y0 - margin) + " " + num(w + 2 * margin) + " " +
                            num(h + 2 * margin);
    std::size_t skipped = 0;
    const std::string inputPaths = boxPaths(p.collected, "in", &skipped);
    std::size_t skippedFinal = 0;
    const std::string finalPaths = boxPaths(p.finals, "box", &skippedFinal);

    s += "<div class=\"toolbar needs-script\"><button type=\"button\" data-zoom=\"in\" title=\"zoom in\">+</button>"
         "<button type=\"button\" data-zoom=\"out\" title=\"zoom out\">−</button><button type=\"button\" "
         "data-zoom=\"fit\">fit</button><label><input type=\"checkbox\" class=\"show-inputs\"> collected input "
         "defects under the final ones</label><span class=\"cursor muted\"></span></div>";
    s += "<div class=\"view-wrap\"><svg class=\"panel-view\" viewBox=\"" + box + "\" data-extent=\"" + box +
         "\" preserveAspectRatio=\"xMidYMid meet\" role=\"img\" aria-label=\"" + std::to_string(p.finals.size()) +
         " final defects in the common frame, x right, y down\"><rect class=\"sheet\" x=\"" + num(extent.x0) +
         "\" y=\"" + num(extent.y0) + "\" width=\"" + num(w) + "\" height=\"" + num(h) + "\"/><g class=\"inputs\">" +
         inputPaths + "</g><g class=\"finals\">" + finalPaths + "</g></svg><div class=\"record\"></div></div>";
    if (skippedFinal > 0) {
        s += "<p class=\"muted\">" + std::to_string(skippedFinal) +
             " final defects with a non-finite rect are listed but not drawn.</p>";
    }
    s += "<script type=\"application/json\" class=\"finals-data\">" + finalsData(p.finals) + "</script>";
    s += "<div class=\"table-wrap needs-script\"><table class=\"defects\">" + defectHead() +
         "<tbody></tbody></table></div>";
    s += "<noscript><table class=\"defects static\">" + defectHead() + "<tbody>";
    for (std::size_t i = 0; i < p.finals.size(); ++i) s += finalRow(p.finals[i], i + 1);
    return s + "</tbody></table></noscript></section>";
}

// ---- learn ---------------------------------------------------------------

// A chart of one histogram: bins as a line, the marked grey levels as
// vertical lines; the script shows bin and count under the pointer.
std::string histogramChart(const std::string& title, const std::vector<float>& bins,
                           const std::vector<std::pair<std::string, int>>& markers, const char* cls)
{
    constexpr int kLeft = 48, kTop = 22, kWidth = 512, kHeight = 150;
    float top = 0.0f;
    for (const float v : bins) {
        if (std::isfinite(v)) top = std::max(top, v);
    }
    if (top <= 0.0f) top = 1.0f;
    const double dx = bins.size() > 1 ? static_cast<double>(kWidth) / static_cast<double>(bins.size()) : kWidth;
    std::string points, data = "[";
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const float v = std::isfinite(bins[i]) ? std::max(bins[i], 0.0f) : 0.0f;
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
        if (static_cast<std::size_t>(tick) >= bins.size()) continue;
        s += "<text x=\"" + num(kLeft + (tick + 0.5) * dx) + "\" y=\"" + std::to_string(kTop + kHeight + 14) +
             "\" class=\"axis mid\">" + std::to_string(tick) + "</text>";
    }
    s += "<polyline class=\"curve\" points=\"" + points + "\"/>";
    int row = 0;
    for (const auto& m : markers) {
        const double x = kLeft + (m.second + 0.5) * dx;
        if (m.second < 0 || static_cast<std::size_t>(m.second) >= bins.size()) continue;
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
    if (l.stage == 0) {
        return s + "<p class=\"error\">not collected: the records do not make one stage that the collector "
                   "accepts</p></section>";
    }
    s += "<p class=\"muted\">" + std::string(l.reference >= 0 ? "★ reference camera · " : "") + "<span class=\"copied\">⇐ copied from the reference</span> · "
         "<span class=\"set\">✎ set by the collector</span></p>";
    s += "<div class=\"table-scroll\"><table class=\"learn-values\"><thead><tr><th>value</th>";
    for (std::size_t i = 0; i < l.cameras.size(); ++i) {
        const bool ref = static_cast<int>(i) == l.reference;
        s += std::string(ref ? "<th class=\"reference\">★ " : "<th>") + "ccd" + std::to_string(l.cameras[i].cameraId) +
             "<br><small>" + esc(l.cameras[i].folderName) + " " + esc(l.cameras[i].subFolderName) + "</small></th>";
    }
    s += "</tr></thead><tbody>";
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
    for (std::size_t i = 0; i < l.histograms.size() && i < l.cameras.size(); ++i) {
        const StageHistograms& h = l.histograms[i];
        const std::string camera = "ccd" + std::to_string(l.cameras[i].cameraId);
        s += "<div class=\"charts\">" +
             histogramChart(camera + " conductorHist1D", h.conductor, h.conductorMarkers, "conductor") +
             histogramChart(camera + " laminateHist1D", h.laminate, h.laminateMarkers, "laminate") + "</div>";
    }
    return s + "</section>";
}

// ---- board and run -------------------------------------------------------

std::string boardSection(const BoardReport& b, std::size_t index, bool inRun)
{
    const std::string id = "board-" + std::to_string(index);
    std::string s = "<section class=\"board\" id=\"" + id + "\" data-board=\"" + std::to_string(index) + "\">";
    if (inRun) s += "<p class=\"back needs-script\"><a href=\"#summary\">← run summary</a></p>";
    s += "<h2>" + (inRun ? std::to_string(index) + ". " : std::string()) + esc(b.name) + "</h2>";
    std::string reason;
    if (boardFlagged(b, inRun, &reason)) s += "<p class=\"flag\">⚑ " + esc(reason) + "</p>";
    if (b.hasClassify) s += classifySection(b.classify);
    if (b.hasPanel) s += panelSection(b.panel, id + "-panel");
    for (const LearnReport& l : b.learn) s += learnSection(l);
    if (!b.hasClassify && !b.hasPanel && b.learn.empty()) s += "<p class=\"error\">no record files</p>";
    return s + "</section>";
}

std::string pageHead(const std::string& title)
{
    std::string css = reportStyle();
    for (int k = 0; k < kCategoryCount; ++k) {
        const std::string c = std::to_string(k), colour = hexColour(k);
        css += ".c" + c + "{--cat:" + colour + "}path.c" + c + "{stroke:" + colour + ";fill:" + colour + "}";
    }
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width, initial-scale=1\"><title>" +
           esc(title) + "</title><style>" + css + "</style></head><body>";
}

// The page's own data: the category table.
std::string pageData()
{
    std::string s = "{\"categories\":[";
    for (const DefectCategoryInfo& c : kDefectCategories) {
        s += std::string(c.value ? "," : "") + "{\"name\":\"" + c.name + "\",\"types\":\"" + c.types +
             "\",\"colour\":\"" + hexColour(c.value) + "\"}";
    }
    return s + "]}";
}

std::string pageFoot()
{
    // A "</script" inside the script would end it early.
    std::string script = reportScript();
    for (std::size_t at = script.find("</"); at != std::string::npos; at = script.find("</", at + 3)) {
        script.replace(at, 2, "<\\/");
    }
    return "<script type=\"application/json\" id=\"page-data\">" + pageData() + "</script><script>" + script +
           "</script></body></html>\n";
}

std::string stackedBar(const Counts& counts, std::size_t scaleMax)
{
    std::string s = "<svg class=\"bar\" viewBox=\"0 0 200 14\" preserveAspectRatio=\"none\">";
    double x = 0;
    for (int k = 0; k < kCategoryCount; ++k) {
        const std::size_t n = counts[static_cast<std::size_t>(k)];
        if (n == 0) continue;
        const double w = 200.0 * static_cast<double>(n) / static_cast<double>(std::max<std::size_t>(scaleMax, 1));
        s += "<rect class=\"c" + std::to_string(k) + "\" data-cat=\"" + std::to_string(k) + "\" data-n=\"" +
             std::to_string(n) + "\" x=\"" + num(x) + "\" y=\"0\" width=\"" + num(w) + "\" height=\"14\"><title>" +
             defectCategory(k).name + ": " + std::to_string(n) + "</title></rect>";
        x += w;
    }
    return s + "</svg>";
}

std::string paretoChart(const Counts& totals)
{
    std::vector<int> order;
    for (int k = 0; k < kCategoryCount; ++k) {
        if (totals[static_cast<std::size_t>(k)] > 0) order.push_back(k);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return totals[static_cast<std::size_t>(a)] > totals[static_cast<std::size_t>(b)];
    });
    const std::size_t sum = std::accumulate(totals.begin(), totals.end(), std::size_t{0});
    if (order.empty()) return "<p class=\"muted\">No final defect in the run.</p>";
    constexpr int kLeft = 50, kTop = 16, kHeight = 180, kBar = 46;
    const int width = kLeft + kBar * static_cast<int>(order.size()) + 50;
    const double top = static_cast<double>(totals[static_cast<std::size_t>(order.front())]);
    std::string s = "<figure class=\"pareto\"><svg viewBox=\"0 0 " + std::to_string(width) + " " +
                    std::to_string(kTop + kHeight + 40) + "\" style=\"max-width:" + std::to_string(width * 13 / 10) +
                    "px\"><rect class=\"frame\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) +
                    "\" width=\"" + std::to_string(kBar * static_cast<int>(order.size())) + "\" height=\"" +
                    std::to_string(kHeight) + "\"/>";
    std::string line;
    std::string counts;  // drawn above the cumulative line, so that it never hides them
    std::size_t running = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int k = order[i];
        const std::size_t n = totals[static_cast<std::size_t>(k)];
        const double h = kHeight * static_cast<double>(n) / top;
        const int x = kLeft + kBar * static_cast<int>(i);
        s += "<rect class=\"c" + std::to_string(k) + "\" data-cat=\"" + std::to_string(k) + "\" data-n=\"" +
             std::to_string(n) + "\" x=\"" + std::to_string(x + 6) + "\" y=\"" + num(kTop + kHeight - h) +
             "\" width=\"" + std::to_string(kBar - 12) + "\" height=\"" + num(h) + "\"><title>" + defectCategory(k).name +
             ": " + std::to_string(n) + "</title></rect><text class=\"axis mid\" x=\"" + std::to_string(x + kBar / 2) +
             "\" y=\"" + std::to_string(kTop + kHeight + 14) + "\">" + std::to_string(k) +
             "</text>";
        counts += "<text class=\"axis mid count\" x=\"" + std::to_string(x + kBar / 2) + "\" y=\"" +
                  num(kTop + kHeight - h - 3) + "\">" + std::to_string(n) + "</text>";
        running += n;
        const double y = kTop + kHeight - kHeight * static_cast<double>(running) / static_cast<double>(sum);
        line += num(static_cast<double>(x + kBar / 2)) + "," + num(y) + " ";
        s += "<circle class=\"cum\" cx=\"" + std::to_string(x + kBar / 2) + "\" cy=\"" + num(y) + "\" r=\"2.5\"/>";
    }
    const int right = kLeft + kBar * static_cast<int>(order.size());
    s += "<polyline class=\"cum\" points=\"" + line + "\"/>" + counts;
    s += "<text class=\"axis\" x=\"" + std::to_string(right + 4) + "\" y=\"" + std::to_string(kTop + 8) +
         "\">100 %</text><text class=\"axis\" x=\"" + std::to_string(right + 4) + "\" y=\"" +
         std::to_string(kTop + kHeight / 2 + 4) + "\">50 %</text><text class=\"axis end\" x=\"" +
         std::to_string(kLeft - 4) + "\" y=\"" + std::to_string(kTop + 8) + "\">" + num(top) +
         "</text><text class=\"axis end\" x=\"" + std::to_string(kLeft - 4) + "\" y=\"" +
         std::to_string(kTop + kHeight) + "\">0</text><text class=\"axis\" x=\"" + std::to_string(kLeft) + "\" y=\"" +
         std::to_string(kTop + kHeight + 32) + "\">category, most frequent first; line: cumulative share</text>";
    return s + "</svg></figure>";
}

std::string runSummary(const std::vector<BoardReport>& boards)
{
    Counts totals{};
    std::size_t maxCount = 0, flagged = 0;
    std::vector<Counts> perBoard;
    for (const BoardReport& b : boards) {
        perBoard.push_back(categoryCounts(b.panel.finals));
        for (int k = 0; k < kCategoryCount; ++k) totals[static_cast<std::size_t>(k)] += perBoard.back()[static_cast<std::size_t>(k)];
        maxCount = std::max(maxCount, b.panel.finals.size());
        flagged += boardFlagged(b, true, nullptr);
    }
    const std::size_t sum = std::accumulate(totals.begin(), totals.end(), std::size_t{0});
    std::string s = "<section id=\"summary\" class=\"summary\"><h2>Run of " + std::to_string(boards.size()) +
                    " boards</h2><p class=\"counts\"><b class=\"n-total\">" + std::to_string(sum) +
                    "</b> final defects · <b class=\"n-flagged\">" + std::to_string(flagged) +
                    "</b> boards flagged</p>";
    s += "<table class=\"boards\"><thead><tr><th>#</th><th>board</th><th>product</th><th>confidence</th>"
         "<th>rotated</th><th>defects</th><th>by category</th><th>flag</th></tr></thead><tbody>";
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const BoardReport& b = boards[i];
        std::string reason;
        const bool flag = boardFlagged(b, true, &reason);
        const PCBImageInfo& info = b.classify.info;
        const bool answered = b.hasClassify && b.classify.error.empty() && info.valid;
        s += std::string(flag ? "<tr class=\"flagged\"" : "<tr") + " data-board=\"" + std::to_string(i + 1) +
             "\" data-defects=\"" + std::to_string(b.panel.finals.size()) + "\"><td>" + std::to_string(i + 1) +
             "</td><td><a href=\"#board-" + std::to_string(i + 1) + "\">" + esc(b.name) + "</a></td>" +
             (answered ? cell(esc(info.productName) + " " + esc(info.productSubName)) + numCell(info.confidence) +
                             cell(info.rotate ? "yes" : "no")
                       : "<td colspan=\"3\" class=\"muted\">no answer</td>") +
             // A panel whose records did not decode has no count, not a count of 0.
             (!b.panel.error.empty() ? cell("not decoded", "defects muted")
              : !b.hasPanel          ? cell("no records", "defects muted")
                                     : cell(std::to_string(b.panel.finals.size()), "defects")) +
             cell(stackedBar(perBoard[i], maxCount)) +
             (flag ? cell("⚑ " + esc(reason), "flag") : cell("")) + "</tr>";
    }
    s += "</tbody><tfoot><tr><th></th><th>all boards</th><td colspan=\"3\"></td><td class=\"total\">" +
         std::to_string(sum) + "</td><td colspan=\"2\">";
    for (int k = 0; k < kCategoryCount; ++k) {
        const std::size_t n = totals[static_cast<std::size_t>(k)];
        if (n == 0) continue;
        s += "<span class=\"tally\" data-cat=\"" + std::to_string(k) + "\" data-n=\"" + std::to_string(n) +
             "\"><span class=\"swatch c" + std::to_string(k) + "\"></span>" + std::to_string(k) + ": " +
             std::to_string(n) + "</span> ";
    }
    s += "</td></tr></tfoot></table><h3>Categories over the run</h3>" + paretoChart(totals) + "</section>";
    return s;
}

}  // namespace

std::string boardPage(const BoardReport& board)
{
    return pageHead("corvane report: " + board.name) + "<main class=\"single\">" + boardSection(board, 1, false) +
           "</main>" + pageFoot();
}

std::string runPage(const std::vector<BoardReport>& boards)
{
    std::string page = pageHead("corvane report: run of " + std::to_string(boards.size()) + " boards") +
                       "<main class=\"run\">" + runSummary(boards);
    for (std::size_t i = 0; i < boards.size(); ++i) page += boardSection(boards[i], i + 1, true);
    return page + "</main>" + pageFoot();
}

}  // namespace corvane::cli
