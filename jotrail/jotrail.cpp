// The logging stand-in: one line per put, appended to the named file.
//
// Line format: "YYYY-MM-DD HH:MM:SS.mmm [tag] message\n" in local time.
// Control bytes in tag and message are written as \xHH so that no message
// can start a line of its own. Each line goes to the file in one write (with
// the lines other threads log into the file at that moment), whole or not at
// all; lines that could not be written (a full disk) are counted, and the
// next line that can be written is preceded by one line saying how many were
// lost.
//
// Every line goes to the file that is at the path when the line is written:
// a relative path is taken against the working folder of that moment, and a
// log file that was renamed, removed or replaced since the last line gets the
// next line in a new file at the path (its folders made when missing). The
// lines of a file are written by one thread at a time; nothing else is
// shared between lines. The state is never destroyed, so that logging works
// up to the process's end, from static destructors and from threads still
// running while main returns. The environment variable JOTRAIL_FILE, when
// set, names one file that takes every line.
//
// POSIX: a few files stay open between lines (the most recently used); a
// line checks that the file at the path is still the open one (one fstatat)
// and joins the file's queue. Windows: the file is opened for each line and
// closed after it, since there a file deleted while open stays until it is
// closed and keeps its folder from being removed, and a log renamed or
// removed while open would take the next lines.
#include "corvane/jotrail.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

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
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
using Handle = HANDLE;
const Handle kNoHandle = INVALID_HANDLE_VALUE;
#else
using Handle = int;
const Handle kNoHandle = -1;
#endif

constexpr std::size_t kStampSize = 23;  // "YYYY-MM-DD HH:MM:SS.mmm"

// What became of the lines of a file that could not be written whole.
struct Trouble {
    std::uint64_t lost = 0;   // lines not written
    bool cutOff = false;      // the file ends inside a line
    bool any() const { return lost > 0 || cutOff; }
};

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

// The local time of the second, formatted once per second and thread (the C
// library's local time takes a process-wide lock).
struct SecondText {
    std::time_t second = -1;
    char text[24] = {};
    std::size_t size = 0;
};

// Appends "YYYY-MM-DD HH:MM:SS.mmm" of now; returns the milliseconds since
// the epoch.
std::int64_t appendStamp(std::string& line)
{
    using namespace std::chrono;
    const std::int64_t millis = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    thread_local SecondText cached;
    if (cached.second != seconds) {
        std::tm local{};
#if defined(_WIN32)
        localtime_s(&local, &seconds);
#else
        localtime_r(&seconds, &local);
#endif
        cached.size = std::strftime(cached.text, sizeof cached.text, "%Y-%m-%d %H:%M:%S", &local);
        cached.second = seconds;
    }
    const int part = static_cast<int>(millis % 1000);
    line.append(cached.text, cached.size);
    line += '.';
    line += static_cast<char>('0' + part / 100);
    line += static_cast<char>('0' + part / 10 % 10);
    line += static_cast<char>('0' + part % 10);
    return millis;
}

// The system calls on one open file, in their POSIX and Windows forms.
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

// Log paths are text in the system's ANSI code page on Windows, as the narrow
// file calls read them; MinGW's std::filesystem would read them as Latin-1
// (and fail on a working folder outside it), so they do not go through it
// here.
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

// Opens the log for appending without waiting (a pipe at the path would
// block) and takes only a regular file; status receives its identity.
Handle openAppend(const std::string& path, struct stat& status)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return kNoHandle;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return kNoHandle;
    }
    return fd;
}

void closeLog(Handle handle) { ::close(handle); }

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

// Makes the missing folders above a log file after it could not be opened;
// true when its folder is there now, made here or by another thread or
// process since the open failed, so that opening again may succeed.
bool makeFolders(const std::string& path)
{
    std::error_code error;
    const fs::path parent = systemPath(path).parent_path();
    if (parent.empty()) return false;
    fs::create_directories(parent, error);
    return fs::is_directory(parent, error);
}

