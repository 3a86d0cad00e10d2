// Helpers shared by the benchmarks.
#ifndef CORVANE_BENCH_SUPPORT_H
#define CORVANE_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

namespace corvane::bench {

// The bytes that the records of the matrices take.
inline std::size_t matrixBytes(const std::vector<cv::Mat>& inputs)
{
    std::size_t bytes = 0;
    for (const cv::Mat& m : inputs) bytes += m.total() * m.elemSize();
    return bytes;
}

// The baseline of a decoding benchmark: memcpy of the same record bytes into
// one buffer, reported in bytes per second as the decoding is.
inline void memcpyRecords(benchmark::State& state, const std::vector<cv::Mat>& inputs)
{
    const std::size_t bytes = matrixBytes(inputs);
    std::vector<std::uint8_t> target(bytes);
    for (auto _ : state) {
        std::size_t at = 0;
        for (const cv::Mat& m : inputs) {
            const std::size_t n = m.total() * m.elemSize();
            std::memcpy(target.data() + at, m.data, n);
            at += n;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_SUPPORT_H
