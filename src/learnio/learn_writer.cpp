#include "learnio/learn_writer.h"

#include "corvane/jotrail.h"
#include "learn/learn_collector.h"
#include "learnio/json_file.h"
#include "learnio/stage_json.h"
#include "platform/file_system.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace corvane {
namespace {

const char* const kWriteTag = "write";
const char* const kSeparator = "\\\\";
const char* const kDataOne = "data1";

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
    std::string document;  // the JSON file's bytes
    std::vector<ImageBytes> images;
};

// A histogram as cv::imwrite writes it: OpenCV's PNG encoder with its
// default parameters. A matrix that it refuses (two channels, say) is not
// encoded.
ImageBytes imageBytes(const char* suffix, const cv::Mat& histogram)
{
    ImageBytes image;
    image.suffix = suffix;
    image.empty = histogram.empty();
    if (image.empty) return image;
    try {
        image.encoded = cv::imencode(".png", histogram, image.bytes);
    } catch (const cv::Exception&) {
        image.encoded = false;
    }
    return image;
}

// The document routines always return true: every result makes a document.
template <class Result>
CameraFiles cameraFiles(std::string name, const Result& result)
{
    CameraFiles files;
    files.name = std::move(name);
    nlohmann::json doc;
    if constexpr (std::is_same<Result, StageOneResult>::value) stageOneToJson(result, doc);
    if constexpr (std::is_same<Result, StageTwoResult>::value) stageTwoToJson(result, doc);
    if constexpr (std::is_same<Result, StageThreeResult>::value) stageThreeToJson(result, doc);
    files.document = platform::textModeBytes(jsonFileText(doc));
    if constexpr (std::is_same<Result, StageTwoResult>::value) {
        files.images.push_back(imageBytes("_conductorHist1D.png", result.conductorHist1D));
        files.images.push_back(imageBytes("_laminateHist1D.png", result.laminateHist1D));
    }
    return files;
}

// One file of a write and what became of it. A failure is reported after
// the write, in the order the files were written.
struct FileSlot {
    std::string path;  // final name, library form: the messages and the gb2312 retry
    // Where it is written: path, or its name in the new data folder 1 while
    // that is built; empty when that folder could not be made.
    std::string at;
    bool document = false;
    platform::PendingFile pending;
    bool written = false;
    std::string failureTag;
    std::string failure;
};

// The files of every camera in every folder of one write, from their
// temporaries to their final names.
struct WriteBatch {
    const LearnWriteOptions& options;
    std::vector<std::vector<FileSlot>> cameras;  // per folder, per camera
    std::vector<std::size_t> folderEnds;         // end of each folder's cameras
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

// Keeps the first failure's reason for the caller, when it asks for it.
void noteFailure(const LearnWriteOptions& options, const std::string& path, std::error_code reason, bool folder)
{
    if (options.failure == nullptr || !reason || !options.failure->path.empty()) return;
    *options.failure = LearnWriteFailure{platform::nativePath(path), reason, folder};
}

void fail(WriteBatch& batch, FileSlot& slot)
{
    noteFailure(batch.options, slot.path, slot.pending.error, false);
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
                fail(batch, slot);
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
    const bool written = slot.document ? writeDocumentPending(slot.at, slot.path, data, size, durable, slot.pending)
                                       : !slot.at.empty() && platform::writePending(slot.at, data, size, durable, slot.pending);
    if (!written) {
        fail(batch, slot);
        return false;
    }
    slot.written = true;
    if (durable) {
        platform::startSync(slot.pending);
        if (++batch.openFiles >= kOpenFilesPerSync) syncOpenFiles(batch);
    }
    return atStep(batch, LearnWriteStep::FileWritten);
}

// Every camera's files into folder, under their temporary names. dir: the
// folder's path in the messages; writeDir: where the files are written (dir,
// or the new data folder 1 while it is built; empty when that could not be
// made). direct: the folder is new and not yet in place, so the files are
// written at their names.
void writeFolder(WriteBatch& batch, const platform::OpenFolder& folder, const std::string& dir,
                 const std::string& writeDir, const std::vector<CameraFiles>& cameras, bool direct = false)
{
    const std::intptr_t open = folder.handle();
    for (const CameraFiles& files : cameras) {
        batch.cameras.emplace_back();
        std::vector<FileSlot>& slots = batch.cameras.back();
        const std::string base = dir + kSeparator + files.name;
        const std::string writeBase = writeDir.empty() ? std::string() : writeDir + kSeparator + files.name;
        const auto place = [&](FileSlot& slot, const char* ending) {
            slot.path = base + ending;
            if (!writeBase.empty()) slot.at = writeBase + ending;
            // A name with a separator of its own lies below the open folder.
            slot.pending.folder = files.name.find_first_of("/\\") == std::string::npos ? open : -1;
            slot.pending.direct = direct && slot.pending.folder != -1;
        };
        slots.reserve(1 + files.images.size());
        slots.emplace_back();
        place(slots.back(), ".json");
        slots.back().document = true;
        if (!writeSlot(batch, slots.back(), files.document.data(), files.document.size())) {
            if (batch.stopped) return;
            continue;
        }
        // An empty histogram counts as a failure of the camera, like an image
        // that cannot be written; the images after it are not written.
        for (const ImageBytes& image : files.images) {
            slots.emplace_back();
            FileSlot& slot = slots.back();
            place(slot, image.suffix);
            if (image.empty) {
                slot.failureTag = kWriteTag;
                slot.failure = "error: empty histogram, " + slot.path + " not written";
                break;
            }
            if (!image.encoded) {
                fail(batch, slot);
                break;
            }
            if (!writeSlot(batch, slot, image.bytes.data(), image.bytes.size())) break;
        }
        if (batch.stopped) return;
    }
    batch.folderEnds.push_back(batch.cameras.size());
}

// Renames every written file over its final name, camera by camera up to the
// camera's first failure; the files after it are removed. The files of a new
// folder are closed where they are.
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
                fail(batch, slot);
                failed = true;
                continue;
            }
            if (slot.pending.direct) continue;  // in place with its folder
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
            if (slot.failure.empty()) continue;
            folderOk[folder] = false;
            Jotrail::put(slot.failureTag, slot.failure);
            if (slot.failureTag == "saveJsonFile") std::cout << slot.failure << std::endl;
            break;
        }
    }
    return folderOk;
}

