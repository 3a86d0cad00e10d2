#include "commands.h"

#include <gtest/gtest.h>

namespace corvane::cli {
namespace {

// Every subcommand and every option or argument has a one-line description,
// so that --help lists them all readably.
TEST(CliHelp, EveryOptionHasAOneLineDescription)
{
    CLI::App app{"corvane"};
    Action run;
    addCommands(app, run);
    const std::vector<CLI::App*> commands = app.get_subcommands([](CLI::App*) { return true; });
    ASSERT_FALSE(commands.empty());
    for (const CLI::App* command : commands) {
        EXPECT_FALSE(command->get_description().empty()) << command->get_name();
        EXPECT_EQ(command->get_description().find('\n'), std::string::npos) << command->get_name();
        for (const CLI::Option* option : command->get_options()) {
            const std::string& description = option->get_description();
            EXPECT_FALSE(description.empty()) << command->get_name() << " " << option->get_name();
            EXPECT_EQ(description.find('\n'), std::string::npos) << command->get_name() << " " << option->get_name();
        }
    }
}

}  // namespace
}  // namespace corvane::cli
