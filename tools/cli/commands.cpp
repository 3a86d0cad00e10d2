#include "commands.h"

#include "messages.h"
#include "run_log.h"

namespace corvane::cli {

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
                   "File that takes the library's log lines (default DebugMessage/Corvane.log below the current folder)");
    app.add_flag("-v,--verbose", log.verbose, "Also print the library's log lines of this run on stderr");
    app.footer(std::string(kLogHelp) + "\nExit codes: 0 done, 1 a file could not be read, decoded or written, 2 usage.");
}

void addCommands(CLI::App& app, Action& run)
{
    addClassifyCommand(app, run);
    addQueryCommand(app, run);
    addLearnCommand(app, run);
    addDecodeCommand(app, run);
    addEncodeCommand(app, run);
    addSampleCommand(app, run);
    addReportCommand(app, run);
    addCfxCommand(app, run);
    addDemoCommand(app, run);
}

}  // namespace corvane::cli
