/*
 * Turns JSON documents into file bytes and stores them, trying the path as given first and its
 * gb2312 form second. saveJsonFile finishes the file and reports a failure itself;
 * writeDocumentPending only fills the PendingFile, so its caller must still put the file in place
 * and report failures.
 */
#include "learnio/json_file.h"

#include "corvane/jotrail.h"

#include <algorithm>
#include <iostream>

namespace corvane {

std::string toBackslashPath(const char* path)
{
    const std::size_t length = std::char_traits<char>::length(path);
    // Each slash grows by one character, so the reserved size is exact: "a/b" needs 3 + 1 = 4.
    const std::size_t slashes = static_cast<std::size_t>(std::count(path, path + length, '/'));
    std::string converted;
    converted.reserve(length + slashes);
    for (const char* at = path; at != path + length; ++at) {
        if (*at == '/') {
            converted.append(2, '\\');
        } else {
            converted += *at;
        }
    }
    return converted;
}

std::string jsonFileText(const nlohmann::json& doc)
{
    // Strict handling makes dump throw on invalid UTF-8, so saveJsonFile is left by that exception
    // before it touches a file.
    return doc.dump(4, ' ', false, nlohmann::json::error_handler_t::strict) + '\n';
}

bool writeDocumentPending(const std::string& at, const std::string& path, const void* data, std::size_t size,
                          bool keepOpen, platform::PendingFile& file)
{
    if (!at.empty() && platform::writePending(at, data, size, keepOpen, file)) return true;
    const std::string converted = platform::gb2312Text(path);
    // The converted folder is another one.
    file.folder = -1;
    // Goes with the folder: learn_writer.cpp sets direct only for a file named in an open folder.
    file.direct = false;
    return !converted.empty() && platform::writePending(converted, data, size, keepOpen, file);
}

bool reportSaveFailure(const std::string& path)
{
    const std::string message = "save " + path + " failed!";
    Jotrail::put("saveJsonFile", message);
    std::cout << message << std::endl;
    return false;
}

bool saveJsonFile(const char* path, const nlohmann::json& doc)
{
    const std::string given(path);
    const std::string bytes = platform::textModeBytes(jsonFileText(doc));
    // The result tests true on failure, hence the negation.
    if (!platform::writeFileWhole(given, bytes.data(), bytes.size(), false)) return true;
    const std::string converted = platform::gb2312Text(given);
    if (!converted.empty() && !platform::writeFileWhole(converted, bytes.data(), bytes.size(), false)) return true;
    return reportSaveFailure(given);
}

}  // namespace corvane
