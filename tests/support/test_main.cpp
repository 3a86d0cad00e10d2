// Runs the tests of one process in a fresh scratch folder, so that the log
// file "DebugMessage/Corvane.log" and files written by tests belong to this
// process alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string scratch = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr || ::chdir(scratch.c_str()) != 0) {
        std::cerr << "cannot make a scratch folder in " << scratch << '\n';
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    if (std::getenv("CORVANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(scratch, ignored);
    return status;
}
