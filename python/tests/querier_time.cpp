// The C++ querier's time on the record files of one panel, for the Python
// module's speed test to set its own beside:
//   corvane_querier_time REPEATS FILE...
// reads the files once, then builds PCBPanelResultQuerier from the record
// matrices REPEATS times and takes the defect list; prints the best time in
// seconds and the defect count.
#include "records_io.h"

#include "corvane/collect.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: corvane_querier_time REPEATS FILE...\n");
        return 2;
    }
    try {
        const int repeats = std::stoi(argv[1]);
        const std::vector<std::string> files =
            corvane::cli::expandInputs(std::vector<std::string>(argv + 2, argv + argc));
        const std::vector<cv::Mat> inputs = corvane::cli::readRecordFiles(files);
        double best = 1e300;
        std::size_t count = 0;
        for (int k = 0; k < repeats; ++k) {
            const auto start = std::chrono::steady_clock::now();
            PCBPanelResultQuerier querier(inputs);
            count = querier.getAllDefectBasicInfos().size();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (took.count() < best) best = took.count();
        }
        std::printf("%.6f %zu\n", best, count);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane_querier_time: %s\n", e.what());
        return 1;
    }
}
