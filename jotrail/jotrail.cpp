// The logging stand-in: one line per put, appended to the named file.
//
// Line format: "YYYY-MM-DD HH:MM:SS.mmm [tag] message\n" in local time.
// Control bytes in tag and message are written as \xHH so that no message
// can start a line of its own. Each line goes to the file in one write, whole
// or not at all; lines that could not be written (a full disk) are counted,
// and the next line that can be written is preceded by one line saying how
// many were lost. A few files stay open between lines (the most recently
// used); one mutex keeps lines whole when several threads log at once. The
// state is never destroyed, so that logging works up to the process's end,
// from static destructors and from threads still running while main returns.
// The environment variable JOTRAIL_FILE, when set, names one file that takes
// every line.
#include "corvane/jotrail.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Log files kept open between lines; beyond it the least recently used is
// closed, so that a host logging to many paths holds few descriptors.
constexpr std::size_t kOpenLogs = 8;

#if defined(_WIN32)
using Handle = HANDLE;
const Handle kNoHandle = INVALID_HANDLE_VALUE;
#else
using Handle = int;
const Handle kNoHandle = -1;
#endif

struct OpenLog {
    std::string path;  // absolute
    Handle handle = kNoHandle;
    std::uint64_t lastUse = 0;
};

// What became of the lines of a path that could not be written whole.
struct Trouble {
    std::uint64_t lost = 0;   // lines not written
    bool cutOff = false;      // the file ends inside a line
};

struct LogState {
    std::mutex mutex;
    std::vector<OpenLog> open;            // at most kOpenLogs
    std::map<std::string, Trouble> trouble;  // paths with lost lines only
    std::uint64_t uses = 0;
};

// Made on first use and never destroyed (see the top of the file).
LogState& logState()
{
    static LogState* const state = new LogState;
    return *state;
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

#if defined(_WIN32)

// Opens the log for appending; only a file on disk is taken.
Handle openAppend(const std::string& path)
{
    const HANDLE handle = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return kNoHandle;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return kNoHandle;
    }
    return handle;
}

void closeLog(Handle handle) { ::CloseHandle(handle); }

bool stillAtPath(Handle, const std::string&)
{
    return true;  // an open file cannot be removed or replaced on Windows
}

// Appends text in one call; how many bytes reached the file.
std::size_t appendText(Handle handle, const std::string& text)
{
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return 0;
    return written;
}

// Takes back the last bytes of a line cut short; true when the file again
// ends at a line's end.
bool takeBack(Handle handle, std::size_t bytes)
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle, &size) || size.QuadPart < static_cast<LONGLONG>(bytes)) return false;
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = size.QuadPart - static_cast<LONGLONG>(bytes);
    return ::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

#else

// Opens the log for appending without waiting (a pipe at the path would
// block) and takes only a regular file.
Handle openAppend(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return kNoHandle;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return kNoHandle;
    }
    return fd;
}

void closeLog(Handle handle) { ::close(handle); }

// True when the open file is still the file at path; a log file that was
// removed or replaced is reopened so that its lines are not lost.
bool stillAtPath(Handle handle, const std::string& path)
{
    struct stat atPath {};
    struct stat open {};
    if (::stat(path.c_str(), &atPath) != 0 || ::fstat(handle, &open) != 0) return false;
    return atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino;
}

