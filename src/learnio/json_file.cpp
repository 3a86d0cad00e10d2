#include "learnio/json_file.h"

#include "corvane/jotrail.h"

#include <algorithm>
#include <climits>
#include <iostream>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <boost/locale/encoding.hpp>
#endif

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
#if defined(_WIN32)
    // Through the system's code page 936 (GBK): of its codes the ASCII bytes
    // and the two-byte codes with both bytes from 0xA1 are gb2312's. Text that
    // is not UTF-8 gives no path.
    if (path.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int size = static_cast<int>(path.size());
    const int wideSize = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
    if (wideSize <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), wideSize);

    std::string converted;
    for (const wchar_t c : wide) {
        char bytes[4];
        BOOL missing = FALSE;
        const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &c, 1, bytes, sizeof bytes, nullptr, &missing);
        const auto byte0 = static_cast<unsigned char>(bytes[0]);
        const auto byte1 = static_cast<unsigned char>(bytes[1]);
        if (missing || !((n == 1 && byte0 < 0x80) || (n == 2 && byte0 >= 0xA1 && byte1 >= 0xA1))) continue;
        converted.append(bytes, static_cast<std::size_t>(n));
    }
    return converted;
#else
    try {
        return boost::locale::conv::from_utf(path, "gb2312");
    } catch (const std::exception&) {
        return {};
    }
#endif
}

}  // namespace

bool writeDocumentPending(const std::string& at, const std::string& path, const void* data, std::size_t size,
                          bool keepOpen, platform::PendingFile& file)
{
    if (!at.empty() && platform::writePending(at, data, size, keepOpen, file)) return true;
    const std::string converted = gb2312Path(path);
    // The converted folder is another one.
    file.folder = -1;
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
    platform::PendingFile file;
    const std::string bytes = platform::textModeBytes(jsonFileText(doc));
    if (!writeDocumentPending(given, given, bytes.data(), bytes.size(), false, file) ||
        !platform::replaceWithPending(file)) {
        return reportSaveFailure(given);
    }
    return true;
}

}  // namespace corvane
