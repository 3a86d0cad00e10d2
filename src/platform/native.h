// What the two systems' files of the platform layer (posix.cpp,
// windows.cpp) give the code they share (file_system.cpp). Seen by the
// platform layer only.
#ifndef CORVANE_PLATFORM_NATIVE_H
#define CORVANE_PLATFORM_NATIVE_H

#include "platform/file_system.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace corvane::platform::native {

// The separators of a native path: "/" on POSIX, "\\/" on Windows.
extern const char* const kSeparators;

// The reason the last failed call of this thread gave (errno, or Windows'
// last error in errno's terms where it has one).
std::error_code lastError();

// A path of std::filesystem as the narrow text the system's file calls take.
std::string systemText(const std::filesystem::path& path);

// The temporary's name beside a native path: "." + its name +
// kPendingEnding in the same folder.
std::string pendingName(const std::string& native);

// text converted from UTF-8 to gb2312 as gb2312Text describes it, for a
// text that is not ASCII.
std::string gb2312Bytes(const std::string& text);

// True for the names that removeLeftovers removes.
bool isLeftoverName(const char* name);

}  // namespace corvane::platform::native

namespace corvane::platform {

// Keeps the reason of a failure (lastError) in file before the cleanup makes
// calls of its own; false.
bool failed(PendingFile& file);
// The same, then the pending file discarded; false.
bool discardAfterFailure(PendingFile& file);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_NATIVE_H
