// The file-system layer. The library composes its paths in the Windows form
// (two backslash characters as the separator); every call that hands a path
// to the operating system goes through here, where it gets the form the
// operating system understands.
//
// Each system has one file of its own behind this header: posix.cpp and
// windows.cpp; file_system.cpp holds what is built on them alike. No other
// code of the library or the tool asks which system it runs on.
#ifndef CORVANE_PLATFORM_FILE_SYSTEM_H
#define CORVANE_PLATFORM_FILE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::platform {

// The path as the operating system gets it. On Windows it is unchanged; on
// POSIX every run of '\' and '/' becomes one '/', so that the library's
// separators name real folders.
std::string nativePath(const std::string& path);

// The path as std::filesystem takes it. On Windows its text is read in the
// system's ANSI code page, as the narrow file calls (std::ofstream) read it,
// so that both name the same file; elsewhere it is nativePath's.
std::filesystem::path systemPath(const std::string& path);

// The path with one '/' for every run of separators: the same text on every
// system, for people to read (on POSIX a native path already is).
std::string genericPath(const std::string& native);

// Why a folder could not be made: at is the native path of the nearest part
// of the path that is in the way (reason std::errc::not_a_directory: a file
// or another entry that is not a folder stands there), or the whole path
// with the system's reason.
struct FolderFailure {
    std::string at;
    std::error_code reason;
};

// Creates the folder at path and every missing folder on the way; true when
// it exists afterwards. made, when given, receives the native paths of the
// folders that were missing, outermost first; failure, when given, why it
// does not exist.
bool createFolders(const std::string& path, std::vector<std::string>* made = nullptr,
                   FolderFailure* failure = nullptr);

// The bytes of a text-mode file: on Windows every '\n' becomes CR LF.
std::string textModeBytes(std::string text);

// The text converted from UTF-8 to the gb2312 character set, for hosts whose
// file names are stored in it. Characters that gb2312 cannot express and
// bytes that are not UTF-8 are dropped (on Windows a text that is not UTF-8
// converts to nothing). Empty when the text is ASCII (it reads the same
// then), when nothing converts, or when the system lacks the character set.
std::string gb2312Text(const std::string& text);

// Writes bytes to the file at path (library or native form), replacing it
// whole or not at all: the bytes go to a temporary beside it (made
// exclusively, O_EXCL or CREATE_NEW, never through a link), are written
// wholly, and the temporary is renamed over path; on any failure it is
// removed. Writers of one folder take turns (FolderLock on it), so that a
// temporary that is there when a write starts is a leftover of a writer that
// died, and is replaced. durable: the file's data is on stable storage
// before the rename and the folder's entry after it. Empty on success, else
// the system's reason; std::errc::is_a_directory when a folder stands at
// path (on Windows a link to one too; elsewhere a link at path is replaced,
// never followed), std::errc::file_exists when something else that is not a
// file does (a device, a pipe); neither is replaced.
std::error_code writeFileWhole(const std::string& path, const void* data, std::size_t size, bool durable);

// A folder held open, so that the calls on the entries in it name them
// relative to it instead of resolving the folder's whole path each time
// (POSIX: a descriptor; Windows: a handle, and every call takes the folder's
// path with the name appended).
class OpenFolder {
public:
    // Opens the folder at path (library form), following links: a folder
    // the host names. handle() is -1 when it cannot be opened.
    explicit OpenFolder(const std::string& path);
    // Makes the folder name in parent and opens it, never through a link:
    // handle() is -1 when it cannot be made, or when what is opened is not
    // the folder made (a link or another entry raced in at name). On Windows
    // the folder cannot be renamed or removed while it is open.
    OpenFolder(const OpenFolder& parent, const std::string& name);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    std::intptr_t handle() const { return handle_; }
    bool isOpen() const { return handle_ != -1; }
    // Why it is not open.
    std::error_code error() const { return error_; }
    // The folder's path in the operating system's form.
    const std::string& native() const { return native_; }
    // Writes the folder's entries to stable storage, as syncFolder does.
    bool sync() const;
    void close();

private:
    std::intptr_t handle_ = -1;
    std::string native_;
    std::error_code error_;
};

// What an entry of a folder is, links not followed.
enum class Entry { Absent, Folder, Link, Other };
Entry entryAt(const OpenFolder& parent, const std::string& name);

