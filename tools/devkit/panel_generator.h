// Defect results for tests, the tool, benchmarks and fuzzers: small builders,
// a seeded generator of realistic panels and a fixed sample panel.
#ifndef CORVANE_DEVKIT_PANEL_GENERATOR_H
#define CORVANE_DEVKIT_PANEL_GENERATOR_H

#include "query/defect_records.h"

#include <cstdint>
#include <vector>

namespace corvane::devkit {

// A defect of the given kind and type with box rect, its centre in the box's
// middle, and the same box and centre in frame frameId.
template <class Defect>
Defect defectIn(std::int32_t type, cv::Rect2f rect, std::int32_t frameId = 0)
{
    Defect defect;
    defect.type = type;
    defect.rect = rect;
    defect.center = {rect.x + rect.width / 2, rect.y + rect.height / 2};
    defect.frameId = frameId;
    defect.frameRect = rect;
    defect.frameCenter = defect.center;
    return defect;
}

UnitHeader unitHeader(std::int32_t index, bool present);

struct PanelShape {
    int results = 3;
    std::uint64_t unitCountA = 6;
    std::uint64_t unitCountB = 3;
    std::uint64_t unitCountC = 3;
    // Clusters of one physical finding per present unit, each reported as one
    // to four defects that overlap, lie near each other, or sit near a
    // defect of a higher-priority type.
    int clustersPerUnit = 3;
    int panelClusters = 4;
    float panelWidth = 400.0f;
    float panelHeight = 300.0f;
    double mergeDistance = 4.0;
    std::int32_t mergeType = 2;
};

// A panel as several results report it: the results carry every unit slot
// in varying order, each marking a random part of them present, and units
// marked absent carry defects too. All seven defect kinds occur, with a few
// type codes outside 0..42. The same seed gives the same panel.
std::vector<PanelDefectResult> generatePanel(std::uint32_t seed, const PanelShape& shape = {});

// A fixed panel of three results (one without a source) for the demo: a
// defect reported by two results, overlapping boxes, two nearby defects of
// one type, a defect suppressed by a higher-priority one, units marked absent
// and a defect type that is not collected.
std::vector<PanelDefectResult> samplePanel();

}  // namespace corvane::devkit

#endif  // CORVANE_DEVKIT_PANEL_GENERATOR_H
