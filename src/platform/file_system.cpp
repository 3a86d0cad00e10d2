// What the file-system layer builds alike on every system from the calls of
// posix.cpp and windows.cpp: folder creation, the names of temporaries and
// leftovers, and the whole-file writer.
#include "platform/file_system.h"

#include "native.h"

#include <algorithm>

namespace corvane::platform {

namespace fs = std::filesystem;

const char* const kPendingEnding = ".corvane-tmp";

namespace {

// How many names pendingFolderName tries: each taken one is a leftover that
// every write reports.
constexpr int kPendingFolderNames = 100;

// The nearest part of folder that exists and is not a folder; empty when
// there is none.
fs::path partInTheWay(const fs::path& folder)
{
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        std::error_code error;
        const fs::file_status status = fs::status(at, error);
        if (fs::exists(status) && !fs::is_directory(status)) return at;
        if (at == at.parent_path()) break;
    }
    return {};
}

// The folder part of a native path: "." for a bare name, the root for a name
// in it.
std::string folderOf(const std::string& native)
{
    const std::size_t separator = native.find_last_of(native::kSeparators);
    if (separator == std::string::npos) return ".";
    const std::size_t end = native.find_last_not_of(native::kSeparators, separator);
    return native.substr(0, end == std::string::npos ? separator + 1 : end + 1);
}

}  // namespace

bool createFolders(const std::string& path, std::vector<std::string>* made, FolderFailure* failure)
{
    std::error_code error;
    const fs::path folder = systemPath(path);
    if (made != nullptr) {
        std::vector<std::string> missing;
        for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
            missing.push_back(native::systemText(at));
            if (at == at.parent_path()) break;
        }
        made->assign(missing.rbegin(), missing.rend());
    }
    fs::create_directories(folder, error);
    std::error_code there;
    if (fs::is_directory(folder, there)) return true;
    if (failure != nullptr) {
        const fs::path blocked = partInTheWay(folder);
        if (!blocked.empty()) {
            *failure = {native::systemText(blocked), std::make_error_code(std::errc::not_a_directory)};
        } else {
            *failure = {native::systemText(folder), error ? error : there};
        }
    }
    return false;
}

std::string gb2312Text(const std::string& text)
{
    if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return {};
    }
    return native::gb2312Bytes(text);
}

std::string native::pendingName(const std::string& native)
{
    const std::size_t separator = native.find_last_of(kSeparators);
    const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
    std::string temporary;
    temporary.reserve(native.size() + 16);
    temporary.append(native, 0, start).append(1, '.').append(native, start, std::string::npos).append(kPendingEnding);
    return temporary;
}

bool native::isLeftoverName(const char* name)
{
    const std::string text(name);
    const std::string ending(kPendingEnding);
    return (text.rfind(".ccd", 0) == 0 || text.rfind(".data1", 0) == 0) && text.size() > ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string pendingFolderName(const OpenFolder& parent, const std::string& name)
{
    for (int n = 1; n <= kPendingFolderNames; ++n) {
        const std::string candidate = "." + name + (n == 1 ? "" : "." + std::to_string(n)) + kPendingEnding;
        if (entryAt(parent, candidate) == Entry::Absent) return candidate;
    }
    return {};
}

std::error_code writeFileWhole(const std::string& path, const void* data, std::size_t size, bool durable)
{
    const std::string native = nativePath(path);
    if (native.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    // A path that ends in a separator names a folder.
    if (std::string(native::kSeparators).find(native.back()) != std::string::npos) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    // Writers of the folder take turns, so the one temporary name beside
    // path is this write's alone. A folder that cannot be opened or locked
    // is written without: the calls below then name the system's reason.
    const OpenFolder folder(folderOf(native));
    FolderLock lock;
    lock.lock(folder);

    PendingFile file;
    file.folder = folder.handle();
    if (!writePending(native, data, size, durable, file)) return file.error;
    if (durable && !syncPending(file)) {
        const std::error_code reason = file.error;
        discardPending(file);
        return reason;
    }
    if (!replaceWithPending(file)) return file.error;
    // The new name reaches stable storage with the folder's entries.
    if (durable && folder.isOpen() && !folder.sync()) return native::lastError();
    return {};
}

FolderLock::~FolderLock() { unlock(); }

OpenFolder::~OpenFolder() { close(); }

bool failed(PendingFile& file)
{
    file.error = native::lastError();
    return false;
}

bool discardAfterFailure(PendingFile& file)
{
    failed(file);
    discardPending(file);
    return false;
}

}  // namespace corvane::platform
