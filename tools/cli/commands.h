// Subcommands of the corvane tool. Each add*Command registers its options
// on the app and sets run to the action that returns the exit code.
#ifndef CORVANE_CLI_COMMANDS_H
#define CORVANE_CLI_COMMANDS_H

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace corvane::cli {

using Action = std::function<int()>;

// Exit codes: 0 done, 1 a file could not be read, decoded or written, 2 usage.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The options of every subcommand (messages and the log), on the app.
void addToolOptions(CLI::App& app);

// Every subcommand, in the order the help lists them; each one's help ends
// with the options of every subcommand and the exit codes.
void addCommands(CLI::App& app, Action& run);

// " (see corvane SUBCOMMAND --help)" for the subcommand the command line
// chose, " (see corvane --help)" before one is chosen: the end of a usage
// error's line.
std::string usageHint(const CLI::App& app);

// Checks of option values, usage errors when they fail: a file name that is
// not empty; a folder to write into, neither empty nor "-".
extern const CLI::Validator kNotEmpty;
extern const CLI::Validator kFolderName;

void addClassifyCommand(CLI::App& app, Action& run);
void addDemoCommand(CLI::App& app, Action& run);
void addDecodeCommand(CLI::App& app, Action& run);
void addEncodeCommand(CLI::App& app, Action& run);
void addQueryCommand(CLI::App& app, Action& run);
void addLearnCommand(CLI::App& app, Action& run);
void addSampleCommand(CLI::App& app, Action& run);
void addReportCommand(CLI::App& app, Action& run);
void addCfxCommand(CLI::App& app, Action& run);
void addExportCommand(CLI::App& app, Action& run);
void addCheckCommand(CLI::App& app, Action& run);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_COMMANDS_H
