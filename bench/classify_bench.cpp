// Classification: the whole collector, per pooled score, as the number of
// products grows.
#include "classify_boards.h"

#include "classify/classify_collector.h"

#include <benchmark/benchmark.h>

namespace {

using namespace corvane;

// Counted per pooled score: cameras x products x 6.
void BM_ClassifyCollector(benchmark::State& state)
{
    const int products = static_cast<int>(state.range(0));
    const std::vector<cv::Mat> inputs = bench::classifyMatrices(bench::classifyBoard(products));
    for (auto _ : state) {
        PCBClassifyCollectorImpl collector(inputs);
        benchmark::DoNotOptimize(collector.imageInfo.confidence);
    }
    state.SetItemsProcessed(state.iterations() * bench::kClassifyCameras * products * 6);
}

BENCHMARK(BM_ClassifyCollector)
    ->ArgName("products")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
