// Helpers shared by the benchmarks.
#ifndef CORVANE_BENCH_SUPPORT_H
#define CORVANE_BENCH_SUPPORT_H

#include "query/defect_records.h"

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

// The defects of every kind that a panel result holds.
inline std::size_t defectsOf(const PanelDefectResult& result)
{
    std::size_t count = 0;
    for (const DefectUnitA& unit : result.unitsA) {
        count += unit.defectsE.size() + unit.defectsD.size();
        for (const DefectGroup& group : unit.groups) {
            count += group.defectsC.size() + group.defectsB.size() + group.moreDefectsB.size() +
                     group.defectsA.size();
        }
    }
    for (const DefectUnitB& unit : result.unitsB) count += unit.defectsF.size();
    for (const DefectUnitC& unit : result.unitsC) count += unit.defectsG.size();
    count += result.panelDefects.size();
    return count;
}

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_SUPPORT_H
