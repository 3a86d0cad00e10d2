// Whole-file reads and writes for tests that check what landed on disk.
#ifndef CORVANE_TESTS_FILES_H
#define CORVANE_TESTS_FILES_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvane::test {

// The file's bytes; empty when it cannot be read.
inline std::string readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bytes to path, creating its folders.
inline void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace corvane::test

#endif  // CORVANE_TESTS_FILES_H
