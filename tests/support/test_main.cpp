// Runs the tests of one process in a fresh scratch folder, so that the log
// file "DebugMessage/Corvane.log" and files written by tests belong to this
// process alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#if defined(_WIN32)
#include <random>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Creates a new folder of its own below the temporary folder; empty on failure.
std::string makeScratchFolder()
{
    const fs::path base = fs::temp_directory_path() / "corvane-test-";
#if defined(_WIN32)
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string folder = base.string() + std::to_string(random());
        std::error_code error;
        if (fs::create_directory(folder, error)) return folder;
    }
    return {};
#else
    std::string folder = base.string() + "XXXXXX";
    return ::mkdtemp(folder.data()) != nullptr ? folder : std::string();
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const std::string scratch = makeScratchFolder();
    std::error_code error;
    if (!scratch.empty()) fs::current_path(scratch, error);
    if (scratch.empty() || error) {
        std::cerr << "cannot make a scratch folder in " << fs::temp_directory_path(error).string() << '\n';
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    // Out of the folder first: Windows does not remove a process's working
    // folder. What cannot be removed (on Windows, paths beyond the classic
    // length) stays to the system's temporary-file cleanup.
    if (std::getenv("CORVANE_KEEP_SCRATCH") == nullptr) {
        fs::current_path(fs::temp_directory_path(error), error);
        fs::remove_all(scratch, error);
    }
    return status;
}
