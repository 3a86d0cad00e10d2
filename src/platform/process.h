// The process's standard streams and environment, for the tool; implemented
// with the file-system layer in posix.cpp and windows.cpp.
#ifndef CORVANE_PLATFORM_PROCESS_H
#define CORVANE_PLATFORM_PROCESS_H

#include <cstdio>
#include <string>

namespace corvane::platform {

// Makes stream carry bytes as they are: on Windows no CR LF translation and
// no end of input at Ctrl-Z; elsewhere every stream already does.
void setBinaryMode(std::FILE* stream);

// True when stream is a terminal.
bool isTerminal(std::FILE* stream);

// Sets the environment variable name of this process to value.
void setEnvironment(const std::string& name, const std::string& value);
// The value of the environment variable name; empty when it is not set.
std::string environment(const std::string& name);

// Makes a new, empty folder of this process's own among the system's
// temporary files (TMPDIR, else /tmp, with mode 0700; on Windows the
// folder GetTempPath names) and gives its native path; empty when none can
// be made.
std::string makeTemporaryFolder();

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_PROCESS_H
