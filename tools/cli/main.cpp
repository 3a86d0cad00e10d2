// corvane: decode, encode, run and show Corvane records.
#include "commands.h"

#include <iostream>

int main(int argc, char** argv)
{
    using namespace corvane::cli;
    CLI::App app{"corvane: run Corvane's result collectors on record files"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(CORVANE_VERSION));

    Action run;
    addCommands(app, run);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }
    return run ? run() : kExitUsage;
}
