// Writes the seed corpora of the fuzz targets: valid records of every kind,
// framed as the targets read them.
//   corvane_fuzz_seeds OUTDIR   -> OUTDIR/<target>/seed-N
#include "fuzz_input.h"
#include "record_forms.h"

#include "devkit/classify_encoder.h"
#include "devkit/defect_encoder.h"
#include "devkit/learn_encoder.h"
#include "devkit/learn_generator.h"
#include "devkit/panel_generator.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace corvane;

void writeSeeds(const std::filesystem::path& folder, const std::vector<Bytes>& seeds)
{
    std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(folder / ("seed-" + std::to_string(i)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    }
}

// A small panel: few results and units, so that one seed stays a few
// kilobytes and the fuzzer mutates records rather than bulk.
std::vector<PanelDefectResult> smallPanel(std::uint32_t seed)
{
    devkit::PanelShape shape;
    shape.results = 2;
    shape.unitCountA = 2;
    shape.unitCountB = 1;
    shape.unitCountC = 1;
    shape.clustersPerUnit = 1;
    shape.panelClusters = 2;
    return devkit::generatePanel(seed, shape);
}

// The record of every camera of a learn run.
template <class Run>
std::vector<Bytes> learnRecords(const Run& run)
{
    std::vector<Bytes> records;
    for (std::size_t i = 0; i < run.cameras.size(); ++i) {
        records.push_back(devkit::learnRecordBytes(run.cameras[i], run.results[i]));
    }
    return records;
}

// Learn runs of every stage, with two cameras so that seeds stay small.
std::vector<std::vector<Bytes>> learnRuns()
{
    devkit::LearnRunOptions options;
    options.cameraCount = 2;
    std::vector<std::vector<Bytes>> runs = {
        learnRecords(devkit::generateStageOneRun(options)),
        learnRecords(devkit::generateStageTwoRun(options)),
        learnRecords(devkit::generateStageThreeRun(options)),
    };
    options.outOfGroup = true;
    runs.push_back(learnRecords(devkit::generateStageThreeRun(options)));
    // A record of no stage: only its camera.
    runs.push_back({devkit::learnRecordBytes(7, CameraInfo{3, "P1", "TOP", ""})});
    return runs;
}

// Single records of every kind the tool decodes, by kind name.
std::map<std::string, std::vector<Bytes>> recordsByKind()
{
    std::map<std::string, std::vector<Bytes>> records;
    for (const ClassifyResult& camera : devkit::sampleClassifyBoard()) {
        records["classify"].push_back(devkit::classifyRecordBytes(camera));
    }
    PCBImageInfo info;
    info.valid = true;
    info.productName = "PX-2041";
    info.productSubName = "TOP";
    info.confidence = 0.9f;
    Bytes bytes(encodedSize(info));
    ByteWriter writer(bytes.data(), bytes.data() + bytes.size());
    encodePCBImageInfo(writer, info);
    records["imageinfo"].push_back(bytes);
    for (const PanelDefectResult& result : devkit::samplePanel()) {
        records["defects"].push_back(devkit::panelRecordBytes(result));
    }
    for (const PanelDefectResult& result : smallPanel(3)) records["defects"].push_back(devkit::panelRecordBytes(result));
    for (const std::vector<Bytes>& run : learnRuns()) records["learn"].push_back(run.front());
    return records;
}

// One seed per board: its records, framed.
Bytes board(const std::vector<Bytes>& records)
{
    Bytes input;
    for (const Bytes& record : records) fuzz::appendFrame(input, record);
    return input;
}

// A large panel of the floats that damaged records and upstream modules can
// carry, so that the fuzzer starts from tens of thousands of defects where a
// merge pass that is not near-linear runs into the time limit: NaN and
// infinite coordinates and sides, boxes around 1e30 of either sign, identical
// boxes narrower than the float spacing, sides of every power of two,
// denormal and negative sides, NaN centres, log-spread coordinates, among
// clusters of ordinary overlapping boxes.
std::vector<PanelDefectResult> hostilePanel(int defects, int nanPercent)
{
    std::mt19937 random(17);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<PanelDefectResult> results(2);
    for (std::size_t r = 0; r < results.size(); ++r) {
        results[r].sourceId = static_cast<std::int32_t>(r + 1);
        results[r].mergeSettings.mergeDistance = 4.0;
        results[r].mergeSettings.mergeType = 2;
    }
    // Most of one type, so that one bucket holds nearly all of them.
    const std::int32_t types[] = {3, 3, 3, 3, 3, 3, 3, 15, 21};
    for (int k = 0; k < defects; ++k) {
        cv::Rect2f box{uniform(0, 20000), uniform(0, 15000), uniform(2, 10), uniform(2, 10)};
        const int kind = below(100);
        if (below(100) < nanPercent || kind < 10) {
            box.x = nan;
        } else if (kind < 15) {
            box.x = (below(2) == 0 ? 1.0f : -1.0f) * uniform(1e30f, 2e30f);
            box.y = (below(2) == 0 ? 1.0f : -1.0f) * uniform(1e30f, 2e30f);
        } else if (kind < 25) {
            box = {1.0e8f, 1.0e8f, 1.0f, 1.0f};
        } else if (kind < 30) {
            const float odd[] = {nan, inf, -inf};
            (below(2) == 0 ? box.width : box.height) = odd[below(3)];
        } else if (kind < 40) {
            box.width = std::ldexp(1.0f, below(277) - 149);
            box.height = std::ldexp(1.0f, below(277) - 149);
        } else if (kind < 45) {
            (below(2) == 0 ? box.width : box.height) = below(2) == 0 ? -uniform(0, 10) : std::ldexp(1.0f, -149);
        } else if (kind < 55) {
            box.x = (below(2) == 0 ? 1.0f : -1.0f) * std::pow(10.0f, uniform(0, 30));
            box.y = (below(2) == 0 ? 1.0f : -1.0f) * std::pow(10.0f, uniform(0, 30));
        }
        DefectRecordA defect = devkit::defectIn<DefectRecordA>(types[k % 9], box, -1);
        if (kind >= 55 && kind < 60) defect.center = {nan, box.y};
        // Ordinary defects come in overlapping pairs.
        results[static_cast<std::size_t>(k % 2)].panelDefects.push_back(defect);
        if (kind >= 60 && ++k < defects) {
            box.x += box.width / 2;
            results[static_cast<std::size_t>(k % 2)].panelDefects.push_back(
                devkit::defectIn<DefectRecordA>(types[k % 9], box, -1));
        }
    }
    return results;
}

std::vector<Bytes> panelSeeds()
{
    std::vector<Bytes> seeds;
    const auto framed = [](const std::vector<PanelDefectResult>& panel) {
        std::vector<Bytes> records;
        for (const PanelDefectResult& result : panel) records.push_back(devkit::panelRecordBytes(result));
        return board(records);
    };
    seeds.push_back(framed(devkit::samplePanel()));
    for (std::uint32_t seed = 1; seed <= 3; ++seed) seeds.push_back(framed(smallPanel(seed)));
    seeds.push_back(framed(hostilePanel(40000, 0)));
    seeds.push_back(framed(hostilePanel(40000, 80)));
    return seeds;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: corvane_fuzz_seeds OUTDIR\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const auto records = recordsByKind();

    // The collectors read several framed records; one seed holds a board.
    writeSeeds(out / "classify_fuzz", {board(records.at("classify")), board({records.at("classify").front()})});
    writeSeeds(out / "querier_fuzz", panelSeeds());
    std::vector<Bytes> learnSeeds;
    for (const std::vector<Bytes>& run : learnRuns()) learnSeeds.push_back(board(run));
    writeSeeds(out / "learn_fuzz", learnSeeds);

    // The tool's decode: a kind byte, then the record. A kind without seeds
    // here starts from the other kinds' seeds, which its kind byte reaches.
    std::vector<Bytes> decodeSeeds;
    const auto& kinds = cli::recordKinds();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const auto found = records.find(kinds[k].name);
        if (found == records.end()) {
            std::cerr << "corvane_fuzz_seeds: no seeds for record kind " << kinds[k].name << '\n';
            continue;
        }
        for (const Bytes& record : found->second) {
            Bytes seed = {static_cast<std::uint8_t>(k)};
            seed.insert(seed.end(), record.begin(), record.end());
            decodeSeeds.push_back(seed);
        }
    }
    writeSeeds(out / "decode_fuzz", decodeSeeds);
    return 0;
}
