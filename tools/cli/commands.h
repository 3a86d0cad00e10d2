// Subcommands of the corvane tool. Each add*Command registers its options
// on the app and sets run to the action that returns the exit code.
#ifndef CORVANE_CLI_COMMANDS_H
#define CORVANE_CLI_COMMANDS_H

#include <CLI/CLI.hpp>

#include <functional>

namespace corvane::cli {

using Action = std::function<int()>;

// Exit codes: 0 done, 1 a file could not be read, decoded or written, 2 usage.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The options of every subcommand (messages and the log), on the app.
void addToolOptions(CLI::App& app);

// Every subcommand, in the order the help lists them.
void addCommands(CLI::App& app, Action& run);

void addClassifyCommand(CLI::App& app, Action& run);
void addDemoCommand(CLI::App& app, Action& run);
void addDecodeCommand(CLI::App& app, Action& run);
void addEncodeCommand(CLI::App& app, Action& run);
void addQueryCommand(CLI::App& app, Action& run);
void addLearnCommand(CLI::App& app, Action& run);
void addSampleCommand(CLI::App& app, Action& run);
void addReportCommand(CLI::App& app, Action& run);
void addCfxCommand(CLI::App& app, Action& run);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_COMMANDS_H
