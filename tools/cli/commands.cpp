/*
 * Builds the command line of the tool: the options that the subcommands share, which the parser
 * writes straight into the message and log settings, and the subcommands, which store their action
 * in the run object passed in. addToolOptions has to come before addCommands, because addCommands
 * copies the app's options into the help footer of the subcommands. The validators and the usage
 * hint serve the errors of a wrong command line.
 */
#include "commands.h"

#include "messages.h"
#include "records_io.h"
#include "run_log.h"

#include <cstdio>

namespace corvane::cli {

namespace {

constexpr const char* kExitCodesHelp = "Exit codes: 0 done, 1 a file could not be read, decoded or written, 2 usage.";

// The options of every subcommand as the help of each lists them.
std::string toolOptionsHelp(const CLI::App& app)
{
    std::string help = "Options of every subcommand (before or after its name):";
    for (const CLI::Option* option : app.get_options()) {
        if (option == app.get_help_ptr() || option == app.get_version_ptr()) continue;
        std::string name = option->get_name(false, true);
        // Flags expect no value and show their name alone; --log expects one and shows as "--log
        // FILE".
        if (option->get_items_expected_min() > 0) name += " " + option->get_type_name();
        char line[40];
        // The name is padded to 27 columns, so descriptions line up behind 30 characters: two
        // spaces, the name, one space. A longer name keeps its line, and the description starts on
        // the next one behind 30 spaces.
        std::snprintf(line, sizeof line, "  %-27s", name.c_str());
        help += "\n" + std::string(line) + (name.size() > 27 ? "\n" + std::string(30, ' ') : " ") +
                option->get_description();
    }
    return help;
}

}  // namespace

void addToolOptions(CLI::App& app)
{
    MessageSettings& messages = messageSettings();
    app.add_flag("-q,--quiet", messages.quiet, "Print only errors and warnings on stderr, no notes");
    app.add_flag("--json-errors", messages.jsonErrors,
                 "Print each error and warning on stderr as one JSON object (level, file, offset, field, reason)");
    app.add_flag("--strict", messages.strict,
                 "Refuse empty record files and bytes after a record that are not square-matrix padding");
    LogSettings& log = logSettings();
    app.add_option("--log", log.file,
                   "File that takes the library's log lines (default DebugMessage/Corvane.log below the current "
                   "folder; none: no log file)")
        ->type_name("FILE")
        ->check(kNotEmpty);
    app.add_flag("-v,--verbose", log.verbose, "Also print the library's log lines of this run on stderr");
    app.footer(std::string(kLogHelp) + "\n" + kFileOrderHelp + "\n" + kExitCodesHelp);
}

void addCommands(CLI::App& app, Action& run)
{
    addClassifyCommand(app, run);
    addQueryCommand(app, run);
    addLearnCommand(app, run);
    addCheckCommand(app, run);
    addDecodeCommand(app, run);
    addEncodeCommand(app, run);
    addSampleCommand(app, run);
    addReportCommand(app, run);
    addCfxCommand(app, run);
    addExportCommand(app, run);
    addDemoCommand(app, run);
    const std::string options = toolOptionsHelp(app);
    // The filter that accepts everything is needed: without one CLI11 returns the subcommands
    // already parsed, and before parsing there are none.
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        const std::string footer = command->get_footer();
        // The command's own footer stays in front, so it has to be set before this loop runs.
        command->footer((footer.empty() ? "" : footer + "\n\n") + options + "\n" + kExitCodesHelp);
    }
}

std::string usageHint(const CLI::App& app)
{
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return " (see corvane " + (chosen.empty() ? std::string() : chosen.front()->get_name() + " ") + "--help)";
}

// CLI11 takes an empty returned text as acceptance and other text as the reason for refusal.
const CLI::Validator kNotEmpty(
    [](const std::string& value) { return value.empty() ? std::string("an empty name") : std::string(); }, "", "not empty");

const CLI::Validator kFolderName(
    [](const std::string& value) {
        if (value.empty()) return std::string("an empty name");
        if (value == "-") return std::string("- (standard output) cannot take a folder of files");
        return std::string();
    },
    "", "folder");

}  // namespace corvane::cli
