// The platform layer on Windows: every system call of the library and the
// tool there. Paths go to the system as they are, through the narrow (ANSI
// code page) calls the host's own file calls use; std::filesystem gets them
// converted from that code page, so that both name the same files.
#include "platform/file_system.h"
#include "platform/process.h"

#include "native.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace corvane::platform {

namespace fs = std::filesystem;

const char* const native::kSeparators = "\\/";

namespace {

// A Windows error in errno's terms where it has one, so that the tool gives
// the same reason on every system; the system's own text otherwise.
std::error_code errorOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_WRITE_PROTECT:
        return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    case ERROR_FILENAME_EXCED_RANGE:
        return std::make_error_code(std::errc::filename_too_long);
    case ERROR_DIRECTORY:
        return std::make_error_code(std::errc::not_a_directory);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return std::make_error_code(std::errc::not_enough_memory);
    default:
        return {static_cast<int>(error), std::system_category()};
    }
}

}  // namespace

std::error_code native::lastError() { return errorOf(::GetLastError()); }

std::string native::systemText(const fs::path& path)
{
    const std::wstring& wide = path.native();
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return path.string();
    const int size = static_cast<int>(wide.size());
    const int narrowSize = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (narrowSize <= 0) return {};
    std::string narrow(static_cast<std::size_t>(narrowSize), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, narrow.data(), narrowSize, nullptr, nullptr);
    return narrow;
}

std::string nativePath(const std::string& path) { return path; }

fs::path systemPath(const std::string& path)
{
    // MinGW's std::filesystem would read the bytes as Latin-1 instead.
    if (path.empty() || path.size() > static_cast<std::size_t>(INT_MAX)) return fs::path(path);
    const int size = static_cast<int>(path.size());
    const int wideSize = MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
    if (wideSize <= 0) return fs::path(path);
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), wideSize);
    return fs::path(wide);
}

std::string genericPath(const std::string& native)
{
    std::string shown;
    bool inSeparator = false;
    for (const char c : native) {
        const bool separator = c == '\\' || c == '/';
        if (separator && inSeparator) continue;
        shown += separator ? '/' : c;
        inSeparator = separator;
    }
    return shown;
}

std::string textModeBytes(std::string text)
{
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// Through the system's code page 936 (GBK): of its codes the ASCII bytes and
// the two-byte codes with both bytes from 0xA1 are gb2312's. Text that is not
// UTF-8 gives no path.
std::string native::gb2312Bytes(const std::string& text)
{
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int size = static_cast<int>(text.size());
    const int wideSize = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wideSize <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wideSize);

    std::string converted;
    for (const wchar_t c : wide) {
        char bytes[4];
        BOOL missing = FALSE;
        const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &c, 1, bytes, sizeof bytes, nullptr, &missing);
        const auto byte0 = static_cast<unsigned char>(bytes[0]);
        const auto byte1 = static_cast<unsigned char>(bytes[1]);
        if (missing || !((n == 1 && byte0 < 0x80) || (n == 2 && byte0 >= 0xA1 && byte1 >= 0xA1))) continue;
        converted.append(bytes, static_cast<std::size_t>(n));
    }
    return converted;
}

namespace {

void closeHandle(std::intptr_t& handle)
{
    if (handle == -1) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = -1;
}

std::string pathIn(const OpenFolder& parent, const std::string& name) { return parent.native() + "\\" + name; }

// Removes what is at path, never following a reparse point: a link or a
// junction goes itself. Windows refuses to delete a read-only file, so the
// attribute goes first.
bool removeAt(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!link && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ::DeleteFileW(path.c_str()) != 0;
    if (!link) {
        WIN32_FIND_DATAW entry;
        const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..") removeAt(path + L"\\" + name);
            } while (::FindNextFileW(search, &entry));
            ::FindClose(search);
        }
    }
    return ::RemoveDirectoryW(path.c_str()) != 0;
}

// The folder at path itself (a link or junction not followed), with its
// identity: the volume and the file index.
bool folderIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info)
{
    return ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

HANDLE openEntry(const std::string& path, DWORD share)
{
    return ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool moveEntry(const std::string& from, const std::string& to)
{
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

bool appendPending(PendingFile& file, const void* data, std::size_t size)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handle, at, chunk, &written, nullptr)) return discardAfterFailure(file);
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return discardAfterFailure(file);
        }
        at += written;
        size -= written;
    }
    return true;
}

