// Writing a collected learn stage: the learn, stage and data folders below
// the host's root folder, and the files of one camera in one folder.
//
// Every file replaces its previous version whole: it is written under a
// temporary name in its folder and renamed over its final name once all
// files of the write are on disk. Writes of one stage folder are serialized
// between threads and processes by a lock on the stage folder.
#ifndef CORVANE_LEARNIO_LEARN_WRITER_H
#define CORVANE_LEARNIO_LEARN_WRITER_H

#include "learn/learn_records.h"

#include <string>

class PCBLearnCollectorImpl;

namespace corvane {

// The points of a write at which LearnWriteOptions::step is called.
enum class LearnWriteStep {
    Locked,        // the stage folder is locked and its data folders removed
    FileWritten,   // one file is on disk under its temporary name
    FilesSynced,   // every file is on stable storage (durable writes)
    FileReplaced,  // one file has replaced its previous version
    Done,          // every file is in place; the lock is still held
};

struct LearnWriteOptions {
    // Files and folder entries on stable storage before write returns.
    bool durable = true;
    // Called at every step; returning false stops the write there as if
    // the process had died: what is on disk stays as it is, and write
    // returns false.
    bool (*step)(void* context, LearnWriteStep step) = nullptr;
    void* context = nullptr;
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
// folders are removed. True when every file was written; false when nothing
// was collected.
bool writeLearnStage(const PCBLearnCollectorImpl& collected, const char* root);
// The same with options (durability, a test's stop).
bool writeLearnStage(const PCBLearnCollectorImpl& collected, const char* root, const LearnWriteOptions& options);

}  // namespace corvane

#endif  // CORVANE_LEARNIO_LEARN_WRITER_H
