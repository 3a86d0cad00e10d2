#include "learnio/json_file.h"

#include "corvane/jotrail.h"

#include <boost/locale/encoding.hpp>

#include <algorithm>
#include <iostream>

namespace corvane {

std::string toBackslashPath(const char* path)
{
    const std::size_t length = std::char_traits<char>::length(path);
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
    return doc.dump(4, ' ', false, nlohmann::json::error_handler_t::strict) + '\n';
}

namespace {

// The same path in the gb2312 character set, for hosts whose file names are
// stored in it; characters it cannot express are dropped. Empty when the
// character set is not available or the path reads the same in it (ASCII).
std::string gb2312Path(const std::string& path)
{
    if (std::none_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return {};
    }
    try {
        return boost::locale::conv::from_utf(path, "gb2312");
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

bool writeDocumentPending(const std::string& path, const void* data, std::size_t size, bool keepOpen,
                          platform::PendingFile& file)
{
    if (platform::writePending(path, data, size, keepOpen, file)) return true;
    const std::string converted = gb2312Path(path);
    // The converted folder is another one.
    file.folder = -1;
    file.newFolder = false;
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
    platform::PendingFile file;
    const std::string bytes = platform::textModeBytes(jsonFileText(doc));
    if (!writeDocumentPending(given, bytes.data(), bytes.size(), false, file) ||
        !platform::replaceWithPending(file)) {
        return reportSaveFailure(given);
    }
    return true;
}

}  // namespace corvane