// Writes count whole lines in one write, after what the lines lost before
// them call for, and keeps the account of the file's lines: lines that do not
// all reach the file are lost together. The caller is the only one writing
// to the file.
void writeLines(Handle handle, const std::string& lines, std::uint64_t count, Trouble& trouble)
{
    std::string text;
    if (trouble.any()) {
        // A line end if the file ends inside a line, and the count (stamped
        // as the first line), in the same write as the lines themselves.
        if (trouble.cutOff) text += '\n';
        if (trouble.lost > 0) {
            text.append(lines, 0, kStampSize);
            text += " [Jotrail] " + std::to_string(trouble.lost) + " lines lost\n";
        }
        text += lines;
    }
    const std::string& out = text.empty() ? lines : text;
    const std::size_t written = appendText(handle, out);
    if (written == out.size()) {
        trouble = Trouble{};
        return;
    }
    trouble.lost += count;
    // A write cut short (the disk filled in its middle) is taken back; if
    // that fails, the next line begins with a line end.
    if (written > 0) trouble.cutOff = !takeBack(handle, written) || trouble.cutOff;
}

#if defined(_WIN32)

// Windows: nothing is held between lines. The files' locks are spread over a
// few stripes by path; each stripe keeps the account of its paths' lost
// lines.
constexpr std::size_t kStripes = 16;

struct Stripe {
    std::mutex mutex;
    std::map<std::string, Trouble> trouble;  // by absolute path; paths with lost lines only
};

struct LogState {
    Stripe stripes[kStripes];
};

// Made on first use and never destroyed (see the top of the file).
LogState& logState()
{
    static LogState* const state = new LogState;
    return *state;
}

// Windows takes names in any case: the stripe of a path is that of its
// lower-case form.
Stripe& stripeOf(LogState& state, const std::string& path)
{
    std::string folded = path;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return state.stripes[std::hash<std::string>{}(folded) % kStripes];
}

void putLine(const std::string& name, const std::string& line, std::int64_t)
{
    const std::string path = absolutePath(name);
    if (path.empty()) return;
    Handle handle = openAppend(path);
    if (handle == kNoHandle && makeFolders(path)) handle = openAppend(path);
    Stripe& stripe = stripeOf(logState(), path);
    const std::lock_guard<std::mutex> lock(stripe.mutex);
    const auto found = stripe.trouble.find(path);
    if (handle == kNoHandle) {
        ++stripe.trouble[path].lost;
        return;
    }
    Trouble trouble = found != stripe.trouble.end() ? found->second : Trouble{};
    writeLines(handle, line, 1, trouble);
    closeLog(handle);
    if (trouble.any()) {
        stripe.trouble[path] = trouble;
    } else if (found != stripe.trouble.end()) {
        stripe.trouble.erase(found);
    }
}

#else

// POSIX: log files kept open between lines; beyond them the least recently
// used is closed, so that a host logging to many paths holds few descriptors.
// The lines of one file are written by one thread at a time: a thread adds
// its line to the file's queue and, when no thread is writing, writes every
// line queued in one write; otherwise it waits until the thread that writes
// has written its line too. So lines from many threads take one write
// between them instead of one each, and no lock is held for a write.
//
// What each piece buys, measured against plainer forms on 8 threads of a
// busy 15-core machine, each form beside this one in the same session
// (BM_LogLine: 8 threads logging into one file, 520 to 920 k lines/s with
// this form; BM_BoardThreads: classification 4.3 to 7.1 times as fast on
// 8 threads as on one):
// - the queue written by one thread at a time: a std::mutex held for each
//   line's write gives 90 to 260 k lines/s and 1.9 times; the queue under a
//   std::mutex with its waiters asleep on a condition variable at once, 90 to
//   220 k and 1.4 to 1.8 times (falling asleep and being woken takes longer
//   than writing a batch);
// - waiting by looking on before sleeping: without it 280 to 330 k lines/s
//   and 1.3 to 4.1 times;
// - the hints, which keep the table's mutex out of a line's way: without
//   them 290 to 310 k lines/s (the boards, logging less, keep their speed);
// - the spin lock of a queue: a std::mutex instead, which puts a thread that
//   finds it taken to sleep, gives 400 to 575 k lines/s.
constexpr std::size_t kOpenLogs = 8;
constexpr std::size_t kHints = 64;