bool writePending(const std::string& path, const void* data, std::size_t size, bool keepOpen, PendingFile& file)
{
    file.path = nativePath(path);
    file.error.clear();
    if (!file.direct) {
        // A folder (or a link to one) at the final name is in the way: the
        // rename could not replace it.
        const DWORD attributes = ::GetFileAttributesA(file.path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            file.error = std::make_error_code(std::errc::is_a_directory);
            return false;
        }
    }
    const std::string temporary = file.direct ? file.path : native::pendingName(file.path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        handle = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A temporary of an interrupted write: removed and made anew.
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) ::DeleteFileA(temporary.c_str());
    }
    if (handle == INVALID_HANDLE_VALUE) return failed(file);
    file.temporary = temporary;
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    if (!appendPending(file, data, size)) return false;
    if (!keepOpen) closeHandle(file.handle);
    return true;
}

// Durability. FlushFileBuffers writes a file's data and metadata and flushes
// the drive's cache (Windows has no data-only sync). Names are written
// through as they change: every rename is a MoveFileEx with
// MOVEFILE_WRITE_THROUGH, which returns once the move is on the disk, and
// NTFS journals the creation of files and folders; there is no handle to
// sync a folder's entries with, so syncFolder has nothing left to do.
// Nothing starts a file's writeback early.
void startSync(const PendingFile&) {}

bool syncPending(PendingFile& file)
{
    const bool synced = file.handle == -1 || ::FlushFileBuffers(reinterpret_cast<HANDLE>(file.handle));
    if (!synced) failed(file);
    closeHandle(file.handle);
    return synced;
}

