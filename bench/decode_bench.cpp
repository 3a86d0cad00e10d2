// Decoding record matrices of each kind against memcpy of the same bytes.
// Each decoding benchmark decodes into fresh records and lets them go, as a
// collector does, so allocation and release are part of the time.
#include "bench_support.h"
#include "classify_boards.h"

#include "classify/classify_records.h"
#include "devkit/defect_encoder.h"
#include "devkit/panel_generator.h"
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

std::size_t panelDefects(const std::vector<cv::Mat>& inputs)
{
    std::size_t count = 0;
    for (const cv::Mat& m : inputs) {
        ByteReader reader(m);
        PanelDefectResult result;
        decodePanelDefectResult(reader, result);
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
    }
    return count;
}

void BM_DecodePanelResult(benchmark::State& state)
{
    const std::vector<cv::Mat> inputs = panelResultMatrices();
    for (auto _ : state) {
        for (const cv::Mat& m : inputs) {
            ByteReader reader(m);
            PanelDefectResult result;
            decodePanelDefectResult(reader, result);
            benchmark::DoNotOptimize(result.unitsA.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bench::matrixBytes(inputs)));
    state.SetLabel(std::to_string(panelDefects(inputs)) + " defects, " +
                   std::to_string(bench::matrixBytes(inputs) / 1024) + " KiB");
}

void BM_MemcpyPanelResult(benchmark::State& state) { bench::memcpyRecords(state, panelResultMatrices()); }

std::vector<cv::Mat> classifyRecordMatrices() { return bench::classifyMatrices(bench::classifyBoard(10000)); }

void BM_DecodeClassify(benchmark::State& state)
{
    const std::vector<cv::Mat> inputs = classifyRecordMatrices();
    for (auto _ : state) {
        for (const cv::Mat& m : inputs) {
            ByteReader reader(m);
            ClassifyResult result;
            decodeClassifyResult(reader, result);
            benchmark::DoNotOptimize(result.productScores.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bench::matrixBytes(inputs)));
}

void BM_MemcpyClassify(benchmark::State& state) { bench::memcpyRecords(state, classifyRecordMatrices()); }

BENCHMARK(BM_DecodePanelResult);
BENCHMARK(BM_MemcpyPanelResult);
BENCHMARK(BM_DecodeClassify);
BENCHMARK(BM_MemcpyClassify);

}  // namespace
