// The querier's whole construction (decode, collect, merge, order) per
// defect: panels of one defect type whose defects come in clusters that the
// merge passes fold together, and panels of every shape the merge grid meets.
#include "bench_support.h"

#include "devkit/defect_encoder.h"
#include "devkit/panel_generator.h"
#include "query/querier.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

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

// Panels of every shape that the merge grid must handle in near-linear time,
// each on a 20000 x 15000 panel (mixed scales on 10^6 x 10^6) with defects of
// types 3, 15 and 21, merged with merge type 2 at merge distance 4 by the
// default priority lists, reported by two results.
enum class Shape { uniform, densePatch, strips, scales, oneBox };

struct ShapeName {
    Shape shape;
    const char* name;
};

const ShapeName kShapes[] = {{Shape::uniform, "uniform"},
                             {Shape::densePatch, "densePatch"},
                             {Shape::strips, "strips"},
                             {Shape::scales, "scales"},
                             {Shape::oneBox, "oneBox"}};

cv::Rect2f shapedBox(Shape shape, std::mt19937& random)
{
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    switch (shape) {
    case Shape::uniform:  // boxes of 2 to 10 at random places
        return {uniform(0, 20000), uniform(0, 15000), uniform(2, 10), uniform(2, 10)};
    case Shape::densePatch:  // 80 % in a patch of 500 x 500 (a contaminated area), small and packed
        if (uniform(0, 1) < 0.8f) return {uniform(5000, 5500), uniform(4000, 4500), uniform(0.2f, 1), uniform(0.2f, 1)};
        return {uniform(0, 20000), uniform(0, 15000), uniform(2, 10), uniform(2, 10)};
    case Shape::strips: {  // see shapedPanel
        if (uniform(0, 1) < 0.5f) return {uniform(0, 20000), uniform(7500, 15000), uniform(100, 2000), uniform(0.5f, 2)};
        return {uniform(0, 20000), uniform(7500, 15000), uniform(2, 10), uniform(2, 10)};
    }
    case Shape::scales: {  // sides from 0.001 to 10^6, most of them small
        const float u = uniform(0, 1);
        const float side = std::pow(10.0f, -3.0f + 9.0f * u * u * u);
        return {uniform(0, 1.0e6f), uniform(0, 1.0e6f), side, side * uniform(0.25f, 4)};
    }
    case Shape::oneBox:  // every box holds the panel's centre
        return {10000 - uniform(1, 500), 7500 - uniform(1, 500), 0, 0};
    }
    return {};
}

std::vector<cv::Mat> shapedPanel(Shape shape, int defects)
{
    std::mt19937 random(7);
    std::vector<PanelDefectResult> results(2);
    for (std::size_t r = 0; r < results.size(); ++r) {
        results[r].sourceId = static_cast<std::int32_t>(r + 1);
        results[r].mergeSettings.mergeDistance = 4.0;
        results[r].mergeSettings.mergeType = 2;
    }
    const std::int32_t types[] = {3, 3, 15, 21};
    for (int k = 0; k < defects; ++k) {
        cv::Rect2f box = shapedBox(shape, random);
        // Strips: every other defect a thin scratch across the whole board,
        // the scratches side by side in the upper half without touching, in
        // shuffled order; long and small boxes in the lower half.
        if (shape == Shape::strips && k % 2 == 0) {
            const float spacing = 7500.0f / static_cast<float>(defects / 2 + 1);
            const auto row = static_cast<float>((static_cast<std::int64_t>(k / 2) * 7919) % (defects / 2 + 1));
            box = {0, row * spacing, 20000, spacing * 0.5f};
        }
        if (shape == Shape::oneBox) {
            box.width = 10000 - box.x + std::uniform_real_distribution<float>(1, 500)(random);
            box.height = 7500 - box.y + std::uniform_real_distribution<float>(1, 500)(random);
        }
        DefectRecordA defect = devkit::defectIn<DefectRecordA>(types[k % 4], box, -1);
        defect.values.push_back(0.5);
        defect.values.push_back(2.0);
        results[static_cast<std::size_t>(k % 2)].panelDefects.push_back(defect);
    }
    return devkit::panelRecordMatrices(results);
}

void querierOn(benchmark::State& state, const std::vector<cv::Mat>& inputs, int defects)
{
    std::size_t merged = 0;
    for (auto _ : state) {
        PCBPanelResultQuerierImpl querier(inputs);
        merged = querier.defects.size();
        benchmark::DoNotOptimize(querier.defects.data());
    }
    state.SetItemsProcessed(state.iterations() * defects);
    state.SetLabel(std::to_string(merged) + " after merging");
}

const int kShapesRegistered = [] {
    for (const ShapeName& s : kShapes) {
        auto* b = benchmark::RegisterBenchmark((std::string("BM_QuerierShape/") + s.name).c_str(),
                                               [shape = s.shape](benchmark::State& state) {
                                                   const int defects = static_cast<int>(state.range(0));
                                                   querierOn(state, shapedPanel(shape, defects), defects);
                                               });
        b->ArgName("defects")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
        if (s.shape == Shape::uniform) b->Arg(1000000);
    }
    return 0;
}();

void BM_Querier(benchmark::State& state)
{
    const auto mergeType = static_cast<std::int32_t>(state.range(0));
    const int defects = static_cast<int>(state.range(1));
    querierOn(state, clusteredPanel(defects, mergeType), defects);
}

BENCHMARK(BM_Querier)
    ->ArgNames({"mergeType", "defects"})
    ->ArgsProduct({{0, 1, 2}, {1000, 10000, 100000}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