// The files of every camera, in camera order. Of cameras that share an id
// (a misconfigured line sends both), the later one's files take the names,
// as when each camera's files replaced the earlier ones of their names.
template <class Result>
std::vector<CameraFiles> everyCamerasFiles(const std::vector<CameraInfo>& cameras, const std::vector<Result>& results)
{
    const std::size_t count = std::min(cameras.size(), results.size());
    std::map<std::int32_t, std::size_t> last;
    for (std::size_t k = 0; k < count; ++k) last[cameras[k].cameraId] = k;
    std::vector<CameraFiles> files;
    files.reserve(last.size());
    for (std::size_t k = 0; k < count; ++k) {
        if (last[cameras[k].cameraId] != k) continue;
        files.push_back(cameraFiles("ccd" + std::to_string(cameras[k].cameraId), results[k]));
    }
    return files;
}

// The files of cameras into one folder, replaced at once.
bool writeOneFolder(const std::string& folder, const std::vector<CameraFiles>& cameras)
{
    const std::string dir = toBackslashPath(folder.c_str());
    const platform::OpenFolder open(dir);
    const LearnWriteOptions options;
    WriteBatch batch(options);
    writeFolder(batch, open, dir, dir, cameras);
    syncOpenFiles(batch);
    commit(batch);
    return report(batch).front();
}

// The folder names come from a record; a name that climbs out of the learn
// folder would make the removal of the old data folders delete folders it
// chose. False, with the reason logged, when nothing may be written.
bool stageFolderUsable(const char* root, const CameraInfo& first)
{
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
    return true;
}

void cannotRemove(const std::string& stageFolder, const std::string& name)
{
    Jotrail::put(kWriteTag, "error: cannot remove " + stageFolder + kSeparator + name);
}

// What an interrupted write left goes, and the data folders after data1 up
// to the first gap (data1 itself is replaced whole afterwards). One that is
// there but cannot be removed would leave old data in the stage folder: the
// stage is then not written as asked (removed turns false), although its
// files still are. Returns what is at data1.
platform::Entry clearStageFolder(const platform::OpenFolder& stageOpen, const std::string& stageFolder, bool& removed)
{
    for (const std::string& name : platform::removeLeftovers(stageOpen)) {
        cannotRemove(stageFolder, name);
        removed = false;
    }
    const auto isDataFolder = [](platform::Entry entry) {
        return entry == platform::Entry::Folder || entry == platform::Entry::Link;
    };
    const platform::Entry dataOne = platform::entryAt(stageOpen, kDataOne);
    for (int i = 2; isDataFolder(dataOne); ++i) {
        const std::string name = "data" + std::to_string(i);
        if (!isDataFolder(platform::entryAt(stageOpen, name))) break;
        if (!platform::removeEntry(stageOpen, name)) {
            cannotRemove(stageFolder, name);
            removed = false;
            break;
        }
    }
    return dataOne;
}

