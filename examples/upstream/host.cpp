// The host's side of examples/upstream: collects the records that
// upstream_module wrote with the installed libcorvane, and prints what the
// collectors answer.
//
//   upstream_host RECORD_FOLDER LEARN_ROOT
#include <corvane/collect.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The record matrices of a folder's files, in name order: the bytes of each
// file in a one-row matrix, as a host holds what a module handed over.
std::vector<cv::Mat> readRecords(const fs::path& folder)
{
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<cv::Mat> records;
    for (const fs::path& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + path.string());
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) throw std::runtime_error(path.string() + " is empty");
        cv::Mat record(1, static_cast<int>(bytes.size()), CV_8UC1);
        std::copy(bytes.begin(), bytes.end(), record.data);
        records.push_back(record);
    }
    return records;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: upstream_host RECORD_FOLDER LEARN_ROOT\n";
        return 2;
    }
    try {
        const fs::path folder = argv[1];
        PCBPanelResultQuerier querier(readRecords(folder / "defects"));
        std::cout << "host: " << querier.getDefectCount() << " defects\n";
        for (const PCBDefectBase* d : querier.getAllDefectBasicInfos()) {
            std::cout << "host: #" << d->id << " type " << d->type << " category "
                      << PCBPanelResultQuerier::getDefectTypeName(d) << " at " << d->rect.x << ", " << d->rect.y
                      << ", " << d->rect.width << " x " << d->rect.height << '\n';
        }
        PCBLearnCollector learn(readRecords(folder / "learn"));
        const bool written = learn.write(argv[2]);
        std::cout << "host: learn stage two " << (written ? "written" : "not written") << " below " << argv[2]
                  << '\n';
        // Result 1's two overlapping boxes merge; result 2's absent unit is
        // left out: three defects.
        return querier.getDefectCount() == 3 && written ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "host: " << e.what() << '\n';
        return 1;
    }
}
