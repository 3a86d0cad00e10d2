// Writing a collected learn stage: the learn, stage and data folders below
// the host's root folder, and the files of one camera in one folder.
#ifndef CORVANE_LEARNIO_LEARN_WRITER_H
#define CORVANE_LEARNIO_LEARN_WRITER_H

#include "learn/learn_records.h"

#include <string>

class PCBLearnCollectorImpl;

namespace corvane {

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

}  // namespace corvane

#endif  // CORVANE_LEARNIO_LEARN_WRITER_H