// Removes the entry name of parent: a folder with everything in it, a file,
// or a link itself (a junction on Windows), never anything a link points at.
// True when nothing is left at name.
bool removeEntry(const OpenFolder& parent, const std::string& name);

// A name in parent for a folder that is to take name's place: "." + name +
// kPendingEnding, or with ".2", ".3", ... before the ending while a leftover
// that could not be removed holds the name. Empty when none is free.
std::string pendingFolderName(const OpenFolder& parent, const std::string& name);

enum class Placement {
    Placed,   // the folder is at name
    Failed,   // it could not be put there; name holds what it held
    Changed,  // what reached name was not the folder (the entry at built was
              // replaced while the folder was written); undone: name holds
              // what it held
};

// Puts folder, made in parent at built, at name in its place, whatever is at
// name: in one step (the two entries exchanged) where the system and the
// file system can, else by moving the old entry aside and the folder in, so
// that name is empty for a moment (exchange false takes that way anywhere).
// leftover receives the name in parent of what is to be removed afterwards:
// where the old entry went (empty when name held nothing), or, when the
// folder was not placed, built. On Windows folder is closed.
Placement placeFolder(const OpenFolder& parent, const std::string& built, OpenFolder& folder, const std::string& name,
                      std::string& leftover, bool exchange = true);

// A file written whole under a temporary name beside its final name, waiting
// to replace it. The temporary name is "." + the final name + kPendingEnding
// in the same folder.
struct PendingFile {
    std::string path;       // final name, native form
    std::string temporary;  // native form; empty when nothing is on disk
    std::intptr_t handle = -1;  // open descriptor (or HANDLE) while it waits for its sync
    // An OpenFolder's handle holding the file, set before writePending (the
    // caller keeps the folder open until the file is replaced or discarded);
    // on POSIX path and temporary are then names in it. -1: whole paths.
    std::intptr_t folder = -1;
    // The folder was made by this write and is not yet in place: nothing can
    // stand at the final name, so the file is written there at once, and
    // replaceWithPending renames nothing.
    bool direct = false;
    // The system's reason when a call on the file failed.
    std::error_code error;
};

extern const char* const kPendingEnding;

// Writes bytes to a fresh temporary file beside path (library form); with
// file.folder set, path's folder is that folder. keepOpen leaves the file
// open for syncPending; otherwise it is closed. False when something other
// than a file or a link stands at path (a folder, a device, a pipe: reasons
// as writeFileWhole's), or when the file cannot be created or not wholly
// written; nothing is then left on disk. A temporary of that name already
// there is taken for a leftover of an interrupted write and replaced: the
// caller makes sure no other writer uses it meanwhile (a FolderLock).
bool writePending(const std::string& path, const void* data, std::size_t size, bool keepOpen, PendingFile& file);

// Writes more bytes at the end of a file that writePending left open
// (keepOpen), for a file written as its content comes. False when they
// cannot all be written; the temporary is then removed.
bool appendPending(PendingFile& file, const void* data, std::size_t size);

// Starts writing the file's data to the device without waiting.
void startSync(const PendingFile& file);

// Waits until the file's data is on stable storage and closes it.
bool syncPending(PendingFile& file);

// Closes the file if open and renames it over its final name; a link at the
// final name is replaced, never written through. False when the rename
// fails; the temporary is then removed.
bool replaceWithPending(PendingFile& file);

// Closes the file if open and removes it from disk.
void discardPending(PendingFile& file);

// Closes the file if open and leaves it on disk, as a process killed at this
// point would.
void abandonPending(PendingFile& file);

// Removes what an interrupted write left in folder: the entries named ".ccd*"
// or ".data1*" and ending in kPendingEnding (temporaries, folders being
// built or put aside). The names of those that could not be removed.
std::vector<std::string> removeLeftovers(const OpenFolder& folder);

// Writes a folder's entries (names created, renamed, removed) to stable
// storage. native is the folder's native path.
bool syncFolder(const std::string& native);

// An exclusive lock of a folder between threads and processes: an advisory
// lock on the folder itself on POSIX, a named mutex on Windows. Nothing is
// created in the folder. Released when the object goes.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Waits until the folder is free and takes it. False when the folder
    // is not open or cannot be locked (the caller then goes on unlocked).
    bool lock(const OpenFolder& folder);
    // Lets the lock go without waiting for the object's end.
    void unlock();

private:
    std::intptr_t handle_ = -1;
};

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_FILE_SYSTEM_H
