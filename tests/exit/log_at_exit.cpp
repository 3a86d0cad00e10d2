// Logging up to the end of the process: a learn collector kept in a global
// (its destructor logs during static destruction, after the logging library's
// first use) and threads that are still logging while main returns. Passes
// when the process ends cleanly; run under AddressSanitizer by
// `./run.sh sanitize`, where a use of freed logging state fails it.
#include "corvane/collect.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Built before main: its constructor is the first to log.
PCBLearnCollector keptInAGlobal{std::vector<cv::Mat>{}};

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) std::filesystem::current_path(argv[1]);
    std::atomic<bool> started[4] = {};
    for (int t = 0; t < 4; ++t) {
        std::thread([t, &started] {
            const std::string file = "exit-" + std::to_string(t % 2) + ".log";
            for (long i = 0;; ++i) {
                Jotrail::put(file, "thread", std::to_string(i));
                if (i == 0) started[t] = true;
            }
        }).detach();
    }
    for (const auto& flag : started) {
        while (!flag) std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}
