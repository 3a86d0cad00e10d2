// corvane: decode, encode, run and show Corvane records.
#include "commands.h"
#include "messages.h"
#include "run_log.h"

#include "platform/process.h"

#include <cstdio>
#include <set>

namespace {

using namespace corvane::cli;

// A word that is neither a subcommand nor an option the tool knows gets a
// usage line of its own naming it; CLI11 would only ask for a subcommand.
bool reportUnknownWord(CLI::App& app, int argc, char** argv)
{
    std::set<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        names.insert(command->get_name());
    }
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (names.count(word)) return false;
        if (word.empty() || word[0] != '-' || word == "-") {
            reportFailure("", "unknown subcommand '" + word + "' (see corvane --help)");
            return true;
        }
        if (word[1] != '-' && word.size() > 2) continue;  // short flags together: CLI11 reads them
        const std::string name = word.substr(0, word.find('='));
        const CLI::Option* option = nullptr;
        try {
            option = app.get_option(name);
        } catch (const CLI::OptionNotFound&) {
        }
        if (option == nullptr) {
            reportFailure("", "unknown option '" + name + "' (see corvane --help)");
            return true;
        }
        if (option->get_items_expected_min() > 0 && word.find('=') == std::string::npos) ++i;  // its value
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Records go through stdin and stdout as bytes, and the console output is
    // the same on every system.
    corvane::platform::setBinaryMode(stdin);
    corvane::platform::setBinaryMode(stdout);
    corvane::platform::setBinaryMode(stderr);
    CLI::App app{"corvane: run Corvane's result collectors on record files"};
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", std::string(CORVANE_VERSION));
    addToolOptions(app);
    // Usage errors in one line, as every other error, pointing at the help
    // of the subcommand they concern.
    app.failure_message([](const CLI::App* parsed, const CLI::Error& e) {
        return errorLine(Problem{{}, std::string(e.what()) + usageHint(*parsed)}) + "\n";
    });

    Action run;
    addCommands(app, run);
    // Usage errors too are JSON objects with --json-errors, which the
    // parser may not have reached when it stops.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--json-errors") messageSettings().jsonErrors = true;
    }

    if (reportUnknownWord(app, argc, argv)) return kExitUsage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }
    applyLogSettings();
    const int code = run ? run() : kExitUsage;
    finishLog();
    return code;
}
