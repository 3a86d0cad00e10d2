// Small builders of defect results for the querier tests.
#ifndef CORVANE_TESTS_PANEL_FIXTURE_H
#define CORVANE_TESTS_PANEL_FIXTURE_H

#include "devkit/defect_encoder.h"
#include "devkit/panel_generator.h"
#include "query/defect_records.h"

#include <cstdint>
#include <vector>

namespace corvane::test {

using devkit::defectIn;
using devkit::unitHeader;

// A result of the given source and unit counts, with no units or defects
// and the default merge settings.
inline PanelDefectResult panelResult(std::int32_t sourceId, std::uint64_t unitCountA = 0,
                                     std::uint64_t unitCountB = 0, std::uint64_t unitCountC = 0)
{
    PanelDefectResult result;
    result.sourceId = sourceId;
    result.unitCountA = unitCountA;
    result.unitCountB = unitCountB;
    result.unitCountC = unitCountC;
    return result;
}

// A panel-level defect of the given type and box.
inline DefectRecordA panelDefect(std::int32_t type, cv::Rect2f rect, std::int32_t frameId = 0)
{
    return defectIn<DefectRecordA>(type, rect, frameId);
}

inline std::vector<cv::Mat> matricesOf(const std::vector<PanelDefectResult>& results)
{
    return devkit::panelRecordMatrices(results);
}

// A result that uses every kind of unit, group and defect record, with
// non-empty carried lists: two A units (one with two groups), a B unit, a C
// unit, panel defects and a custom priority list.
inline PanelDefectResult fullResult()
{
    PanelDefectResult r = panelResult(5, 3, 2, 1);
    DefectUnitA unit0;
    unit0.header = unitHeader(2, true);
    DefectGroup group;
    group.code = 3;
    group.param = 9;
    DefectRecordC c = defectIn<DefectRecordC>(1, {1, 2, 3, 4});
    c.values = {1.5};
    c.series = {{1.0, 2.0}, {}, {3.0}};
    c.values2 = {-4.0};
    c.params = {1, 2, 3, 4, 5};
    group.defectsC = {c};
    DefectRecordB b = defectIn<DefectRecordB>(2, {5, 6, 7, 8});
    b.values2 = {0.25, 0.5};
    b.params = {-1, -2, -3, -4, -5};
    group.defectsB = {b, b};
    group.moreDefectsB = {b};
    DefectRecordA a = defectIn<DefectRecordA>(3, {9, 10, 11, 12});
    a.values = {7.0};
    a.params = {6, 7, 8};
    group.defectsA = {a};
    unit0.groups = {group, DefectGroup{}};
    DefectRecordE e = defectIn<DefectRecordE>(4, {13, 14, 15, 16});
    e.series = {{9.0}};
    e.value = 0.125;
    e.params = {10, 11};
    unit0.defectsE = {e};
    DefectRecordD d = defectIn<DefectRecordD>(5, {17, 18, 19, 20});
    d.values = {2.0, 3.0};
    d.params = {12};
    unit0.defectsD = {d};
    DefectUnitA unit1;
    unit1.header = unitHeader(0, false);
    unit1.defectsD = {d};
    r.unitsA = {unit0, unit1};
    DefectUnitB unitB;
    unitB.header = unitHeader(1, true);
    DefectRecordF f = defectIn<DefectRecordF>(6, {21, 22, 23, 24});
    f.values = {8.0};
    f.value = -1234567890123LL;
    unitB.defectsF = {f};
    r.unitsB = {unitB};
    DefectUnitC unitC;
    unitC.header = unitHeader(0, true);
    DefectRecordG g = defectIn<DefectRecordG>(7, {25, 26, 27, 28});
    g.series = {{}, {4.0, 5.0}};
    unitC.defectsG = {g};
    r.unitsC = {unitC};
    r.panelDefects = {panelDefect(8, {29, 30, 31, 32}), panelDefect(42, {0, 0, 1, 1})};
    r.resultValue = 0.75;
    r.mergeSettings.mergeDistance = 2.5;
    r.mergeSettings.mergeType = 1;
    r.mergeSettings.priorityList = {{1, 2}, {}, {3}};
    return r;
}

}  // namespace corvane::test

#endif  // CORVANE_TESTS_PANEL_FIXTURE_H
