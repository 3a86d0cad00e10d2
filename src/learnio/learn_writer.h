// Writing a collected learn stage: the learn, stage and data folders below
// the host's root folder, and the files of one camera in one folder.
//
// Every file replaces its previous version whole: a file of the stage folder
// is written under a temporary name beside its final name and renamed over
// it once all files of the write are on disk; data folder 1 is built anew
// beside the old one and then takes its place. Writes of one stage folder
// are serialized between threads and processes by a lock on the stage
// folder, and every folder below it is named relative to it, never through
// a link.
#ifndef CORVANE_LEARNIO_LEARN_WRITER_H
#define CORVANE_LEARNIO_LEARN_WRITER_H

#include "learn/learn_records.h"

#include <string>
#include <system_error>

class PCBLearnCollectorImpl;

namespace corvane {

// The points of a write at which LearnWriteOptions::step is called.
enum class LearnWriteStep {
    Locked,              // the stage folder is locked, the data folders after data1 removed
    FileWritten,         // one file is on disk under its temporary name (or in the new data1)
    FilesSynced,         // every file is on stable storage (durable writes)
    FileReplaced,        // one file of the stage folder has replaced its previous version
    DataFolderReplaced,  // the new data folder 1 has taken the old one's place
    Done,                // every file is in place; the lock is still held
};

// The first system call of a write that failed: the native path it was
// made on and the system's reason. A folder that cannot be made names the
// nearest part of its path in the way (reason not_a_directory: a file there).
struct LearnWriteFailure {
    std::string path;
    std::error_code reason;
    bool folder = false;  // a folder could not be made or opened, else a file not written
};

struct LearnWriteOptions {
    // Files and folder entries on stable storage before write returns.
    bool durable = true;
    // Called at every step; returning false stops the write there as if
    // the process had died: what is on disk stays as it is, and write
    // returns false.
    bool (*step)(void* context, LearnWriteStep step) = nullptr;
    void* context = nullptr;
    // When given, receives the first failure of a write that does not
    // write every file (the log lines name the files, not the reason); its
    // path stays empty when nothing failed.
    LearnWriteFailure* failure = nullptr;
};

// True when a folder name taken from a record stays below the learn folder:
// no leading separator, no "." or ".." component (nor one that Windows reads
// as such once it drops trailing dots and blanks), no colon (a drive or a
// stream), no NUL byte.
bool isSafeFolderName(const std::string& name);

// The board's learn folder in the library's path form:
// root/Learn/folderName/subFolderName.
std::string learnFolderPath(const char* root, const CameraInfo& first);
// The folder of stage 1, 2 or 3 below the learn folder.
std::string stageFolderPath(const std::string& learnFolder, int stage);
// Data folder i of a stage folder.
std::string dataFolderPath(const std::string& stageFolder, int index);

// The files of one camera in folder: name.json and, in stage two, the two
// histogram images. True when all of them were written.
bool writeCameraResult(const char* folder, const char* name, const StageOneResult& result);
bool writeCameraResult(const char* folder, const char* name, const StageTwoResult& result);
bool writeCameraResult(const char* folder, const char* name, const StageThreeResult& result);

// Writes the first stage the collector collected below root: the stage
// folder and data folder 1 with every camera's files, after the old data
// folders are removed. Of cameras that share an id, the later one's files
// are written. True when every file was written; false when nothing was
// collected.
bool writeLearnStage(const PCBLearnCollectorImpl& collected, const char* root);
// The same with options (durability, a test's stop).
bool writeLearnStage(const PCBLearnCollectorImpl& collected, const char* root, const LearnWriteOptions& options);

}  // namespace corvane

#endif  // CORVANE_LEARNIO_LEARN_WRITER_H
