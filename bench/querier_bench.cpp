// The querier's whole construction (decode, collect, merge, order) per
// defect, for panels of one defect type whose defects come in clusters that
// the merge passes fold together.
#include "bench_support.h"

#include "devkit/defect_encoder.h"
#include "devkit/panel_generator.h"
#include "query/querier.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace corvane;

// defects defects of type 3 on a fixed 20000 x 15000 panel, in clusters of
// four at random places: two overlapping boxes, which the overlap merge
// folds, and two small boxes whose centres lie 3 apart, which the distance
// merge folds at merge distance 4. Two results report half of them each as
// panel-level defects, each defect with two values.
std::vector<cv::Mat> clusteredPanel(int defects, std::int32_t mergeType)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> across(0.0f, 20000.0f);
    std::uniform_real_distribution<float> down(0.0f, 15000.0f);
    std::uniform_real_distribution<float> jitter(-1.0f, 1.0f);
    std::vector<PanelDefectResult> results(2);
    for (std::size_t r = 0; r < results.size(); ++r) {
        results[r].sourceId = static_cast<std::int32_t>(r + 1);
        results[r].mergeSettings.mergeDistance = 4.0;
        results[r].mergeSettings.mergeType = mergeType;
    }
    for (int k = 0; k < defects; k += 4) {
        const float x = across(random);
        const float y = down(random);
        const cv::Rect2f boxes[] = {{x, y, 10.0f + jitter(random), 8.0f + jitter(random)},
                                    {x + 5.0f + jitter(random), y + 3.0f, 10.0f, 8.0f},
                                    {x + 30.0f, y + jitter(random), 1.0f, 1.0f},
                                    {x + 32.0f, y + 1.0f, 1.0f, 1.0f}};
        for (int b = 0; b < 4 && k + b < defects; ++b) {
            DefectRecordA defect = devkit::defectIn<DefectRecordA>(3, boxes[b], -1);
            defect.values = {0.5, 2.0};
            results[static_cast<std::size_t>(b % 2)].panelDefects.push_back(defect);
        }
    }
    return devkit::panelRecordMatrices(results);
}

void BM_Querier(benchmark::State& state)
{
    const auto mergeType = static_cast<std::int32_t>(state.range(0));
    const int defects = static_cast<int>(state.range(1));
    const std::vector<cv::Mat> inputs = clusteredPanel(defects, mergeType);
    for (auto _ : state) {
        PCBPanelResultQuerierImpl querier(inputs);
        benchmark::DoNotOptimize(querier.defects.data());
    }
    state.SetItemsProcessed(state.iterations() * defects);
}

BENCHMARK(BM_Querier)
    ->ArgNames({"mergeType", "defects"})
    ->ArgsProduct({{0, 1, 2}, {1000, 10000, 100000}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
