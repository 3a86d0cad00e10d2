#include "commands.h"

namespace corvane::cli {

void addCommands(CLI::App& app, Action& run)
{
    addClassifyCommand(app, run);
    addQueryCommand(app, run);
    addLearnCommand(app, run);
    addDecodeCommand(app, run);
    addEncodeCommand(app, run);
    addSampleCommand(app, run);
    addDemoCommand(app, run);
}

}  // namespace corvane::cli
