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
// Where the log goes, for the help of the commands that run a collector.
constexpr const char* kLogHelp =
    "The collectors log to DebugMessage/Corvane.log below the current folder (--log FILE: elsewhere; "
    "--verbose: also on stderr).";

struct LogSettings {
    std::string file = kDefaultLogFile;
    bool verbose = false;  // echo this run's log lines on stderr
};
LogSettings& logSettings();

// Sends the library's lines to logSettings().file: the logging stand-in
// takes JOTRAIL_FILE, when set, instead of the file its caller names.
void applyLogSettings();

// A warning when the log's path is taken by a folder or anything else the
// library does not log to.
void checkLogFile();

struct LogLine {
    std::string tag;
    std::string message;
};

// The lines appended to the log from construction on.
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
