// What a host does with the library: read the record files of one board,
// run the collector, print its answer, and pass handles around.
//
//   corvane_host CLASSIFY_RECORD...
#include <corvane/collect.h>

#include <fstream>
#include <iostream>
#include <iterator>

namespace {

// Reads one raw record file into a one-row record matrix.
cv::Mat readRecord(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw std::runtime_error(std::string("cannot read ") + path);
    cv::Mat record(1, static_cast<int>(bytes.size()), CV_8UC1);
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), record.data);
    return record;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        std::vector<cv::Mat> records;
        for (int i = 1; i < argc; ++i) records.push_back(readRecord(argv[i]));

        PCBClassifyCollector collector(records);
        PCBClassifyCollector shared = collector;            // copies share one answer
        PCBClassifyCollector taken = std::move(collector);  // the moved-from handle is empty
        const PCBImageInfo info = shared.getPCBImageInfo();
        std::cout << "product: " << info.productName << "/" << info.productSubName
                  << " confidence " << info.confidence << (info.rotate ? " rotated" : "")
                  << (info.valid ? " valid" : " not valid") << '\n';
        const cv::Mat serialized = taken.getSerialiedPCBImageInfo();
        std::cout << "serialized: " << serialized.rows << " x " << serialized.cols << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "corvane_host: " << e.what() << '\n';
        return 1;
    }
}
