#include "run_log.h"

#include "messages.h"

#include "platform/file_system.h"
#include "platform/process.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace corvane::cli {

LogSettings& logSettings()
{
    static LogSettings settings;
    return settings;
}

namespace {

namespace fs = std::filesystem;

// The folder of the run's own log (--log none), removed at the end.
std::string& temporaryLogFolder()
{
    static std::string folder;
    return folder;
}

// Why the library's lines cannot reach file, or empty: it logs only to a
// regular file, and makes the file and its missing folders.
std::string whyLogIsLost(const std::string& file)
{
    std::error_code error;
    const fs::file_status status = fs::status(platform::systemPath(file), error);
    if (fs::is_directory(status)) return "is a folder";
    if (fs::exists(status) && !fs::is_regular_file(status)) return "not a regular file";
    const std::string folder = fs::path(file).parent_path().string();
    platform::FolderFailure failure;
    if (!folder.empty() && !platform::createFolders(folder, nullptr, &failure)) {
        if (failure.reason == std::errc::not_a_directory) return "a file is in the way of its folder (" + failure.at + ")";
        return "cannot create its folder: " + failure.reason.message();
    }
    std::FILE* log = std::fopen(file.c_str(), "ab");
    if (log == nullptr) return "cannot write: " + systemReason();
    std::fclose(log);
    return {};
}

}  // namespace

void prepareLog()
{
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    LogSettings& log = logSettings();
    if (log.file == kNoLogFile) {
        temporaryLogFolder() = platform::makeTemporaryFolder();
        if (temporaryLogFolder().empty()) {
            warn({"--log none", "no temporary folder could be made for the run's log; the collectors log to " +
                                    std::string(kDefaultLogFile)});
            log.file = kDefaultLogFile;
        } else {
            log.file = temporaryLogFolder() + "/Corvane.log";
            platform::setEnvironment("JOTRAIL_FILE", log.file);
        }
    }
    // Said before the collectors' lines, and the reasons they carry, are lost.
    const std::string why = whyLogIsLost(log.file);
    if (!why.empty()) warn({log.file, why + ": the collectors' log lines are lost"});
}

void applyLogSettings()
{
    LogSettings& log = logSettings();
    // Without --log the lines go where the environment already sends them.
    const std::string inherited = platform::environment("JOTRAIL_FILE");
    if (log.file == kDefaultLogFile && !inherited.empty()) log.file = inherited;
    if (log.file == kDefaultLogFile || log.file == kNoLogFile) return;
    platform::setEnvironment("JOTRAIL_FILE", log.file);
}

void finishLog()
{
    if (temporaryLogFolder().empty()) return;
    std::error_code error;
    fs::remove_all(platform::systemPath(temporaryLogFolder()), error);
}

RunLog::RunLog()
{
    prepareLog();
    std::error_code error;
    const std::uintmax_t size = fs::file_size(platform::systemPath(logSettings().file), error);
    start_ = error ? 0 : size;
}

std::vector<LogLine> RunLog::lines() const
{
    std::vector<LogLine> lines;
    // Only a regular file is read back: a pipe at the log's path would block.
    std::error_code error;
    if (!fs::is_regular_file(platform::systemPath(logSettings().file), error)) return lines;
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
