// The library's diagnostic log during one run of the tool: where it goes,
// and the lines this run added, so that the reasons the library logs reach
// the user on stderr.
#ifndef CORVANE_CLI_RUN_LOG_H
#define CORVANE_CLI_RUN_LOG_H

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::cli {

// The log file as the library names it, below the current folder.
constexpr const char* kDefaultLogFile = "DebugMessage/Corvane.log";
// --log none: no log file is kept.
constexpr const char* kNoLogFile = "none";
// Where the log goes, for the help of the commands that run a collector.
constexpr const char* kLogHelp =
    "The collectors log to DebugMessage/Corvane.log below the current folder (--log FILE: elsewhere; --log none: "
    "no log file; --verbose: also on stderr).";

struct LogSettings {
    std::string file = kDefaultLogFile;
    bool verbose = false;  // echo this run's log lines on stderr
};
LogSettings& logSettings();

// Sends the library's lines to logSettings().file: the logging stand-in
// takes JOTRAIL_FILE, when set, instead of the file its caller names.
// Without --log, a JOTRAIL_FILE of the environment is the log.
void applyLogSettings();

// Called before the collectors run. With --log none the lines go to a file
// of this run's own among the temporary files, so that --verbose and the
// reasons the library logs still reach stderr, and finishLog removes it. A
// warning when the log cannot take the lines: its path is taken by a folder
// or anything else the library does not log to, or the file or its folder
// cannot be made or written.
void prepareLog();

// Removes the log of --log none; at the end of the run.
void finishLog();

struct LogLine {
    std::string tag;
    std::string message;
};

// The lines appended to the log from construction on (which prepares the
// log).
class RunLog {
public:
    RunLog();
    std::vector<LogLine> lines() const;
    // With --verbose, prints the lines not yet echoed as "log: [tag] message".
    void echo();

private:
    std::uintmax_t start_ = 0;
    std::size_t echoed_ = 0;
};

}  // namespace corvane::cli

#endif  // CORVANE_CLI_RUN_LOG_H