bool replaceWithPending(PendingFile& file)
{
    closeHandle(file.handle);
    if (file.direct ||
        ::MoveFileExA(file.temporary.c_str(), file.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        file.temporary.clear();
        return true;
    }
    return discardAfterFailure(file);
}

void discardPending(PendingFile& file)
{
    closeHandle(file.handle);
    if (!file.temporary.empty()) ::DeleteFileA(file.temporary.c_str());
    file.temporary.clear();
}

void abandonPending(PendingFile& file)
{
    closeHandle(file.handle);
    file.temporary.clear();
}

std::vector<std::string> removeLeftovers(const OpenFolder& folder)
{
    std::vector<std::string> left;
    if (!folder.isOpen()) return left;
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    const HANDLE search = ::FindFirstFileA((folder.native() + "\\.*" + kPendingEnding).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return left;
    do {
        if (native::isLeftoverName(entry.cFileName)) names.emplace_back(entry.cFileName);
    } while (::FindNextFileA(search, &entry));
    ::FindClose(search);
    for (const std::string& name : names) {
        if (!removeEntry(folder, name)) left.push_back(name);
    }
    return left;
}

bool syncFolder(const std::string&)
{
    return true;  // see Durability above
}

OpenFolder::OpenFolder(const std::string& path) : native_(nativePath(path))
{
    const HANDLE handle = ::CreateFileA(native_.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = native::lastError();
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        handle_ = reinterpret_cast<std::intptr_t>(handle);
    } else {
        error_ = std::make_error_code(std::errc::not_a_directory);
        ::CloseHandle(handle);
    }
}

OpenFolder::OpenFolder(const OpenFolder& parent, const std::string& name) : native_(pathIn(parent, name))
{
    if (!parent.isOpen() || name.empty()) {
        error_ = parent.isOpen() ? std::make_error_code(std::errc::invalid_argument) : parent.error();
        return;
    }
    if (!::CreateDirectoryA(native_.c_str(), nullptr)) {
        error_ = native::lastError();
        return;
    }
    // Opened without FILE_SHARE_DELETE: while it is open nobody can rename or
    // remove the folder, so no junction can take its name.
    const HANDLE handle = openEntry(native_, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = native::lastError();
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (folderIdentity(handle, info)) {
        handle_ = reinterpret_cast<std::intptr_t>(handle);
    } else {
        error_ = std::make_error_code(std::errc::not_a_directory);
        ::CloseHandle(handle);
    }
}

bool OpenFolder::sync() const
{
    return true;  // as syncFolder
}

void OpenFolder::close() { closeHandle(handle_); }

Entry entryAt(const OpenFolder& parent, const std::string& name)
{
    if (!parent.isOpen()) return Entry::Absent;
    const DWORD attributes = ::GetFileAttributesA(pathIn(parent, name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Entry::Absent;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Entry::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Entry::Folder : Entry::Other;
}

bool removeEntry(const OpenFolder& parent, const std::string& name)
{
    return parent.isOpen() && removeAt(systemPath(pathIn(parent, name)).wstring());
}

// Windows cannot exchange two folders: the old one is moved aside, then the
// new one in. A folder that a program holds a file of open cannot be moved.
Placement placeFolder(const OpenFolder& parent, const std::string& built, OpenFolder& folder, const std::string& name,
                      std::string& leftover, bool)
{
    leftover = built;
    BY_HANDLE_FILE_INFORMATION own;
    if (!folder.isOpen() || !folderIdentity(reinterpret_cast<HANDLE>(folder.handle()), own)) return Placement::Failed;
    // Its handle keeps this process from moving it too.
    folder.close();
    const std::string from = pathIn(parent, built);
    const std::string to = pathIn(parent, name);
    std::string aside;
    if (entryAt(parent, name) != Entry::Absent) {
        aside = pendingFolderName(parent, name);
        if (aside.empty() || !moveEntry(to, pathIn(parent, aside))) return Placement::Failed;
    }
    if (!moveEntry(from, to)) {
        if (!aside.empty()) moveEntry(pathIn(parent, aside), to);
        return Placement::Failed;
    }
    const HANDLE placed = openEntry(to, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    BY_HANDLE_FILE_INFORMATION now;
    const bool same = placed != INVALID_HANDLE_VALUE && folderIdentity(placed, now) &&
                      now.dwVolumeSerialNumber == own.dwVolumeSerialNumber &&
                      now.nFileIndexHigh == own.nFileIndexHigh && now.nFileIndexLow == own.nFileIndexLow;
    if (placed != INVALID_HANDLE_VALUE) ::CloseHandle(placed);
    if (same) {
        leftover = aside;
        return Placement::Placed;
    }
    moveEntry(to, from);
    if (!aside.empty()) moveEntry(pathIn(parent, aside), to);
    return Placement::Changed;
}

namespace {

// The name of the mutex of a folder: a hash of its full path in upper case
// with single separators, so that every spelling of the folder meets the
// same mutex.
std::string mutexName(const std::string& path, const char* scope)
{
    char full[MAX_PATH * 4];
    const DWORD length = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    const std::string text = length > 0 && length < sizeof full ? std::string(full, length) : path;
    std::uint64_t hash = 1469598103934665603ull;
    bool inSeparator = false;
    for (const char c : text) {
        const bool separator = c == '/' || c == '\\';
        if (separator && inSeparator) continue;
        inSeparator = separator;
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : separator ? '\\' : c;
        hash = (hash ^ static_cast<unsigned char>(upper)) * 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "%s\\corvane-learn-%016llx", scope, static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

bool FolderLock::lock(const OpenFolder& folder)
{
    unlock();
    if (!folder.isOpen()) return false;
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, mutexName(folder.native(), "Global").c_str());
    if (mutex == nullptr) mutex = ::CreateMutexA(nullptr, FALSE, mutexName(folder.native(), "Local").c_str());
    if (mutex == nullptr) return false;
    const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
    // An abandoned mutex (its holder died) is taken over: the next write
    // cleans up what the dead one left.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    return true;
}

void FolderLock::unlock()
{
    if (handle_ == -1) return;
    ::ReleaseMutex(reinterpret_cast<HANDLE>(handle_));
    closeHandle(handle_);
}

void setBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void setEnvironment(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }

std::string environment(const std::string& name)
{
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)  // getenv: the tool reads it once, before anything sets it
#endif
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
}

std::string makeTemporaryFolder()
{
    char base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH) return {};
    // A name nobody else holds: CreateDirectory fails when it is taken.
    const std::string stem = std::string(base, length) + "corvane-" + std::to_string(::GetCurrentProcessId()) + "-";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string path = stem + std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt);
        if (::CreateDirectoryA(path.c_str(), nullptr)) return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

}  // namespace corvane::platform
