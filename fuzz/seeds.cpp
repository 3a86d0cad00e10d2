// Writes the seed corpora of the fuzz targets: valid records of every kind,
// framed as the targets read them.
//   corvane_fuzz_seeds OUTDIR   -> OUTDIR/<target>/seed-N
#include "fuzz_input.h"
#include "record_forms.h"

#include "devkit/classify_encoder.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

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
    return records;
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
    const auto board = [](const std::vector<Bytes>& cameras) {
        Bytes input;
        for (const Bytes& camera : cameras) fuzz::appendFrame(input, camera);
        return input;
    };
    writeSeeds(out / "classify_fuzz", {board(records.at("classify")), board({records.at("classify").front()})});

    // The tool's decode: a kind byte, then the record.
    std::vector<Bytes> decodeSeeds;
    const auto& kinds = cli::recordKinds();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        for (const Bytes& record : records.at(kinds[k].name)) {
            Bytes seed = {static_cast<std::uint8_t>(k)};
            seed.insert(seed.end(), record.begin(), record.end());
            decodeSeeds.push_back(seed);
        }
    }
    writeSeeds(out / "decode_fuzz", decodeSeeds);
    return 0;
}
