// The file-system layer. The library composes its paths in the Windows form
// (two backslash characters as the separator); every call that hands a path
// to the operating system goes through here, where it gets the form the
// operating system understands.
#ifndef CORVANE_PLATFORM_FILE_SYSTEM_H
#define CORVANE_PLATFORM_FILE_SYSTEM_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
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

// Removes the folder at path with everything in it, without following links.
// False when there is no folder at path or it could not be removed whole.
bool removeFolder(const std::string& path);

// What removeDataFolder found at a data folder's name.
enum class Removal { Removed, Absent, Failed };

// Removes a data folder with everything in it. A link (or junction) at path
// is removed itself, never its target's contents.
Removal removeDataFolder(const std::string& path);

// True when a folder (not a link to one) is at path.
bool isFolder(const std::string& path);

// Creates the folder at path and every missing folder on the way; true when
// it exists afterwards. made, when given, receives the native paths of the
// folders that were missing, outermost first.
bool createFolders(const std::string& path, std::vector<std::string>* made = nullptr);

// The bytes of a text-mode file: on Windows every '\n' becomes CR LF.
std::string textModeBytes(std::string text);

// Encodes image with OpenCV's default parameters (the bytes cv::imwrite
// writes); ending (".png") selects the format. False when OpenCV refuses the
// matrix.
bool encodeImage(const char* ending, const cv::Mat& image, std::vector<std::uint8_t>& bytes);

// Encodes images for one write as cv::imencode with default parameters does,
// byte for byte. Single-column 8-bit or float histograms (the learn
// histograms) are compressed with one zlib stream set up once for all images
// of the encoder; every other image goes through OpenCV.
class PngEncoder {
public:
    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // False when OpenCV refuses the matrix (or the matrix is empty).
    bool encode(const cv::Mat& image, std::vector<std::uint8_t>& bytes);

private:
    struct Stream;
    Stream* stream_;
};

// A folder held open so that the calls on the files in it name them
// relative to it instead of resolving the folder's whole path each time
// (POSIX; on Windows it holds nothing and every call takes the whole path).
class OpenFolder {
public:
    // Opens the folder at path (library form); handle() is -1 when it
    // cannot be opened.
    explicit OpenFolder(const std::string& path);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    std::intptr_t handle() const { return handle_; }
    // Writes the folder's entries to stable storage, as syncFolder does.
    bool sync() const;

private:
    std::intptr_t handle_ = -1;
};

// A file written whole under a temporary name beside its final name, waiting
// to replace it. The temporary name is "." + the final name + kPendingEnding
// in the same folder.
struct PendingFile {
    std::string path;       // final name, native form
    std::string temporary;  // native form; empty when nothing is on disk
    std::intptr_t handle = -1;  // open descriptor (or HANDLE) while it waits for its sync
    // An OpenFolder's handle holding the file, set before writePending (the
    // caller keeps the folder open until the file is replaced or discarded);
    // path and temporary are then names in it. -1: whole paths.
    std::intptr_t folder = -1;
    // The folder was made by this write: no device, pipe or folder can stand
    // at the final name, so writePending does not look.
    bool newFolder = false;
};

extern const char* const kPendingEnding;

// Writes bytes to a fresh temporary file beside path (library form); with
// file.folder set, path's folder is that folder. keepOpen leaves the file open for syncPending; otherwise it is closed.
// False when the file cannot be created or not wholly written; nothing is
// then left on disk.
bool writePending(const std::string& path, const void* data, std::size_t size, bool keepOpen, PendingFile& file);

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

// Removes the temporaries that an interrupted write left in folder (names
// ".ccd*" ending in kPendingEnding).
void removeLeftovers(const std::string& folder);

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

    // Waits until the folder at path (library form) is free and takes it.
    // False when the folder cannot be opened or locked (the caller then goes
    // on unlocked).
    bool lock(const std::string& path);
    // Lets the lock go without waiting for the object's end.
    void unlock();

private:
    std::intptr_t handle_ = -1;
};

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_FILE_SYSTEM_H
