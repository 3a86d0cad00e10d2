// The querier's whole construction (decode, collect, merge, order) per
// defect: panels of one defect type whose defects come in clusters that the
// merge passes fold together, and panels of every shape the merge grid meets.
#include "bench_support.h"
#include "heap_count.h"

#include "devkit/defect_encoder.h"
#include "devkit/panel_generator.h"
#include "query/querier.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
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
// default priority lists, reported by two results. The hostile shapes carry
// floats that upstream modules or damaged files can produce.
enum class Shape {
    uniform,
    densePatch,
    strips,
    scales,
    oneBox,
    farOff,
    farScales,
    logUniform,
    subSpacing,
    nanX,
    mostlyNaN,
    nonFinite,
    powers,
    powersSpread,
    hugeOverSmall,
    negativeDenormal,
};

struct ShapeName {
    Shape shape;
    const char* name;
};

const ShapeName kShapes[] = {{Shape::uniform, "uniform"},
                             {Shape::densePatch, "densePatch"},
                             {Shape::strips, "strips"},
                             {Shape::scales, "scales"},
                             {Shape::oneBox, "oneBox"},
                             {Shape::farOff, "farOff"},
                             {Shape::farScales, "farScales"},
                             {Shape::logUniform, "logUniform"},
                             {Shape::subSpacing, "subSpacing"},
                             {Shape::nanX, "nanX"},
                             {Shape::mostlyNaN, "mostlyNaN"},
                             {Shape::nonFinite, "nonFinite"},
                             {Shape::powers, "powers"},
                             {Shape::powersSpread, "powersSpread"},
                             {Shape::hugeOverSmall, "hugeOverSmall"},
                             {Shape::negativeDenormal, "negativeDenormal"}};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

cv::Rect2f shapedBox(Shape shape, std::mt19937& random)
{
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    const auto chance = [&](float p) { return uniform(0, 1) < p; };
    const auto sign = [&] { return chance(0.5f) ? 1.0f : -1.0f; };
    const auto plain = [&]() -> cv::Rect2f {
        return {uniform(0, 20000), uniform(0, 15000), uniform(2, 10), uniform(2, 10)};
    };
    switch (shape) {
    case Shape::uniform:  // boxes of 2 to 10 at random places
        return plain();
    case Shape::densePatch:  // 80 % in a patch of 500 x 500 (a contaminated area), small and packed
        if (uniform(0, 1) < 0.8f) return {uniform(5000, 5500), uniform(4000, 4500), uniform(0.2f, 1), uniform(0.2f, 1)};
        return plain();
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
    case Shape::farOff: {  // 3 % of the boxes around 10^30, either sign on each axis
        cv::Rect2f r = plain();
        if (chance(0.03f)) {
            r.x = sign() * uniform(1.0e30f, 2.0e30f);
            r.y = sign() * uniform(1.0e30f, 2.0e30f);
        }
        return r;
    }
    case Shape::farScales: {  // clusters at scales from 10^3 to 10^30, either sign, boxes of their scale
        const float scale = std::pow(10.0f, static_cast<float>(3 * (1 + static_cast<int>(uniform(0, 10)))));
        const float hubX = sign() * scale * std::floor(uniform(1, 9));
        const float hubY = sign() * scale * std::floor(uniform(1, 9));
        return {hubX + scale * uniform(0, 0.01f), hubY + scale * uniform(0, 0.01f), scale * uniform(2e-5f, 1e-4f),
                scale * uniform(2e-5f, 1e-4f)};
    }
    case Shape::logUniform:  // coordinates log-uniform from 1 to 10^30, either sign; boxes of 2 to 10
        return {sign() * std::pow(10.0f, uniform(0, 30)), sign() * std::pow(10.0f, uniform(0, 30)), uniform(2, 10),
                uniform(2, 10)};
    case Shape::subSpacing:  // identical boxes narrower than the float spacing at their place
        return {1.0e8f, 1.0e8f, 1.0f, 1.0f};
    case Shape::nanX: {  // NaN x on 10 % of the boxes
        cv::Rect2f r = plain();
        if (chance(0.1f)) r.x = kNaN;
        return r;
    }
    case Shape::mostlyNaN: {  // NaN x on 80 % of the boxes
        cv::Rect2f r = plain();
        if (chance(0.8f)) r.x = kNaN;
        return r;
    }
    case Shape::nonFinite: {  // 1 % each: +Inf x, -Inf y, NaN width, +Inf height, NaN y, -Inf width
        cv::Rect2f r = plain();
        switch (static_cast<int>(uniform(0, 100))) {
        case 0: r.x = kInf; break;
        case 1: r.y = -kInf; break;
        case 2: r.width = kNaN; break;
        case 3: r.height = kInf; break;
        case 4: r.y = kNaN; break;
        case 5: r.width = -kInf; break;
        default: break;
        }
        return r;
    }
    case Shape::powers:  // sides 2^e, e over every float exponent, each axis on its own, at random places
        return {uniform(0, 20000), uniform(0, 15000), std::ldexp(1.0f, static_cast<int>(uniform(-149, 128))),
                std::ldexp(1.0f, static_cast<int>(uniform(-149, 128)))};
    case Shape::powersSpread:  // sides 2^-30 to 2^12, each axis on its own, on a 2^20 x 2^20 panel
        return {uniform(0, 0x1p20f), uniform(0, 0x1p20f), std::ldexp(1.0f, static_cast<int>(uniform(-30, 13))),
                std::ldexp(1.0f, static_cast<int>(uniform(-30, 13)))};
    case Shape::hugeOverSmall:  // see shapedPanel
        return {uniform(0, 20000), uniform(0, 15000), uniform(0.5f, 1), uniform(0.5f, 1)};
    case Shape::negativeDenormal: {  // a third each: plain, a negative side, a denormal side
        cv::Rect2f r = plain();
        const int kind = static_cast<int>(uniform(0, 3));
        if (kind == 1) (chance(0.5f) ? r.width : r.height) = -uniform(0, 10);
        if (kind == 2) (chance(0.5f) ? r.width : r.height) = std::ldexp(uniform(1, 1000), -149);
        return r;
    }
    }
    return {};
}

