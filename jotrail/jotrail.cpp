// The logging stand-in: one line per put, appended to the named file.
//
// Line format: "YYYY-MM-DD HH:MM:SS.mmm [tag] message\n" in local time.
// Control bytes in tag and message are written as \xHH so that no message
// can start a line of its own. Files stay open between lines; one mutex
// keeps lines whole when several threads log at once. The environment
// variable JOTRAIL_FILE, when set, names one file that takes every line.
#include "corvane/jotrail.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

struct OpenLog {
    std::FILE* file = nullptr;
};

struct LogFiles {
    std::mutex mutex;
    std::map<std::string, OpenLog> open;  // by absolute path

    ~LogFiles()
    {
        for (auto& entry : open) {
            if (entry.second.file) std::fclose(entry.second.file);
        }
    }
};

LogFiles& logFiles()
{
    static LogFiles files;
    return files;
}

void appendEscaped(std::string& line, const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            line += "\\x";
            line += kHex[byte >> 4];
            line += kHex[byte & 0x0F];
        } else {
            line += c;
        }
    }
}

std::string timeStamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
    return text;
}

// True when the open stream still writes to the file at path; a log file
// that was removed or replaced is reopened so that its lines are not lost.
bool stillAtPath(std::FILE* file, const std::string& path)
{
#if defined(_WIN32)
    (void)file;
    (void)path;
    return true;  // an open file cannot be removed or replaced on Windows
#else
    struct stat atPath {};
    struct stat open {};
    if (::stat(path.c_str(), &atPath) != 0 || ::fstat(fileno(file), &open) != 0) return false;
    return atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino;
#endif
}

std::FILE* openLog(const std::string& path)
{
    std::error_code error;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, error);
    return std::fopen(path.c_str(), "ab");
}

}  // namespace

void Jotrail::put(const std::string& file, const std::string& tag, const std::string& message)
{
    try {
        std::string line = timeStamp();
        line.reserve(line.size() + tag.size() + message.size() + 5);
        line += " [";
        appendEscaped(line, tag);
        line += "] ";
        appendEscaped(line, message);
        line += '\n';

        // JOTRAIL_FILE, when set, takes every line instead of the named file.
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)  // getenv: read once per line, nothing set concurrently
#endif
        const char* redirect = std::getenv("JOTRAIL_FILE");
        std::error_code error;
        const std::string path = fs::absolute(fs::path(redirect && *redirect ? redirect : file), error).string();
        if (error) return;

        LogFiles& files = logFiles();
        const std::lock_guard<std::mutex> lock(files.mutex);
        OpenLog& log = files.open[path];
        if (log.file && !stillAtPath(log.file, path)) {
            std::fclose(log.file);
            log.file = nullptr;
        }
        if (!log.file) log.file = openLog(path);
        if (!log.file) return;
        std::fwrite(line.data(), 1, line.size(), log.file);
        std::fflush(log.file);
    } catch (...) {
        // Logging never fails its caller.
    }
}
