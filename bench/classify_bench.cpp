// Classification: decoding records against memcpy of their bytes, and the
// cost of a pooled score as the number of products grows.
#include "classify/classify_collector.h"
#include "devkit/classify_encoder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

using namespace corvane;

constexpr int kCameras = 16;

// kCameras cameras scoring the same products, three scores each way.
std::vector<ClassifyResult> board(int products)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<float> score(0.0f, 1.0f);
    std::vector<ClassifyResult> cameras(kCameras);
    for (int c = 0; c < kCameras; ++c) {
        cameras[c].cameraId = c;
        cameras[c].resultState = 1;
        for (int p = 0; p < products; ++p) {
            cameras[c].productScores.push_back({"PRODUCT-" + std::to_string(p), "TOP",
                                                {score(random), score(random), score(random)},
                                                {score(random), score(random), score(random)}});
        }
    }
    return cameras;
}

std::vector<cv::Mat> matrices(const std::vector<ClassifyResult>& cameras)
{
    std::vector<cv::Mat> inputs;
    for (const ClassifyResult& camera : cameras) inputs.push_back(devkit::classifyRecordMatrix(camera));
    return inputs;
}

std::size_t recordBytes(const std::vector<cv::Mat>& inputs)
{
    std::size_t bytes = 0;
    for (const cv::Mat& m : inputs) bytes += m.total();
    return bytes;
}

void BM_ClassifyDecode(benchmark::State& state)
{
    const std::vector<cv::Mat> inputs = matrices(board(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        for (const cv::Mat& m : inputs) {
            ByteReader reader(m);
            ClassifyResult result;
            decodeClassifyResult(reader, result);
            benchmark::DoNotOptimize(result.productScores.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recordBytes(inputs)));
}

void BM_ClassifyMemcpyBaseline(benchmark::State& state)
{
    const std::vector<cv::Mat> inputs = matrices(board(static_cast<int>(state.range(0))));
    std::vector<std::uint8_t> target(recordBytes(inputs));
    for (auto _ : state) {
        std::size_t at = 0;
        for (const cv::Mat& m : inputs) {
            std::memcpy(target.data() + at, m.data, m.total());
            at += m.total();
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recordBytes(inputs)));
}

// The whole collector, counted per pooled score (cameras x products x 6).
void BM_ClassifyCollector(benchmark::State& state)
{
    const int products = static_cast<int>(state.range(0));
    const std::vector<cv::Mat> inputs = matrices(board(products));
    for (auto _ : state) {
        PCBClassifyCollectorImpl collector(inputs);
        benchmark::DoNotOptimize(collector.imageInfo.confidence);
    }
    state.SetItemsProcessed(state.iterations() * kCameras * products * 6);
}

BENCHMARK(BM_ClassifyDecode)->Arg(100)->Arg(10000);
BENCHMARK(BM_ClassifyMemcpyBaseline)->Arg(100)->Arg(10000);
BENCHMARK(BM_ClassifyCollector)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
