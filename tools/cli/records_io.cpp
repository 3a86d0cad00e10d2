#include "records_io.h"

#include "commands.h"
#include "devkit/record_files.h"

#include <iostream>

namespace corvane::cli {

std::vector<cv::Mat> readRecordFiles(const std::vector<std::string>& paths)
{
    std::vector<cv::Mat> matrices;
    matrices.reserve(paths.size());
    for (const std::string& path : paths) {
        try {
            matrices.push_back(devkit::readRecordFile(path));
        } catch (const std::exception& e) {
            throw FileError(path + ": " + e.what());
        }
    }
    return matrices;
}

void checkEachRecordDecodes(const std::vector<std::string>& paths, const std::vector<cv::Mat>& matrices,
                            const std::function<void(ByteReader&)>& decode)
{
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        if (matrices[i].empty()) continue;
        try {
            ByteReader reader(matrices[i]);
            decode(reader);
        } catch (const std::exception& e) {
            throw FileError(paths[i] + ": " + e.what());
        }
    }
}

void writeRecordOutput(const std::string& path, const cv::Mat& matrix)
{
    try {
        devkit::writeRecordFile(path, matrix);
    } catch (const std::exception& e) {
        throw FileError(path + ": " + e.what());
    }
}

int reportFailure(const std::string& message)
{
    std::cerr << "corvane: " << message << '\n';
    return kExitFailure;
}

}  // namespace corvane::cli