void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The lock of a slot's queue. It is held for a few hundred instructions at a
// time (a line added, the queue taken for a write), so a thread that finds
// it taken spins, and yields the processor while that lasts.
class SpinLock {
public:
    void lock()
    {
        while (held_.exchange(true)) {
            for (unsigned spin = 1; held_; ++spin) {
                spinPause();
                if (spin % 256 == 0) ::sched_yield();
            }
        }
    }

    void unlock() { held_ = false; }

private:
    std::atomic<bool> held_{false};
};

struct Slot {
    SpinLock lock;
    // Changed with both the table's mutex and the slot's lock held (fd only
    // while no thread writes); read with either.
    std::string name;      // the path as given; empty: a free slot
    std::string absolute;  // where name led when the file was opened
    Handle fd = kNoHandle;
    dev_t device = 0;
    ino_t inode = 0;
    // With the slot's lock.
    std::string queued;  // whole lines for the next write
    std::uint64_t queuedLines = 0;
    std::uint64_t lastQueued = 0;  // number of the last line queued
    // Set with the lock; while writing is set only the writing thread
    // touches fd, batch and trouble. Waiting threads read writing and
    // lastWritten without the lock.
    std::atomic<bool> writing{false};
    std::atomic<std::uint64_t> lastWritten{0};  // number of the last line whose write ended
    std::string batch;                          // the lines being written
    Trouble trouble;
    std::atomic<std::int64_t> lastUse{0};  // milliseconds of the last line
    // Where threads sleep that have waited long for a write to end.
    std::mutex sleep;
    std::condition_variable written;
};

struct LogState {
    // Held to open, close or reassign a slot; lines to open files never take it.
    std::mutex table;
    Slot slots[kOpenLogs];
    // The slot that last held a name, by the name's hash: where a line looks
    // first. Checked under the slot's lock, so a stale hint costs only the
    // way through the table.
    std::atomic<unsigned char> hints[kHints] = {};
    // Lost lines of paths that have no slot, by absolute path.
    std::map<std::string, Trouble> parked;
};

// Made on first use and never destroyed (see the top of the file).
LogState& logState()
{
    static LogState* const state = new LogState;
    return *state;
}

bool holds(const Slot& slot, const std::string& name, const struct stat& atPath)
{
    return slot.fd != kNoHandle && slot.device == atPath.st_dev && slot.inode == atPath.st_ino && slot.name == name;
}

// Writes what is queued. With the slot's lock held and no thread writing;
// returns with the lock released.
void writeQueue(Slot& slot)
{
    slot.writing = true;
    slot.batch.swap(slot.queued);
    const std::uint64_t lines = slot.queuedLines;
    const std::uint64_t last = slot.lastQueued;
    slot.queuedLines = 0;
    slot.lock.unlock();
    try {
        writeLines(slot.fd, slot.batch, lines, slot.trouble);
    } catch (...) {
        slot.trouble.lost += lines;  // no memory for the count's line
    }
    slot.batch.clear();
    slot.lastWritten = last;
    slot.writing = false;
    // A thread going to sleep looks at the write's end with this mutex held:
    // either it sees it or it is woken here.
    const std::lock_guard<std::mutex> guard(slot.sleep);
    slot.written.notify_all();
}

// Waits until the line numbered mine is written or no thread is writing. A
// write takes microseconds: the thread looks on for a while, then sleeps
// (the writing thread may be waiting for a slow disk).
void awaitWrite(Slot& slot, std::uint64_t mine)
{
    const auto done = [&] { return slot.lastWritten >= mine || !slot.writing; };
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    for (unsigned spin = 1; !done(); ++spin) {
        spinPause();
        if (spin % 32 == 0 && std::chrono::steady_clock::now() > until) {
            std::unique_lock<std::mutex> guard(slot.sleep);
            slot.written.wait(guard, done);
            return;
        }
    }
}

// Adds the line to the slot's queue and returns once it is written, by this
// thread or by the one writing. With the slot's lock held; returns with it
// released.
void putQueued(Slot& slot, const std::string& line, std::int64_t now)
{
    slot.lastUse = now;
    try {
        slot.queued += line;
    } catch (...) {
        slot.lock.unlock();
        throw;
    }
    ++slot.queuedLines;
    const std::uint64_t mine = ++slot.lastQueued;
    while (slot.lastWritten < mine) {
        if (!slot.writing) {
            writeQueue(slot);  // the queue holds the line
            return;
        }
        slot.lock.unlock();
        awaitWrite(slot, mine);
        if (slot.lastWritten >= mine) return;
        slot.lock.lock();
    }
    slot.lock.unlock();
}

