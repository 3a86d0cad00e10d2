#include "run_log.h"

#include "messages.h"

#include "platform/process.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace corvane::cli {

LogSettings& logSettings()
{
    static LogSettings settings;
    return settings;
}

void checkLogFile()
{
    // The library logs only to a regular file; say so before its lines,
    // and the reasons they carry, are lost.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(logSettings().file, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        warn({logSettings().file, std::string(std::filesystem::is_directory(status) ? "is a folder" : "not a regular file") +
                                      ": the collectors' log lines are lost"});
    }
}

void applyLogSettings()
{
    if (logSettings().file == kDefaultLogFile) return;
    platform::setEnvironment("JOTRAIL_FILE", logSettings().file);
}

RunLog::RunLog()
{
    checkLogFile();
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(logSettings().file, error);
    start_ = error ? 0 : size;
}

std::vector<LogLine> RunLog::lines() const
{
    std::vector<LogLine> lines;
    // Only a regular file is read back: a pipe at the log's path would block.
    std::error_code error;
    if (!std::filesystem::is_regular_file(logSettings().file, error)) return lines;
    std::ifstream in(logSettings().file, std::ios::binary);
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(start_));
    std::string line;
    while (std::getline(in, line)) {
        // "YYYY-MM-DD HH:MM:SS.mmm [tag] message"
        const std::size_t open = line.find(" [");
        const std::size_t close = open == std::string::npos ? open : line.find("] ", open);
        if (close == std::string::npos) continue;
        lines.push_back({line.substr(open + 2, close - open - 2), line.substr(close + 2)});
    }
    return lines;
}

void RunLog::echo()
{
    if (!logSettings().verbose) return;
    const std::vector<LogLine> all = lines();
    for (std::size_t i = echoed_; i < all.size(); ++i) std::cerr << "log: [" << all[i].tag << "] " << all[i].message << '\n';
    echoed_ = all.size();
}

}  // namespace corvane::cli
