#include "platform/file_system.h"

#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>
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
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvane::platform {

namespace fs = std::filesystem;

const char* const kPendingEnding = ".corvane-tmp";

namespace {

#if defined(_WIN32)
// A path of std::filesystem as text in the system's ANSI code page (see
// systemPath).
std::string systemText(const fs::path& path)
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
#else
std::string systemText(const fs::path& path)
{
    return path.string();
}
#endif

}  // namespace

std::string nativePath(const std::string& path)
{
#if defined(_WIN32)
    return path;
#else
    std::string native;
    native.reserve(path.size());
    bool inSeparator = false;
    for (const char c : path) {
        const bool separator = c == '\\' || c == '/';
        if (separator && inSeparator) continue;
        native += separator ? '/' : c;
        inSeparator = separator;
    }
    return native;
#endif
}

fs::path systemPath(const std::string& path)
{
#if defined(_WIN32)
    // MinGW's std::filesystem would read the bytes as Latin-1 instead.
    if (path.empty() || path.size() > static_cast<std::size_t>(INT_MAX)) return fs::path(path);
    const int size = static_cast<int>(path.size());
    const int wideSize = MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
    if (wideSize <= 0) return fs::path(path);
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), wideSize);
    return fs::path(wide);
#else
    return fs::path(nativePath(path));
#endif
}

bool createFolders(const std::string& path, std::vector<std::string>* made)
{
    std::error_code error;
    const fs::path folder = systemPath(path);
    if (made != nullptr) {
        std::vector<std::string> missing;
        for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
            missing.push_back(systemText(at));
            if (at == at.parent_path()) break;
        }
        made->assign(missing.rbegin(), missing.rend());
    }
    fs::create_directories(folder, error);
    return fs::is_directory(folder, error);
}

std::string textModeBytes(std::string text)
{
#if defined(_WIN32)
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
#else
    return text;
#endif
}

bool encodeImage(const char* ending, const cv::Mat& image, std::vector<std::uint8_t>& bytes)
{
    try {
        return cv::imencode(ending, image, bytes);
    } catch (const cv::Exception&) {
        // A matrix that the encoder cannot take (for example two channels).
        return false;
    }
}

// The PNG of a single-column histogram as libpng writes it for OpenCV's
// default parameters: 8-bit grey, no filter on any row, one IDAT chunk
// compressed at level 1 with the run-length strategy, and the window size
// in the zlib header lowered to fit the image data as libpng lowers it.
struct PngEncoder::Stream {
    z_stream zlib{};
    bool ready = false;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> compressed;
};

