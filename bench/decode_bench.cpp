// Decoding record matrices of each kind against memcpy of the same bytes.
// BM_Decode* decode into fresh records, as a collector does, and release
// them outside the timed part: decoding is what it takes to produce the
// records, and their release belongs to the end of the collector's life.
// BM_DecodeRelease* time both.
#include "bench_support.h"
#include "classify_boards.h"

#include "classify/classify_records.h"
#include "devkit/defect_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"
#include "learn/learn_records.h"
#include "query/defect_records.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace corvane;

// One defect-heavy panel result, a bad board's: about 30,000 defects of
// every kind in 80 units and at panel level, each defect with up to three
// values per list and up to two series rows.
std::vector<cv::Mat> panelResultMatrices()
{
    devkit::PanelShape shape;
    shape.results = 1;
    shape.unitCountA = 48;
    shape.unitCountB = 16;
    shape.unitCountC = 16;
    shape.clustersPerUnit = 160;
    shape.panelClusters = 1600;
    shape.panelWidth = 8000.0f;
    shape.panelHeight = 6000.0f;
    return devkit::panelRecordMatrices(devkit::generatePanel(11, shape));
}

// Decodes every matrix into a fresh record with decode(reader, record),
// rounds times per iteration; the records are released after each iteration,
// timed only when timeRelease is set.
template <class Record, class Decode>
void decodeRecords(benchmark::State& state, const std::vector<cv::Mat>& inputs, int rounds, bool timeRelease,
                   Decode decode)
{
    std::vector<Record> records;
    records.reserve(inputs.size() * static_cast<std::size_t>(rounds));
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (const cv::Mat& m : inputs) {
                const RecordMatrixBytes bytes(m);
                ByteReader reader = bytes.reader();
                decode(reader, records.emplace_back());
            }
        }
        benchmark::DoNotOptimize(records.data());
        if (!timeRelease) state.PauseTiming();
        records.clear();
        if (!timeRelease) state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rounds *
                            static_cast<std::int64_t>(bench::matrixBytes(inputs)));
}

std::size_t panelDefects(const std::vector<cv::Mat>& inputs)
{
    std::size_t count = 0;
    for (const cv::Mat& m : inputs) {
        const RecordMatrixBytes bytes(m);
        ByteReader reader = bytes.reader();
        PanelDefectResult result;
        decodePanelDefectResult(reader, result);
        count += bench::defectsOf(result);
    }
    return count;
}

void decodePanel(benchmark::State& state, bool timeRelease)
{
    const std::vector<cv::Mat> inputs = panelResultMatrices();
    decodeRecords<PanelDefectResult>(state, inputs, 1, timeRelease, decodePanelDefectResult);
    state.SetLabel(std::to_string(panelDefects(inputs)) + " defects, " +
                   std::to_string(bench::matrixBytes(inputs) / 1024) + " KiB");
}

void BM_DecodePanelResult(benchmark::State& state) { decodePanel(state, false); }
void BM_DecodeReleasePanelResult(benchmark::State& state) { decodePanel(state, true); }

void BM_MemcpyPanelResult(benchmark::State& state) { bench::memcpyRecords(state, panelResultMatrices()); }

std::vector<cv::Mat> classifyRecordMatrices() { return bench::classifyMatrices(bench::classifyBoard(10000)); }

void decodeClassify(benchmark::State& state, bool timeRelease)
{
    decodeRecords<ClassifyResult>(state, classifyRecordMatrices(), 1, timeRelease, decodeClassifyResult);
}

void BM_DecodeClassify(benchmark::State& state) { decodeClassify(state, false); }
void BM_DecodeReleaseClassify(benchmark::State& state) { decodeClassify(state, true); }

void BM_MemcpyClassify(benchmark::State& state) { bench::memcpyRecords(state, classifyRecordMatrices()); }

// The stage two records of a 32-camera board: two 256-bin histograms and
// three registration keys each.
std::vector<cv::Mat> stageTwoMatrices()
{
    devkit::LearnRunOptions options;
    options.cameraCount = 32;
    return devkit::learnRunMatrices(devkit::generateStageTwoRun(options));
}

// Sixteen rounds of the 32 records per iteration, so that the pause around
// the release costs little against the timed part.
constexpr int kStageTwoRounds = 16;

void decodeStageTwo(benchmark::State& state, bool timeRelease)
{
    const std::vector<cv::Mat> inputs = stageTwoMatrices();
    decodeRecords<LearnRecord>(state, inputs, kStageTwoRounds, timeRelease, decodeLearnRecord);
    state.SetLabel(std::to_string(bench::matrixBytes(inputs) / inputs.size()) + " bytes per record");
}

void BM_DecodeStageTwo(benchmark::State& state) { decodeStageTwo(state, false); }
void BM_DecodeReleaseStageTwo(benchmark::State& state) { decodeStageTwo(state, true); }

void BM_MemcpyStageTwo(benchmark::State& state) { bench::memcpyRecords(state, stageTwoMatrices()); }

BENCHMARK(BM_DecodePanelResult);
BENCHMARK(BM_DecodeReleasePanelResult);
BENCHMARK(BM_MemcpyPanelResult);
BENCHMARK(BM_DecodeClassify);
BENCHMARK(BM_DecodeReleaseClassify);
BENCHMARK(BM_MemcpyClassify);
BENCHMARK(BM_DecodeStageTwo);
BENCHMARK(BM_DecodeReleaseStageTwo);
BENCHMARK(BM_MemcpyStageTwo);

}  // namespace
