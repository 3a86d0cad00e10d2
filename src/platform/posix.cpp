// The platform layer on POSIX systems (Linux first): every system call of
// the library and the tool on these systems. Folders are held open and the
// entries in them named relative to their descriptors (openat, fstatat,
// renameat, unlinkat, mkdirat), so that no call walks a folder's whole path
// again and a link raced in at a name is never followed.
#include "platform/file_system.h"
#include "platform/process.h"

#include "native.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace corvane::platform {

namespace fs = std::filesystem;

const char* const native::kSeparators = "/";

std::error_code native::lastError() { return {errno, std::generic_category()}; }

std::string native::systemText(const fs::path& path) { return path.string(); }

std::string nativePath(const std::string& path)
{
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
}

fs::path systemPath(const std::string& path) { return fs::path(nativePath(path)); }

std::string genericPath(const std::string& native) { return native; }

std::string textModeBytes(std::string text) { return text; }

// Through the C library's iconv. Where the input cannot be converted (a
// character gb2312 lacks, a byte that is not UTF-8, a sequence cut short)
// one byte is dropped and the conversion goes on: a character gb2312 lacks
// goes whole, since its other bytes do not start a character either.
std::string native::gb2312Bytes(const std::string& text)
{
    const iconv_t converter = ::iconv_open("GB2312", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return {};
    std::string converted;
    converted.reserve(text.size());
    char* in = const_cast<char*>(text.data());  // iconv's interface; it does not write there
    std::size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = ::iconv(converter, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        converted.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        if (error != EILSEQ && error != EINVAL) break;
        ++in;
        --inLeft;
    }
    ::iconv_close(converter);
    return converted;
}

namespace {

void closeHandle(std::intptr_t& handle)
{
    if (handle == -1) return;
    ::close(static_cast<int>(handle));
    handle = -1;
}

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

bool appendPending(PendingFile& file, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(static_cast<int>(file.handle), bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return discardAfterFailure(file);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writePending(const std::string& path, const void* data, std::size_t size, bool keepOpen, PendingFile& file)
{
    file.path = finalName(path, file.folder);
    file.error.clear();
    const int at = atFolder(file);
    // Only a file or a link is replaced: a device or a pipe at the name is in
    // the way, as a folder is.
    struct stat status {};
    if (!file.direct && ::fstatat(at, file.path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        file.error = std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory : std::errc::file_exists);
        return false;
    }
    const std::string temporary = file.direct ? file.path : native::pendingName(file.path);
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // A temporary of an interrupted write (or a link in its place):
        // removed and made anew.
        if (fd < 0 && errno == EEXIST) ::unlinkat(at, temporary.c_str(), 0);
    }
    if (fd < 0) return failed(file);
    file.temporary = temporary;
    file.handle = fd;
    if (!appendPending(file, data, size)) return false;
    if (!keepOpen) {
        file.handle = -1;
        // A file system that writes late (NFS) reports a full disk here.
        if (::close(fd) != 0) return discardAfterFailure(file);
    }
    return true;
}

// Durability. A file's bytes reach stable storage with fdatasync: it writes
// the data and the metadata needed to read it back (size, blocks), all that
// a file replaced by a rename needs; fsync would also write its times, which
// nobody reads. sync_file_range(SYNC_FILE_RANGE_WRITE) only starts the
// writeback of a file without waiting, so that the device works on every file
// of a write while the next ones are written; it promises nothing (no
// metadata, no drive cache) and is never the sync itself. A name created,
// renamed or removed reaches stable storage with fsync of its folder
// (syncFolder, OpenFolder::sync): Linux writes a folder's entries only then.
// (macOS's fsync and fdatasync leave the data in the drive's cache, where
// F_FULLFSYNC would be needed; the library runs on Linux and Windows.)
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
    if (!synced) failed(file);
    const bool closed = ::close(fd) == 0;
    if (synced && !closed) failed(file);
    return synced && closed;
}

bool replaceWithPending(PendingFile& file)
{
    closeHandle(file.handle);
    const int at = atFolder(file);
    if (file.direct || ::renameat(at, file.temporary.c_str(), at, file.path.c_str()) == 0) {
        file.temporary.clear();
        return true;
    }
    return discardAfterFailure(file);
}

void discardPending(PendingFile& file)
{
    closeHandle(file.handle);
    if (!file.temporary.empty()) ::unlinkat(atFolder(file), file.temporary.c_str(), 0);
    file.temporary.clear();
}

void abandonPending(PendingFile& file)
{
    closeHandle(file.handle);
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

bool syncFolderDescriptor(int fd)
{
    // Some file systems cannot sync a folder; their folder entries are as
    // safe as they get.
    return ::fsync(fd) == 0 || errno == EINVAL;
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
        if (native::isLeftoverName(entry->d_name)) names.emplace_back(entry->d_name);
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
    if (handle_ == -1) error_ = native::lastError();
}

OpenFolder::OpenFolder(const OpenFolder& parent, const std::string& name) : native_(parent.native() + "/" + name)
{
    if (!parent.isOpen() || name.empty()) {
        error_ = parent.isOpen() ? std::make_error_code(std::errc::invalid_argument) : parent.error();
        return;
    }
    if (::mkdirat(folderOf(parent), name.c_str(), 0777) != 0) {
        error_ = native::lastError();
        return;
    }
    // A link or another entry raced in at the name is never followed: what
    // is opened is a folder at the name itself.
    const int fd = ::openat(folderOf(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        handle_ = fd;
        return;
    }
    error_ = fd < 0 ? native::lastError() : std::make_error_code(std::errc::not_a_directory);
    if (fd >= 0) ::close(fd);
}

bool OpenFolder::sync() const
{
    return handle_ != -1 && syncFolderDescriptor(static_cast<int>(handle_));
}

void OpenFolder::close() { closeHandle(handle_); }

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

void setBinaryMode(std::FILE*) {}

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

void setEnvironment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

std::string environment(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
}

std::string makeTemporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/corvane-XXXXXX";
    return ::mkdtemp(&path[0]) == nullptr ? std::string() : path;
}

}  // namespace corvane::platform