// Puts the new data folder 1, built as `building`, in the old one's place;
// true when it is there. The new folder's entries reach stable storage
// first when the write is durable (synced turns false when they cannot);
// oldData is where the old data1 went, to be removed.
bool placeDataOne(const platform::OpenFolder& stageOpen, const std::string& building, platform::OpenFolder& built,
                  const std::string& dataFolder, const std::string& builtFolder, const LearnWriteOptions& options,
                  bool& synced, std::string& oldData)
{
    if (options.durable && !built.sync()) synced = false;
    const platform::Placement placement = platform::placeFolder(stageOpen, building, built, kDataOne, oldData);
    if (placement == platform::Placement::Failed) {
        Jotrail::put(kWriteTag, "error: cannot replace " + dataFolder);
    } else if (placement == platform::Placement::Changed) {
        Jotrail::put(kWriteTag, "error: " + builtFolder + " was replaced while it was written, " + dataFolder +
                                    " not replaced");
    }
    return placement == platform::Placement::Placed;
}

// The stage folder's entries and those of the parent of every folder made on
// the way to stable storage; false when one cannot be synced.
bool syncStageFolders(const platform::OpenFolder& stageOpen, const std::vector<std::string>& made)
{
    bool synced = stageOpen.sync();
    for (const std::string& folder : made) {
        const std::size_t slash = folder.find_last_of("/\\");
        if (slash != std::string::npos && !platform::syncFolder(folder.substr(0, slash + 1))) synced = false;
    }
    return synced;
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
    const CameraInfo& first = cameras.front();
    if (!stageFolderUsable(root, first)) return false;

    const std::string stageFolder = stageFolderPath(learnFolderPath(root, first), stage);
    const std::string dataFolder = dataFolderPath(stageFolder, 1);
    const std::vector<CameraFiles> files = everyCamerasFiles(cameras, results);

    // Another writer of the same stage folder finishes first. A stage folder
    // that cannot be made or locked is written unlocked: its files then fail
    // or are written as they can. Every folder below it is named relative to
    // it, so that a link raced in for one is never followed.
    std::vector<std::string> made;
    platform::FolderFailure folderFailure;
    if (!platform::createFolders(stageFolder, &made, &folderFailure)) {
        noteFailure(options, folderFailure.at, folderFailure.reason, true);
    }
    const platform::OpenFolder stageOpen(stageFolder);
    noteFailure(options, stageFolder, stageOpen.error(), true);
    platform::FolderLock lock;
    lock.lock(stageOpen);
    bool removed = true;
    const platform::Entry dataOne = clearStageFolder(stageOpen, stageFolder, removed);

    // The new data folder 1 is built beside the old one and takes its place
    // once its files are written: data1 is at every moment the old or the
    // new one whole. A file (or a device) where data1 should be stays; its
    // files then fail.
    const std::string building =
        dataOne == platform::Entry::Other ? std::string() : platform::pendingFolderName(stageOpen, kDataOne);
    platform::OpenFolder built(stageOpen, building);
    const std::string builtFolder = built.isOpen() ? stageFolder + kSeparator + building : std::string();
    if (!building.empty()) noteFailure(options, stageFolder + kSeparator + building, built.error(), true);

    WriteBatch batch(options);
    if (!atStep(batch, LearnWriteStep::Locked)) return false;
    writeFolder(batch, stageOpen, stageFolder, stageFolder, files);
    if (!batch.stopped) writeFolder(batch, built, dataFolder, builtFolder, files, true);
    if (batch.stopped) return false;
    if (options.durable) {
        syncOpenFiles(batch);
        if (!atStep(batch, LearnWriteStep::FilesSynced)) return false;
    }
    commit(batch);
    if (batch.stopped) return false;

    bool synced = true;
    bool placed = false;  // the new data1 is in place
    std::string oldData;  // where the old data1 went, to be removed
    if (built.isOpen()) {
        placed = placeDataOne(stageOpen, building, built, dataFolder, builtFolder, options, synced, oldData);
        if (!atStep(batch, LearnWriteStep::DataFolderReplaced)) return false;
    }
    // The renames, the new data folder 1 and any folder made on the way
    // reach stable storage too.
    if (options.durable && (batch.replaced > 0 || placed)) synced = syncStageFolders(stageOpen, made) && synced;
    if (!synced) Jotrail::put(kWriteTag, "error: cannot sync " + stageFolder);
    if (!oldData.empty() && !platform::removeEntry(stageOpen, oldData)) {
        cannotRemove(stageFolder, oldData);
        removed = false;
    }
    if (!atStep(batch, LearnWriteStep::Done)) return false;
    const std::vector<bool> ok = report(batch);
    // Without a new data1 its files failed, and say so.
    return ok[0] && ok[1] && removed && synced && (placed || builtFolder.empty());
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
    return writeOneFolder(folder, {cameraFiles(name, result)});
}

bool writeCameraResult(const char* folder, const char* name, const StageTwoResult& result)
{
    return writeOneFolder(folder, {cameraFiles(name, result)});
}

bool writeCameraResult(const char* folder, const char* name, const StageThreeResult& result)
{
    return writeOneFolder(folder, {cameraFiles(name, result)});
}

}  // namespace corvane