std::size_t appendText(Handle handle, const std::string& text)
{
    ssize_t written = -1;
    do {
        written = ::write(handle, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    return written < 0 ? 0 : static_cast<std::size_t>(written);
}

bool takeBack(Handle handle, std::size_t bytes)
{
    struct stat status {};
    if (::fstat(handle, &status) != 0 || status.st_size < static_cast<off_t>(bytes)) return false;
    return ::ftruncate(handle, status.st_size - static_cast<off_t>(bytes)) == 0;
}

#endif

// Log paths are text in the system's ANSI code page on Windows, as the narrow
// file calls read them; MinGW's std::filesystem would read them as Latin-1
// (and fail on a working folder outside it), so they do not go through it
// there.
#if defined(_WIN32)
std::string absolutePath(const std::string& name)
{
    char buffer[MAX_PATH];
    const DWORD length = ::GetFullPathNameA(name.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0) return {};
    if (length < sizeof buffer) return std::string(buffer, length);
    std::string full(length, '\0');
    const DWORD written = ::GetFullPathNameA(name.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return {};
    full.resize(written);
    return full;
}

fs::path systemPath(const std::string& path)
{
    const int size = static_cast<int>(std::min<std::size_t>(path.size(), INT_MAX));
    const int wideSize = ::MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
    if (wideSize <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), wideSize);
    return fs::path(wide);
}
#else
std::string absolutePath(const std::string& name)
{
    std::error_code error;
    const std::string path = fs::absolute(fs::path(name), error).string();
    return error ? std::string() : path;
}

fs::path systemPath(const std::string& path)
{
    return fs::path(path);
}
#endif

// The open log of path, opened (and its folder made) when needed; the least
// recently used log is closed to make room.
OpenLog* findLog(LogState& state, const std::string& path)
{
    OpenLog* log = nullptr;
    for (OpenLog& candidate : state.open) {
        if (candidate.path == path) log = &candidate;
    }
    if (log != nullptr && !stillAtPath(log->handle, path)) {
        closeLog(log->handle);
        log->handle = kNoHandle;
    }
    if (log == nullptr || log->handle == kNoHandle) {
        Handle handle = openAppend(path);
        if (handle == kNoHandle) {
            std::error_code error;
            const fs::path parent = systemPath(path).parent_path();
            if (!parent.empty() && !fs::exists(parent, error) && fs::create_directories(parent, error)) {
                handle = openAppend(path);
            }
        }
        if (handle == kNoHandle) return nullptr;
        if (log == nullptr) {
            if (state.open.size() >= kOpenLogs) {
                auto oldest = state.open.begin();
                for (auto it = state.open.begin(); it != state.open.end(); ++it) {
                    if (it->lastUse < oldest->lastUse) oldest = it;
                }
                closeLog(oldest->handle);
                state.open.erase(oldest);
            }
            state.open.push_back({path, kNoHandle, 0});
            log = &state.open.back();
        }
        log->handle = handle;
    }
    log->lastUse = ++state.uses;
    return log;
}

}  // namespace

void Jotrail::put(const std::string& file, const std::string& tag, const std::string& message)
{
    try {
        const std::string stamp = timeStamp();
        std::string line = stamp;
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
        const std::string path = absolutePath(redirect && *redirect ? redirect : file);
        if (path.empty()) return;

        LogState& state = logState();
        const std::lock_guard<std::mutex> lock(state.mutex);
        const auto trouble = state.trouble.find(path);
        OpenLog* log = findLog(state, path);
        if (log == nullptr) {
            ++state.trouble[path].lost;
            return;
        }

        // After lost lines: a line end if the file ends inside a line, and
        // the count, in the same write as the line itself.
        std::string text;
        if (trouble != state.trouble.end()) {
            if (trouble->second.cutOff) text += '\n';
            if (trouble->second.lost > 0) {
                text += stamp + " [Jotrail] " + std::to_string(trouble->second.lost) + " lines lost\n";
            }
            text += line;
        }
        const std::string& out = text.empty() ? line : text;
        const std::size_t written = appendText(log->handle, out);
        if (written == out.size()) {
            if (trouble != state.trouble.end()) state.trouble.erase(trouble);
            return;
        }
        Trouble& now = state.trouble[path];
        ++now.lost;
        // A line cut short (the disk filled in its middle) is taken back; if
        // that fails, the next line begins with a line end.
        if (written > 0) now.cutOff = !takeBack(log->handle, written) || now.cutOff;
    } catch (...) {
        // Logging never fails its caller.
    }
}
