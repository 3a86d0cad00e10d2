#include "learnio/json_file.h"

#include "corvane/jotrail.h"
#include "platform/file_system.h"

#include <boost/locale/encoding.hpp>

#include <fstream>
#include <iostream>

namespace corvane {

std::string toBackslashPath(const char* path)
{
    std::string converted(path);
    for (std::size_t i = 0; i < converted.size(); ++i) {
        if (converted[i] != '/') continue;
        converted.replace(i, 1, "\\\\");
        ++i;  // past the inserted pair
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
// character set is not available.
std::string gb2312Path(const std::string& path)
{
    try {
        return boost::locale::conv::from_utf(path, "gb2312");
    } catch (const std::exception&) {
        return {};
    }
}

bool reportSaveFailure(const std::string& path)
{
    const std::string message = "save " + path + " failed!";
    Jotrail::put("saveJsonFile", message);
    std::cout << message << std::endl;
    return false;
}

}  // namespace

bool saveJsonFile(const char* path, const nlohmann::json& doc)
{
    const std::string given(path);
    std::ofstream stream;
    if (!platform::openTextOutput(stream, given)) {
        const std::string converted = gb2312Path(given);
        if (!converted.empty()) platform::openTextOutput(stream, converted);
    }
    if (!stream.is_open()) return reportSaveFailure(given);

    // A document that is not wholly on disk (a full disk, a failing device)
    // is a failed save, like a file that cannot be opened.
    stream << jsonFileText(doc);
    stream.flush();
    stream.close();
    if (stream.fail()) return reportSaveFailure(given);
    return true;
}

}  // namespace corvane
