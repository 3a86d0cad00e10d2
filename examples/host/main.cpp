// What a host does with the library: read the record files of one board and
// one panel, run the three collectors, print their answers, pass handles
// around by copy and by move, catch a record that does not decode, and make
// the panel's IPC-CFX message (Corvane::cfx).
//
//   corvane_host RECORD_FOLDER LEARN_ROOT
//
// RECORD_FOLDER holds the layout that `corvane sample` writes:
// classify/*.bin (one classification record per camera), defects/*.bin (the
// defect results of one panel) and learn/stage1..3/*.bin (one learn record
// per camera and stage). The learn folders are written below LEARN_ROOT.
#include <corvane/cfx.h>
#include <corvane/collect.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads one raw record file into a one-row record matrix, as a host that
// received the bytes from an upstream module would hold them.
cv::Mat readRecord(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cv::Mat record;
    if (bytes.empty()) return record;  // a camera that delivered nothing
    record.create(1, static_cast<int>(bytes.size()), CV_8UC1);
    std::copy(bytes.begin(), bytes.end(), record.data);
    return record;
}

// The records of one folder, in file-name order.
std::vector<cv::Mat> readRecords(const fs::path& folder)
{
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) throw std::runtime_error("no record files in " + folder.string());
    std::vector<cv::Mat> records;
    for (const fs::path& path : paths) records.push_back(readRecord(path));
    return records;
}

void classifyBoard(const fs::path& folder)
{
    std::vector<cv::Mat> records = readRecords(folder);
    PCBClassifyCollector collector(records);
    PCBClassifyCollector shared = collector;            // copies share one answer
    PCBClassifyCollector taken = std::move(collector);  // the moved-from handle is left empty
    const PCBImageInfo info = shared.getPCBImageInfo();
    std::cout << "classify: " << records.size() << " cameras -> " << info.productName << "/" << info.productSubName
              << ", confidence " << info.confidence << (info.rotate ? ", rotated" : "")
              << (info.valid ? ", valid" : ", not valid") << '\n';
    const cv::Mat serialized = taken.getSerialiedPCBImageInfo();
    std::cout << "classify: serialized answer in a " << serialized.rows << " x " << serialized.cols
              << " record matrix\n";
    if (!info.valid) throw std::runtime_error("the sample board should classify");
}

// A record cut short, here a view of the first 4 bytes of one (the rest of
// the record lies right after the view, but is not the view's): the
// constructor throws std::length_error and makes no handle.
void refuseCutRecord(const fs::path& folder)
{
    std::vector<cv::Mat> cut = {readRecords(folder).front().colRange(0, 4)};
    try {
        const PCBClassifyCollector collector(cut);
    } catch (const std::length_error& e) {
        std::cout << "classify: a record cut to 4 bytes is refused (" << e.what() << ")\n";
        return;
    }
    throw std::runtime_error("a record cut to 4 bytes should be refused");
}

void queryPanel(const fs::path& folder)
{
    const std::vector<cv::Mat> records = readRecords(folder);
    std::optional<PCBPanelResultQuerier> first(std::in_place, records);
    PCBPanelResultQuerier kept = *first;  // a copy shares the defects
    const std::vector<const PCBDefectBase*> defects = first->getAllDefectBasicInfos();
    first.reset();  // the first handle is gone; kept keeps the defects alive
    std::cout << "query: " << records.size() << " results -> " << kept.getDefectCount() << " defects\n";
    for (std::size_t k = 0; k < defects.size(); ++k) {
        const PCBDefectBase& d = *defects[k];
        std::cout << "  " << k + 1 << ". id " << d.id << ", type " << d.type << ", category "
                  << PCBPanelResultQuerier::getDefectTypeName(&d) << ", rect (" << d.rect.x << ", " << d.rect.y
                  << ", " << d.rect.width << ", " << d.rect.height << ")\n";
    }
    PCBPanelResultQuerier moved = std::move(kept);
    const PCBDefectBase* largest = moved.getDefectBasicInfoById(1);
    if (defects.empty() || largest != defects.front()) throw std::runtime_error("position 1 is the largest defect");
    std::cout << "query: position 1 is id " << largest->id << '\n';
}

// The CFX UnitsInspected message of the panel, as the host would hand it to
// its AMQP client.
void cfxMessage(const fs::path& folder)
{
    PCBPanelResultQuerier querier(readRecords(folder));
    CfxUnitsInspectedOptions options;
    options.boardId = "sample";
    options.source = "Corvane.Host.Example";
    const std::string message = cfxUnitsInspected(querier, options);
    std::size_t defects = 0;
    for (std::size_t at = message.find("\"DefectCode\""); at != std::string::npos;
         at = message.find("\"DefectCode\"", at + 1)) {
        ++defects;
    }
    std::cout << "cfx: " << kCfxUnitsInspected << " of " << defects << " defects, " << message.size() << " bytes\n";
    if (defects != querier.getDefectCount()) throw std::runtime_error("the message should hold every defect");
}

void learnStages(const fs::path& folder, const std::string& root)
{
    for (const char* stage : {"stage1", "stage2", "stage3"}) {
        PCBLearnCollector collector(readRecords(folder / stage));
        PCBLearnCollector copy = collector;
        PCBLearnCollector moved = std::move(copy);
        const bool written = moved.write(root.c_str());
        std::cout << "learn " << stage << ": " << (written ? "written below " + root : std::string("NOT written"))
                  << '\n';
        if (!written) throw std::runtime_error(std::string("learn ") + stage + " was not written");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: corvane_host RECORD_FOLDER LEARN_ROOT\n";
        return 2;
    }
    try {
        const fs::path folder = argv[1];
        classifyBoard(folder / "classify");
        refuseCutRecord(folder / "classify");
        queryPanel(folder / "defects");
        cfxMessage(folder / "defects");
        learnStages(folder / "learn", argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "corvane_host: " << e.what() << '\n';
        return 1;
    }
}
