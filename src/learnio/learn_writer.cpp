#include "learnio/learn_writer.h"

#include "corvane/jotrail.h"
#include "learn/learn_collector.h"
#include "learnio/json_file.h"
#include "learnio/stage_json.h"
#include "platform/file_system.h"

#include <algorithm>
#include <string>

namespace corvane {
namespace {

const char* const kWriteTag = "write";
const char* const kSeparator = "\\\\";

bool onlyDotsAndBlanks(const std::string& component)
{
    return component.find_first_not_of(". ") == std::string::npos;
}

std::string cameraBase(const char* folder, const char* name)
{
    return toBackslashPath(folder) + kSeparator + name;
}

// One histogram image; a failure is logged with the path, as a JSON file
// that cannot be saved is.
bool writeHistogram(const std::string& path, const cv::Mat& histogram)
{
    if (histogram.empty()) {
        Jotrail::put(kWriteTag, "error: empty histogram, " + path + " not written");
        return false;
    }
    if (platform::writeImage(path, histogram)) return true;
    Jotrail::put(kWriteTag, "save " + path + " failed!");
    return false;
}

template <class Result>
bool writeEveryCamera(const char* folder, const std::vector<CameraInfo>& cameras, const std::vector<Result>& results)
{
    const std::string dir = toBackslashPath(folder);
    bool allOk = true;
    for (std::size_t k = 0; k < cameras.size() && k < results.size(); ++k) {
        const std::string name = "ccd" + std::to_string(cameras[k].cameraId);
        if (!writeCameraResult(dir.c_str(), name.c_str(), results[k])) allOk = false;
    }
    return allOk;
}

// Writes one stage: the stage line, the folder check, the removal of the
// old data folders, the new data folder 1, and every camera's files into the
// stage folder and into data folder 1.
template <class Result>
bool writeStage(const char* root, int stage, const char* label,
                const std::vector<CameraInfo>& cameras, const std::vector<Result>& results)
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
    // The loop ends at the first data folder that is not there. One that is
    // there but cannot be removed whole would leave old data beside the new:
    // the stage is then not written as asked, although its files still are.
    bool removed = true;
    for (int i = 1;; ++i) {
        const std::string folder = dataFolderPath(stageFolder, i);
        if (platform::removeFolder(folder)) continue;
        if (platform::isFolder(folder)) {
            Jotrail::put(kWriteTag, "error: cannot remove " + folder);
            removed = false;
        }
        break;
    }
    const std::string dataFolder = dataFolderPath(stageFolder, 1);
    platform::createFolders(dataFolder);  // a failure shows in the writes below

    const bool okStage = writeEveryCamera(stageFolder.c_str(), cameras, results);
    const bool okData = writeEveryCamera(dataFolder.c_str(), cameras, results);
    return okStage && okData && removed;
}

}  // namespace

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
    const std::string base = cameraBase(folder, name);
    nlohmann::json doc;
    if (!stageOneToJson(result, doc)) return false;
    return saveJsonFile((base + ".json").c_str(), doc);
}

bool writeCameraResult(const char* folder, const char* name, const StageTwoResult& result)
{
    const std::string base = cameraBase(folder, name);
    nlohmann::json doc;
    if (!stageTwoToJson(result, doc)) return false;
    if (!saveJsonFile((base + ".json").c_str(), doc)) return false;
    // An empty histogram counts as a failure of the camera, like an image
    // that cannot be written; the images after it are not written.
    return writeHistogram(base + "_conductorHist1D.png", result.conductorHist1D) &&
           writeHistogram(base + "_laminateHist1D.png", result.laminateHist1D);
}

bool writeCameraResult(const char* folder, const char* name, const StageThreeResult& result)
{
    const std::string base = cameraBase(folder, name);
    nlohmann::json doc;
    if (!stageThreeToJson(result, doc)) return false;
    return saveJsonFile((base + ".json").c_str(), doc);
}

bool writeLearnStage(const PCBLearnCollectorImpl& collected, const char* root)
{
    const PCBLearnCollectorImpl& c = collected;
    if (c.stageOneCollected) return writeStage(root, 1, "stage one have ", c.stageOneCameras, c.stageOneResults);
    if (c.stageTwoCollected) return writeStage(root, 2, "stage two have ", c.stageTwoCameras, c.stageTwoResults);
    if (c.stageThreeCollected) {
        return writeStage(root, 3, "stage three have ", c.stageThreeCameras, c.stageThreeResults);
    }
    return false;
}

}  // namespace corvane