std::vector<PanelDefectResult> shapedResults(Shape shape, int defects)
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
        // One box over the whole panel, halfway through every type's bucket.
        if (shape == Shape::hugeOverSmall && k / 4 == defects / 8) box = {-1, -1, 20002, 15002};
        DefectRecordA defect = devkit::defectIn<DefectRecordA>(types[k % 4], box, -1);
        defect.values.push_back(0.5);
        defect.values.push_back(2.0);
        results[static_cast<std::size_t>(k % 2)].panelDefects.push_back(defect);
    }
    return results;
}

std::vector<cv::Mat> shapedPanel(Shape shape, int defects)
{
    return devkit::panelRecordMatrices(shapedResults(shape, defects));
}

// The whole construction per iteration, with the heap it takes: allocations
// per input defect, and the most bytes held during a construction (the
// finished object included, the caller's record matrices not) per defect
// and per record byte.
void querierOn(benchmark::State& state, const std::vector<cv::Mat>& inputs, std::size_t defects,
               AccountDetail detail = AccountDetail::Counts)
{
    std::size_t merged = 0;
    std::int64_t peak = 0;
    const std::uint64_t allocationsBefore = bench::heapCount().allocations;
    for (auto _ : state) {
        bench::resetHeapPeak();
        const std::int64_t before = bench::heapCount().liveBytes;
        {
            PCBPanelResultQuerierImpl querier(inputs, detail);
            merged = querier.defects.size();
            benchmark::DoNotOptimize(querier.defects.data());
            peak = std::max(peak, bench::heapCount().peakBytes - before);
        }
    }
    const double allocations = static_cast<double>(bench::heapCount().allocations - allocationsBefore);
    const double perDefect = 1.0 / (static_cast<double>(state.iterations()) * static_cast<double>(defects));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(defects));
    state.counters["allocs/defect"] = allocations * perDefect;
    state.counters["bytes/defect"] = static_cast<double>(peak) / static_cast<double>(defects);
    state.counters["bytes/record byte"] =
        static_cast<double>(peak) / static_cast<double>(bench::matrixBytes(inputs));
    state.SetLabel(std::to_string(merged) + " after merging");
}

const int kShapesRegistered = [] {
    for (const ShapeName& s : kShapes) {
        auto* b = benchmark::RegisterBenchmark((std::string("BM_QuerierShape/") + s.name).c_str(),
                                               [shape = s.shape](benchmark::State& state) {
                                                   const int defects = static_cast<int>(state.range(0));
                                                   querierOn(state, shapedPanel(shape, defects), static_cast<std::size_t>(defects));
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
    querierOn(state, clusteredPanel(defects, mergeType), static_cast<std::size_t>(defects));
}

BENCHMARK(BM_Querier)
    ->ArgNames({"mergeType", "defects"})
    ->ArgsProduct({{0, 1, 2}, {1000, 10000, 100000}})
    ->Unit(benchmark::kMicrosecond);

// A realistic panel: 8 results (one per camera) with 6 + 3 + 3 units, every
// defect kind with its value lists, a few hundred defects reported; merge
// type 2 at merge distance 4.
void BM_QuerierRealistic(benchmark::State& state)
{
    devkit::PanelShape shape;
    shape.results = 8;
    const std::vector<PanelDefectResult> panel = devkit::generatePanel(11, shape);
    std::size_t reported = 0;
    for (const PanelDefectResult& result : panel) reported += bench::defectsOf(result);
    querierOn(state, devkit::panelRecordMatrices(panel), reported);
    state.SetLabel(std::to_string(reported) + " defects reported");
}

BENCHMARK(BM_QuerierRealistic)->Unit(benchmark::kMicrosecond);

// The same with the account's defects, as the tool asks for them: what
// collection left out, the collected defects before merging, every removal
// and the lineage of every final defect. The host's querier keeps the counts
// only.
void BM_QuerierAccount(benchmark::State& state)
{
    if (state.range(0) == 0) {
        devkit::PanelShape shape;
        shape.results = 8;
        const std::vector<PanelDefectResult> panel = devkit::generatePanel(11, shape);
        std::size_t reported = 0;
        for (const PanelDefectResult& result : panel) reported += bench::defectsOf(result);
        querierOn(state, devkit::panelRecordMatrices(panel), reported, AccountDetail::Defects);
        state.SetLabel("realistic, " + std::to_string(reported) + " defects reported");
    } else {
        const int defects = static_cast<int>(state.range(0));
        querierOn(state, clusteredPanel(defects, 2), static_cast<std::size_t>(defects), AccountDetail::Defects);
    }
}

BENCHMARK(BM_QuerierAccount)->ArgName("clustered")->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
