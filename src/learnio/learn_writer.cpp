#include "learnio/learn_writer.h"

#include "corvane/jotrail.h"
#include "learn/learn_collector.h"
#include "learnio/json_file.h"
#include "learnio/stage_json.h"
#include "platform/file_system.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

namespace corvane {
namespace {

const char* const kWriteTag = "write";
const char* const kSeparator = "\\\\";

// Files a durable write keeps open until their sync; when that many are
// open they are synced and closed, so that a stage of any size needs few
// descriptors.
constexpr std::size_t kOpenFilesPerSync = 64;

// One histogram image of a camera, encoded once for both folders.
struct ImageBytes {
    const char* suffix = "";
    bool empty = true;
    bool encoded = false;
    std::vector<std::uint8_t> bytes;
};

// The files of one camera, encoded once for both folders.
struct CameraFiles {
    std::string name;
    bool documentMade = false;
    std::string document;  // the JSON file's bytes
    std::vector<ImageBytes> images;
};

ImageBytes imageBytes(const char* suffix, const cv::Mat& histogram, platform::PngEncoder& png)
{
    ImageBytes image;
    image.suffix = suffix;
    image.empty = histogram.empty();
    if (!image.empty) image.encoded = png.encode(histogram, image.bytes);
    return image;
}

template <class Result>
CameraFiles cameraFiles(std::string name, const Result& result, platform::PngEncoder& png)
{
    CameraFiles files;
    files.name = std::move(name);
    nlohmann::json doc;
    if constexpr (std::is_same<Result, StageOneResult>::value) files.documentMade = stageOneToJson(result, doc);
    if constexpr (std::is_same<Result, StageTwoResult>::value) files.documentMade = stageTwoToJson(result, doc);
    if constexpr (std::is_same<Result, StageThreeResult>::value) files.documentMade = stageThreeToJson(result, doc);
    if (files.documentMade) files.document = platform::textModeBytes(jsonFileText(doc));
    if constexpr (std::is_same<Result, StageTwoResult>::value) {
        files.images.push_back(imageBytes("_conductorHist1D.png", result.conductorHist1D, png));
        files.images.push_back(imageBytes("_laminateHist1D.png", result.laminateHist1D, png));
    } else {
        (void)png;
    }
    return files;
}

// One file of a write and what became of it. A failure is reported after
// the write, in the order the files were written.
struct FileSlot {
    std::string path;  // library form, for the messages
    bool document = false;
    platform::PendingFile pending;
    bool written = false;
    bool silent = false;  // a camera without a document fails unreported
    std::string failureTag;
    std::string failure;
};

// The files of every camera in every folder of one write, from their
// temporaries to their final names.
struct WriteBatch {
    const LearnWriteOptions& options;
    std::vector<std::vector<FileSlot>> cameras;  // per folder, per camera
    std::vector<std::size_t> folderEnds;         // end of each folder's cameras
    std::deque<platform::OpenFolder> folders;    // per folder, open until the files are replaced
    std::size_t openFiles = 0;
    std::size_t replaced = 0;
    bool stopped = false;

