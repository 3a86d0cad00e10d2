// The cost of one log line: the library's two-text put into its log below a
// working folder on the memory file system, from one thread and from many
// threads at once (all into the same file, as a host's collectors log).
#include "bench_threads.h"

#include "corvane/jotrail.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace corvane;

constexpr int kLinesPerUnit = 100;

void BM_LogLine(benchmark::State& state, bool many)
{
    const bench::MemoryFolder folder("bench-log");
    const int threads = many ? bench::manyThreads() : 1;
    const std::string message = "result camera id 3";
    bench::ThreadTeam team(threads, [&](int) {
        for (int i = 0; i < kLinesPerUnit; ++i) Jotrail::put("PCBClassifyCollectorImpl", message);
    });
    const std::int64_t units = 16 * threads;
    const std::string log = "DebugMessage/Corvane.log";
    for (auto _ : state) {
        team.run(units);
        // Keeps the file (in memory) small; the truncation is not timed.
        std::error_code error;
        if (std::filesystem::file_size(log, error) > (64u << 20) && !error) {
            state.PauseTiming();
            std::filesystem::resize_file(log, 0, error);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * units * kLinesPerUnit);
    state.SetLabel(std::to_string(threads) + " threads, " + std::to_string(bench::availableCores()) + " cores");
}

BENCHMARK_CAPTURE(BM_LogLine, threads:1, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogLine, threads:many, true)->UseRealTime();

}  // namespace