namespace {

// Images up to this many bytes of filtered rows get the one-stream path;
// libpng writes the zlib stream of such an image in one IDAT chunk.
constexpr std::size_t kDirectPngBytes = 8192;

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size)
{
    appendBigEndian(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

// libpng's lowering of the window size in the zlib header of a small image.
void lowerWindowSize(std::uint8_t* header, std::size_t dataSize)
{
    unsigned cmf = header[0];
    if (dataSize > 16384 || (cmf & 0x0f) != 8 || (cmf & 0xf0) > 0x70) return;
    unsigned cinfo = cmf >> 4;
    unsigned halfWindow = 1u << (cinfo + 7);
    if (dataSize > halfWindow) return;
    do {
        halfWindow >>= 1;
        --cinfo;
    } while (cinfo > 0 && dataSize <= halfWindow);
    cmf = (cmf & 0x0f) | (cinfo << 4);
    header[0] = static_cast<std::uint8_t>(cmf);
    unsigned flg = header[1] & 0xe0u;
    flg += 0x1f - ((cmf << 8) + flg) % 0x1f;
    header[1] = static_cast<std::uint8_t>(flg);
}

}  // namespace

PngEncoder::PngEncoder() : stream_(new Stream) {}

PngEncoder::~PngEncoder()
{
    if (stream_->ready) deflateEnd(&stream_->zlib);
    delete stream_;
}

bool PngEncoder::encode(const cv::Mat& image, std::vector<std::uint8_t>& bytes)
{
    const bool direct = !image.empty() && image.dims == 2 && image.cols == 1 && image.channels() == 1 &&
                        (image.depth() == CV_8U || image.depth() == CV_32F) &&
                        static_cast<std::size_t>(image.rows) * 2 <= kDirectPngBytes;
    if (!direct) return encodeImage(".png", image, bytes);

    // A float matrix is stored as OpenCV stores it: converted to 8 bits.
    cv::Mat pixels = image;
    if (image.depth() != CV_8U) image.convertTo(pixels, CV_8U);
    Stream& s = *stream_;
    s.rows.resize(static_cast<std::size_t>(pixels.rows) * 2);
    for (int y = 0; y < pixels.rows; ++y) {
        s.rows[2 * static_cast<std::size_t>(y)] = 0;  // filter: none
        s.rows[2 * static_cast<std::size_t>(y) + 1] = pixels.at<std::uint8_t>(y, 0);
    }
    if (!s.ready) {
        if (deflateInit2(&s.zlib, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return encodeImage(".png", image, bytes);
        s.ready = true;
    } else if (deflateReset(&s.zlib) != Z_OK) {
        return encodeImage(".png", image, bytes);
    }
    s.compressed.resize(deflateBound(&s.zlib, static_cast<uLong>(s.rows.size())));
    s.zlib.next_in = s.rows.data();
    s.zlib.avail_in = static_cast<uInt>(s.rows.size());
    s.zlib.next_out = s.compressed.data();
    s.zlib.avail_out = static_cast<uInt>(s.compressed.size());
    if (deflate(&s.zlib, Z_FINISH) != Z_STREAM_END || s.zlib.total_out > kDirectPngBytes) {
        return encodeImage(".png", image, bytes);
    }
    const std::size_t compressedSize = s.zlib.total_out;
    lowerWindowSize(s.compressed.data(), s.rows.size());

    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    bytes.assign(kSignature, kSignature + sizeof kSignature);
    std::vector<std::uint8_t> header;
    appendBigEndian(header, 1);
    appendBigEndian(header, static_cast<std::uint32_t>(pixels.rows));
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, deflate, no filter set, no interlace
    appendChunk(bytes, "IHDR", header.data(), header.size());
    appendChunk(bytes, "IDAT", s.compressed.data(), compressedSize);
    appendChunk(bytes, "IEND", nullptr, 0);
    return true;
}

namespace {

// The temporary's name beside the final name: "." + name + kPendingEnding.
std::string pendingName(const std::string& native)
{
#if defined(_WIN32)
    const std::size_t slash = native.find_last_of("\\/");
#else
    const std::size_t slash = native.find_last_of('/');
#endif
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string temporary;
    temporary.reserve(native.size() + 16);
    temporary.append(native, 0, start).append(1, '.').append(native, start, std::string::npos).append(kPendingEnding);
    return temporary;
}

bool isLeftoverName(const char* name)
{
    const std::string text(name);
    const std::string ending(kPendingEnding);
    return (text.rfind(".ccd", 0) == 0 || text.rfind(".data1", 0) == 0) && text.size() > ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// How many names pendingFolderName tries: each taken one is a leftover that
// every write reports.
constexpr int kPendingFolderNames = 100;

void closeHandle(std::intptr_t& handle)
{
    if (handle == -1) return;
#if defined(_WIN32)
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
    ::close(static_cast<int>(handle));
#endif
    handle = -1;
}

}  // namespace

#if defined(_WIN32)

namespace {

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

bool writePending(const std::string& path, const void* data, std::size_t size, bool keepOpen, PendingFile& file)
{
    file.path = nativePath(path);
    if (!file.direct) {
        // A folder (or a link to one) at the final name is in the way: the
        // rename could not replace it.
        const DWORD attributes = ::GetFileAttributesA(file.path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    }
    const std::string temporary = file.direct ? file.path : pendingName(file.path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        handle = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A temporary of an interrupted write: removed and made anew.
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) ::DeleteFileA(temporary.c_str());
    }
    if (handle == INVALID_HANDLE_VALUE) return false;
    file.temporary = temporary;
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handle, at, chunk, &written, nullptr) || written == 0) {
            discardPending(file);
            return false;
        }
        at += written;
        size -= written;
    }
    if (!keepOpen) closeHandle(file.handle);
    return true;
}

void startSync(const PendingFile&) {}

bool syncPending(PendingFile& file)
{
    const bool synced = file.handle == -1 || ::FlushFileBuffers(reinterpret_cast<HANDLE>(file.handle));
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
    discardPending(file);
    return false;
}

void discardPending(PendingFile& file)
{
    closeHandle(file.handle);
    if (!file.temporary.empty()) ::DeleteFileA(file.temporary.c_str());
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
        if (isLeftoverName(entry.cFileName)) names.emplace_back(entry.cFileName);
    } while (::FindNextFileA(search, &entry));
    ::FindClose(search);
    for (const std::string& name : names) {
        if (!removeEntry(folder, name)) left.push_back(name);
    }
    return left;
}

bool syncFolder(const std::string&)
{
    return true;  // renames are written through (MOVEFILE_WRITE_THROUGH)
}

OpenFolder::OpenFolder(const std::string& path) : native_(nativePath(path))
{
    const HANDLE handle = ::CreateFileA(native_.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        handle_ = reinterpret_cast<std::intptr_t>(handle);
    } else {
        ::CloseHandle(handle);
    }
}

OpenFolder::OpenFolder(const OpenFolder& parent, const std::string& name) : native_(pathIn(parent, name))
{
    if (!parent.isOpen() || name.empty() || !::CreateDirectoryA(native_.c_str(), nullptr)) return;
    // Opened without FILE_SHARE_DELETE: while it is open nobody can rename or
    // remove the folder, so no junction can take its name.
    const HANDLE handle = openEntry(native_, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (folderIdentity(handle, info)) {
        handle_ = reinterpret_cast<std::intptr_t>(handle);
    } else {
        ::CloseHandle(handle);
    }
}

bool OpenFolder::sync() const
{
    return true;  // as syncFolder
}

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

#else

namespace {

int atFolder(const PendingFile& file)
{
    return file.folder == -1 ? AT_FDCWD : static_cast<int>(file.folder);
}

// The final name as the calls take it: the whole native path, or its last
// component in the open folder.
std::string finalName(const std::string& path, std::intptr_t folder)
{
    if (folder == -1) return nativePath(path);
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool writePending(const std::string& path, const void* data, std::size_t size, bool keepOpen, PendingFile& file)
{
    file.path = finalName(path, file.folder);
    const int at = atFolder(file);
    // Only a file or a link is replaced: a device or a pipe at the name is in
    // the way, as a folder is.
    struct stat status {};
    if (!file.direct && ::fstatat(at, file.path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        return false;
    }
    const std::string temporary = file.direct ? file.path : pendingName(file.path);
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // A temporary of an interrupted write (or a link in its place):
        // removed and made anew.
        if (fd < 0 && errno == EEXIST) ::unlinkat(at, temporary.c_str(), 0);
    }
    if (fd < 0) return false;
    file.temporary = temporary;
    file.handle = fd;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            discardPending(file);
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    if (!keepOpen) {
        file.handle = -1;
        if (::close(fd) != 0) {
            discardPending(file);
            return false;
        }
    }
    return true;
}

void startSync(const PendingFile& file)
{
#if defined(__linux__)
    if (file.handle != -1) ::sync_file_range(static_cast<int>(file.handle), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

bool syncPending(PendingFile& file)
{
    if (file.handle == -1) return true;
    const int fd = static_cast<int>(file.handle);
    file.handle = -1;
    const bool synced = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

bool replaceWithPending(PendingFile& file)
{
    closeHandle(file.handle);
    const int at = atFolder(file);
    if (file.direct || ::renameat(at, file.temporary.c_str(), at, file.path.c_str()) == 0) {
        file.temporary.clear();
        return true;
    }
    discardPending(file);
    return false;
}

void discardPending(PendingFile& file)
{
    closeHandle(file.handle);
    if (!file.temporary.empty()) ::unlinkat(atFolder(file), file.temporary.c_str(), 0);
    file.temporary.clear();
}

namespace {

bool removeAt(int parent, const char* name);

// Removes every entry of the open folder fd, links not followed; closes fd.
bool emptyFolder(int fd)
{
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    bool emptied = true;
    for (const std::string& name : names) emptied = removeAt(::dirfd(dir), name.c_str()) && emptied;
    ::closedir(dir);
    return emptied;
}

// Removes the entry name of the open folder parent: a file or a link itself,
// a folder with everything in it, opened without following a link.
bool removeAt(int parent, const char* name)
{
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool emptied = emptyFolder(fd);
    return (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && emptied;
}

int folderOf(const OpenFolder& folder) { return static_cast<int>(folder.handle()); }

// rename(2) of two entries of one folder, exchanged in one step; false where
// the system or the file system cannot (errno tells).
bool exchangeEntries(int at, const char* first, const char* second)
{
#if defined(__linux__)
    return ::renameat2(at, first, at, second, RENAME_EXCHANGE) == 0;
#else
    (void)at, (void)first, (void)second;
    errno = ENOSYS;
    return false;
#endif
}

}  // namespace

std::vector<std::string> removeLeftovers(const OpenFolder& folder)
{
    std::vector<std::string> left;
    if (!folder.isOpen()) return left;
    const int fd = ::openat(folderOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) ::close(fd);
        return left;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (isLeftoverName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        if (!removeAt(folderOf(folder), name.c_str())) left.push_back(name);
    }
    return left;
}

Entry entryAt(const OpenFolder& parent, const std::string& name)
{
    struct stat status {};
    if (!parent.isOpen() || ::fstatat(folderOf(parent), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return Entry::Absent;
    }
    if (S_ISLNK(status.st_mode)) return Entry::Link;
    return S_ISDIR(status.st_mode) ? Entry::Folder : Entry::Other;
}

bool removeEntry(const OpenFolder& parent, const std::string& name)
{
    return parent.isOpen() && removeAt(folderOf(parent), name.c_str());
}

Placement placeFolder(const OpenFolder& parent, const std::string& built, OpenFolder& folder, const std::string& name,
                      std::string& leftover, bool exchange)
{
    leftover = built;
    struct stat own {};
    if (!parent.isOpen() || !folder.isOpen() || ::fstat(folderOf(folder), &own) != 0) return Placement::Failed;
    const int at = folderOf(parent);
    const char* from = built.c_str();
    const char* to = name.c_str();

    // exchanged: the old entry is at built now. Otherwise it is moved aside
    // first (when there is one), and the folder in.
    const bool exchanged = exchange && exchangeEntries(at, from, to);
    std::string aside;
    if (!exchanged) {
        if (entryAt(parent, name) != Entry::Absent) {
            aside = pendingFolderName(parent, name);
            if (aside.empty()) return Placement::Failed;
            if (::renameat(at, to, at, aside.c_str()) != 0) {
                if (errno != ENOENT) return Placement::Failed;
                aside.clear();  // gone meanwhile
            }
        }
        if (::renameat(at, from, at, to) != 0) {
            if (!aside.empty()) ::renameat(at, aside.c_str(), at, to);
            return Placement::Failed;
        }
    }

    struct stat now {};
    if (::fstatat(at, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == own.st_dev && now.st_ino == own.st_ino) {
        leftover = exchanged ? built : aside;
        return Placement::Placed;
    }
    if (exchanged) {
        exchangeEntries(at, from, to);
    } else {
        ::renameat(at, to, at, from);
        if (!aside.empty()) ::renameat(at, aside.c_str(), at, to);
    }
    return Placement::Changed;
}

namespace {

bool syncFolderDescriptor(int fd)
{
    // Some file systems cannot sync a folder; their folder entries are as
    // safe as they get.
    return ::fsync(fd) == 0 || errno == EINVAL;
}

}  // namespace

bool syncFolder(const std::string& native)
{
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = syncFolderDescriptor(fd);
    ::close(fd);
    return synced;
}

OpenFolder::OpenFolder(const std::string& path)
    : handle_(::open(nativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), native_(nativePath(path))
{
}

OpenFolder::OpenFolder(const OpenFolder& parent, const std::string& name) : native_(parent.native() + "/" + name)
{
    if (!parent.isOpen() || name.empty() || ::mkdirat(folderOf(parent), name.c_str(), 0777) != 0) return;
    // A link or another entry raced in at the name is never followed: what
    // is opened is a folder at the name itself.
    const int fd = ::openat(folderOf(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        handle_ = fd;
    } else if (fd >= 0) {
        ::close(fd);
    }
}

bool OpenFolder::sync() const
{
    return handle_ != -1 && syncFolderDescriptor(static_cast<int>(handle_));
}

bool FolderLock::lock(const OpenFolder& folder)
{
    unlock();
    // A descriptor of its own: flock locks belong to the open folder, so two
    // threads of one process exclude each other as two processes do.
    const int fd = folder.isOpen() ? ::openat(folderOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) return false;
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

void FolderLock::unlock() { closeHandle(handle_); }

#endif

void abandonPending(PendingFile& file)
{
    closeHandle(file.handle);
    file.temporary.clear();
}

std::string pendingFolderName(const OpenFolder& parent, const std::string& name)
{
    for (int n = 1; n <= kPendingFolderNames; ++n) {
        const std::string candidate = "." + name + (n == 1 ? "" : "." + std::to_string(n)) + kPendingEnding;
        if (entryAt(parent, candidate) == Entry::Absent) return candidate;
    }
    return {};
}

FolderLock::~FolderLock() { unlock(); }

OpenFolder::~OpenFolder() { close(); }

void OpenFolder::close() { closeHandle(handle_); }

}  // namespace corvane::platform