    explicit WriteBatch(const LearnWriteOptions& writeOptions) : options(writeOptions) {}
};

bool atStep(WriteBatch& batch, LearnWriteStep step)
{
    if (!batch.stopped && batch.options.step != nullptr && !batch.options.step(batch.options.context, step)) {
        batch.stopped = true;
        for (auto& camera : batch.cameras) {
            for (FileSlot& slot : camera) platform::abandonPending(slot.pending);
        }
    }
    return !batch.stopped;
}

void fail(FileSlot& slot)
{
    slot.written = false;
    slot.failureTag = slot.document ? "saveJsonFile" : kWriteTag;
    slot.failure = "save " + slot.path + " failed!";
}

void syncOpenFiles(WriteBatch& batch)
{
    for (auto& camera : batch.cameras) {
        for (FileSlot& slot : camera) {
            if (slot.pending.handle == -1) continue;
            if (!platform::syncPending(slot.pending)) {
                platform::discardPending(slot.pending);
                fail(slot);
            }
        }
    }
    batch.openFiles = 0;
}

// Writes the temporary of one file; false when the camera's later files are
// not to be written.
bool writeSlot(WriteBatch& batch, FileSlot& slot, const void* data, std::size_t size)
{
    const bool durable = batch.options.durable;
    const bool written = slot.document ? writeDocumentPending(slot.path, data, size, durable, slot.pending)
                                       : platform::writePending(slot.path, data, size, durable, slot.pending);
    if (!written) {
        fail(slot);
        return false;
    }
    slot.written = true;
    if (durable) {
        platform::startSync(slot.pending);
        if (++batch.openFiles >= kOpenFilesPerSync) syncOpenFiles(batch);
    }
    return atStep(batch, LearnWriteStep::FileWritten);
}

// Every camera's files into folder, under their temporary names.
// newFolder: this write made the folder, so nothing stands at any name in it.
void writeFolder(WriteBatch& batch, const std::string& folder, const std::vector<CameraFiles>& cameras,
                 bool newFolder = false)
{
    const std::string dir = toBackslashPath(folder.c_str());
    const std::intptr_t open = batch.folders.emplace_back(dir).handle();
    for (const CameraFiles& files : cameras) {
        batch.cameras.emplace_back();
        std::vector<FileSlot>& slots = batch.cameras.back();
        if (!files.documentMade) {
            slots.emplace_back();
            slots.back().silent = true;
            continue;
        }
        const std::string base = dir + kSeparator + files.name;
        // A name with a separator of its own lies below the open folder.
        const std::intptr_t in = files.name.find_first_of("/\\") == std::string::npos ? open : -1;
        slots.reserve(1 + files.images.size());
        slots.emplace_back();
        slots.back().path = base + ".json";
        slots.back().document = true;
        slots.back().pending.folder = in;
        slots.back().pending.newFolder = newFolder && in != -1;
        if (!writeSlot(batch, slots.back(), files.document.data(), files.document.size())) {
            if (batch.stopped) return;
            continue;
        }
        // An empty histogram counts as a failure of the camera, like an image
        // that cannot be written; the images after it are not written.
        for (const ImageBytes& image : files.images) {
            slots.emplace_back();
            FileSlot& slot = slots.back();
            slot.path = base + image.suffix;
            slot.pending.folder = in;
            slot.pending.newFolder = newFolder && in != -1;
            if (image.empty) {
                slot.failureTag = kWriteTag;
                slot.failure = "error: empty histogram, " + slot.path + " not written";
                break;
            }
            if (!image.encoded) {
                fail(slot);
                break;
            }
            if (!writeSlot(batch, slot, image.bytes.data(), image.bytes.size())) break;
        }
        if (batch.stopped) return;
    }
    batch.folderEnds.push_back(batch.cameras.size());
}

// Renames every written file over its final name, camera by camera up to the
// camera's first failure; the files after it are removed.
void commit(WriteBatch& batch)
{
    for (auto& camera : batch.cameras) {
        bool failed = false;
        for (FileSlot& slot : camera) {
            if (failed) {
                platform::discardPending(slot.pending);
                continue;
            }
            if (!slot.written) {
                failed = true;
                continue;
            }
            if (!platform::replaceWithPending(slot.pending)) {
                fail(slot);
                failed = true;
                continue;
            }
            ++batch.replaced;
            if (!atStep(batch, LearnWriteStep::FileReplaced)) return;
        }
    }
}

// Logs the first failure of every camera; true for each folder whose cameras
// all succeeded.
std::vector<bool> report(const WriteBatch& batch)
{
    std::vector<bool> folderOk(batch.folderEnds.size(), true);
    std::size_t folder = 0;
    for (std::size_t k = 0; k < batch.cameras.size(); ++k) {
        while (k >= batch.folderEnds[folder]) ++folder;
        for (const FileSlot& slot : batch.cameras[k]) {
            if (slot.failure.empty() && !slot.silent) continue;
            folderOk[folder] = false;
            if (!slot.silent) {
                Jotrail::put(slot.failureTag, slot.failure);
                if (slot.failureTag == "saveJsonFile") std::cout << slot.failure << std::endl;
            }
            break;
        }
    }
    return folderOk;
}

template <class Result>
std::vector<CameraFiles> everyCamerasFiles(const std::vector<CameraInfo>& cameras, const std::vector<Result>& results)
{
    std::vector<CameraFiles> files;
    files.reserve(cameras.size());
    platform::PngEncoder png;
    for (std::size_t k = 0; k < cameras.size() && k < results.size(); ++k) {
        files.push_back(cameraFiles("ccd" + std::to_string(cameras[k].cameraId), results[k], png));
    }
    return files;
}

// The files of cameras into one folder, replaced at once.
bool writeOneFolder(const std::string& folder, const std::vector<CameraFiles>& cameras)
{
    const LearnWriteOptions options;
    WriteBatch batch(options);
    writeFolder(batch, folder, cameras);
    syncOpenFiles(batch);
    commit(batch);
    return report(batch).front();
}

// Writes one stage: the stage line, the folder check, the lock of the stage
// folder, the removal of the old data folders, the new data folder 1, and
// every camera's files into the stage folder and into data folder 1.
template <class Result>
bool writeStage(const char* root, int stage, const char* label, const std::vector<CameraInfo>& cameras,
                const std::vector<Result>& results, const LearnWriteOptions& options)
{
    if (cameras.empty() || cameras.size() != results.size()) return false;
    Jotrail::put(kWriteTag, label + std::to_string(results.size()) + " results");

    // The folder names come from a record; a name that climbs out of the
    // learn folder would make the removal below delete folders it chose.
    const CameraInfo& first = cameras.front();
    if (root == nullptr) {
        Jotrail::put(kWriteTag, "error: no root folder given, nothing written");
        return false;
    }
    if (!isSafeFolderName(first.folderName) || !isSafeFolderName(first.subFolderName)) {
        Jotrail::put(kWriteTag, "error: folder " + first.folderName + "/" + first.subFolderName + " of camera " +
                                    std::to_string(first.cameraId) +
                                    " leads outside the learn folder, nothing written");
        return false;
    }

    const std::string stageFolder = stageFolderPath(learnFolderPath(root, first), stage);
    const std::string dataFolder = dataFolderPath(stageFolder, 1);
    const std::vector<CameraFiles> files = everyCamerasFiles(cameras, results);

    // Another writer of the same stage folder finishes first. A stage folder
    // that cannot be made or locked is written unlocked: its files then fail
    // or are written as they can.
    std::vector<std::string> made;
    platform::createFolders(stageFolder, &made);
    platform::FolderLock lock;
    lock.lock(stageFolder);
    platform::removeLeftovers(stageFolder);

    // The loop ends at the first data folder that is not there. One that is
    // there but cannot be removed whole would leave old data beside the new:
    // the stage is then not written as asked, although its files still are.
    bool removed = true;
    for (int i = 1;; ++i) {
        const std::string folder = dataFolderPath(stageFolder, i);
        const platform::Removal removal = platform::removeDataFolder(folder);
        if (removal == platform::Removal::Removed) continue;
        if (removal == platform::Removal::Failed) {
            Jotrail::put(kWriteTag, "error: cannot remove " + folder);
            removed = false;
        }
        break;
    }
    std::vector<std::string> madeData;
    platform::createFolders(dataFolder, &madeData);  // a failure shows in the writes below

    WriteBatch batch(options);
    if (!atStep(batch, LearnWriteStep::Locked)) return false;
    writeFolder(batch, stageFolder, files);
    if (!batch.stopped) writeFolder(batch, dataFolder, files, !madeData.empty());
    if (batch.stopped) return false;
    if (options.durable) {
        syncOpenFiles(batch);
        if (!atStep(batch, LearnWriteStep::FilesSynced)) return false;
    }
    commit(batch);
    if (batch.stopped) return false;

    // The renames, the new data folder 1 and any folder made on the way
    // reach stable storage too.
    bool synced = true;
    if (options.durable && batch.replaced > 0) {
        synced = batch.folders[1].sync() && batch.folders[0].sync();
        for (const std::string& folder : made) {
            const std::size_t slash = folder.find_last_of("/\\");
            if (slash != std::string::npos && !platform::syncFolder(folder.substr(0, slash + 1))) synced = false;
        }
        if (!synced) Jotrail::put(kWriteTag, "error: cannot sync " + stageFolder);
    }
    if (!atStep(batch, LearnWriteStep::Done)) return false;
    const std::vector<bool> ok = report(batch);
    return ok[0] && ok[1] && removed && synced;
}

bool onlyDotsAndBlanks(const std::string& component)
{
    return component.find_first_not_of(". ") == std::string::npos;
}

}  // namespace

bool writeLearnStage(const PCBLearnCollectorImpl& impl, const char* root, const LearnWriteOptions& options)
{
    if (impl.stageOneCollected) {
        return writeStage(root, 1, "stage one have ", impl.stageOneCameras, impl.stageOneResults, options);
    }
    if (impl.stageTwoCollected) {
        return writeStage(root, 2, "stage two have ", impl.stageTwoCameras, impl.stageTwoResults, options);
    }
    if (impl.stageThreeCollected) {
        return writeStage(root, 3, "stage three have ", impl.stageThreeCameras, impl.stageThreeResults, options);
    }
    return false;
}

bool writeLearnStage(const PCBLearnCollectorImpl& collected, const char* root)
{
    return writeLearnStage(collected, root, LearnWriteOptions{});
}

bool isSafeFolderName(const std::string& name)
{
    if (name.empty()) return true;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.find(':') != std::string::npos || name.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string component = name.substr(start, end - start);
        if (!component.empty() && onlyDotsAndBlanks(component)) return false;
        start = end + 1;
    }
    return true;
}

std::string learnFolderPath(const char* root, const CameraInfo& first)
{
    const std::string path = std::string(root) + "/Learn/" + first.folderName + "/" + first.subFolderName;
    return toBackslashPath(path.c_str());
}

std::string stageFolderPath(const std::string& learnFolder, int stage)
{
    return learnFolder + kSeparator + "Stage" + std::to_string(stage);
}

std::string dataFolderPath(const std::string& stageFolder, int index)
{
    return stageFolder + kSeparator + "data" + std::to_string(index);
}

bool writeCameraResult(const char* folder, const char* name, const StageOneResult& result)
{
    platform::PngEncoder png;
    return writeOneFolder(folder, {cameraFiles(name, result, png)});
}

bool writeCameraResult(const char* folder, const char* name, const StageTwoResult& result)
{
    platform::PngEncoder png;
    return writeOneFolder(folder, {cameraFiles(name, result, png)});
}

bool writeCameraResult(const char* folder, const char* name, const StageThreeResult& result)
{
    platform::PngEncoder png;
    return writeOneFolder(folder, {cameraFiles(name, result, png)});
}

}  // namespace corvane
