/*
 * Notes the log file's length at construction, and each later call parses everything from that
 * offset again, so repeated calls return the earlier lines too.
 */
#include "support/log_capture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

LogCapture::LogCapture(std::string file) : file_(std::move(file))
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file_, error);
    // A file that does not exist yet counts as empty, so its first line is captured.
    start_ = error ? 0 : static_cast<std::size_t>(size);
}

std::vector<LogLine> LogCapture::lines() const
{
    std::ifstream in(file_, std::ios::binary);
    std::vector<LogLine> result;
    if (!in) return result;
    in.seekg(static_cast<std::streamoff>(start_));
    std::string line;
    while (std::getline(in, line)) {
        // "YYYY-MM-DD HH:MM:SS.mmm [tag] message"
        const std::size_t open = line.find(" [");
        const std::size_t close = line.find("] ", open);
        // The timestamp takes 23 characters. For the tag "write", close is 30, which leaves 30 -
        // 23 - 2 = 5 characters.
        if (open != 23 || close == std::string::npos) throw std::runtime_error("malformed log line: " + line);
        result.push_back({line.substr(open + 2, close - open - 2), line.substr(close + 2)});
    }
    return result;
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> result;
    for (const LogLine& line : lines()) result.push_back(line.message);
    return result;
}

}  // namespace corvane::test