// Closes the slot's file once its queued lines are written; its account of
// lost lines stays with its path. With the table's mutex and the slot's lock
// held; returns with both held.
void release(LogState& state, Slot& slot)
{
    if (slot.fd == kNoHandle) return;
    slot.name.clear();  // lines that come now wait for the table
    while (slot.writing || slot.queuedLines > 0) {
        if (!slot.writing) {
            writeQueue(slot);
        } else {
            slot.lock.unlock();
            awaitWrite(slot, UINT64_MAX);
        }
        slot.lock.lock();
    }
    if (slot.trouble.any()) state.parked[slot.absolute] = slot.trouble;
    closeLog(slot.fd);
    slot.fd = kNoHandle;
    slot.absolute.clear();
    slot.trouble = Trouble{};
}

// The way through the table: finds or opens the file at name, in the slot
// that held it or in a free or the least recently used slot, and writes. The
// table's mutex is let go once the line's slot is locked, before the line
// waits for its write.
void putThroughTable(LogState& state, const std::string& name, std::size_t hash, bool found,
                     const struct stat& atPath, const std::string& line, std::int64_t now)
{
    std::unique_lock<std::mutex> table(state.table);
    Slot* slot = nullptr;
    for (Slot& candidate : state.slots) {
        if (candidate.fd != kNoHandle && candidate.name == name) slot = &candidate;
    }
    if (slot == nullptr || !found || !holds(*slot, name, atPath)) {
        if (slot == nullptr) {
            slot = &state.slots[0];
            for (Slot& candidate : state.slots) {
                if (candidate.fd == kNoHandle) {
                    slot = &candidate;
                    break;
                }
                if (candidate.lastUse < slot->lastUse) slot = &candidate;
            }
        }
        std::string given = name;
        std::string absolute = absolutePath(name);
        {
            const std::lock_guard<SpinLock> lock(slot->lock);
            release(state, *slot);
        }
        struct stat status {};
        Handle fd = openAppend(name, status);
        if (fd == kNoHandle && makeFolders(name)) fd = openAppend(name, status);
        if (fd == kNoHandle) {
            ++state.parked[absolute].lost;
            return;
        }
        // Nothing below throws, so the file cannot be left open outside a slot.
        slot->lock.lock();
        slot->name.swap(given);
        slot->absolute.swap(absolute);
        slot->fd = fd;
        slot->device = status.st_dev;
        slot->inode = status.st_ino;
        const auto parked = state.parked.find(slot->absolute);
        if (parked != state.parked.end()) {
            slot->trouble = parked->second;
            state.parked.erase(parked);
        }
    } else {
        slot->lock.lock();
    }
    state.hints[hash % kHints] = static_cast<unsigned char>(slot - state.slots);
    table.unlock();
    putQueued(*slot, line, now);
}

void putLine(const std::string& name, const std::string& line, std::int64_t now)
{
    if (name.empty()) return;
    LogState& state = logState();
    // The file now at the path, against the working folder of this moment.
    struct stat atPath {};
    const bool found = ::fstatat(AT_FDCWD, name.c_str(), &atPath, 0) == 0;
    const std::size_t hash = std::hash<std::string>{}(name);
    if (found) {
        Slot& slot = state.slots[state.hints[hash % kHints]];
        slot.lock.lock();
        if (holds(slot, name, atPath)) {
            putQueued(slot, line, now);
            return;
        }
        slot.lock.unlock();
    }
    putThroughTable(state, name, hash, found, atPath, line, now);
}

#endif

}  // namespace

void Jotrail::put(const std::string& file, const std::string& tag, const std::string& message)
{
    try {
        std::string line;
        line.reserve(kStampSize + tag.size() + message.size() + 5);
        const std::int64_t now = appendStamp(line);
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
        if (redirect != nullptr && *redirect != '\0') {
            putLine(redirect, line, now);
        } else {
            putLine(file, line, now);
        }
    } catch (...) {
        // Logging never fails its caller.
    }
}
