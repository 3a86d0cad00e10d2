// Writing a collected learn stage: files per second for the stage two
// results of a 32-camera board (a JSON document and two histogram images per
// camera, in the stage folder and again in data folder 1).
#include "devkit/learn_generator.h"
#include "learn/learn_collector.h"
#include "learnio/learn_writer.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace corvane;

std::size_t filesBelow(const std::filesystem::path& root)
{
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) ++files;
    }
    return files;
}

void BM_LearnWrite(benchmark::State& state)
{
    devkit::LearnRunOptions options;
    options.cameraCount = 32;
    const PCBLearnCollectorImpl collector(devkit::learnRunMatrices(devkit::generateStageTwoRun(options)));
    const std::filesystem::path root = std::filesystem::absolute("bench-learn-write");
    std::filesystem::remove_all(root);
    if (!corvane::writeLearnStage(collector, root.string().c_str())) {
        state.SkipWithError("write failed");
        return;
    }
    const std::size_t files = filesBelow(root);
    for (auto _ : state) {
        const bool written = corvane::writeLearnStage(collector, root.string().c_str());
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files));
    state.SetLabel(std::to_string(files) + " files per write");
    std::filesystem::remove_all(root);
}

BENCHMARK(BM_LearnWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
