/*
 * Registers the tool's options and subcommands on a CLI11 app, without parsing anything, and
 * checks the description texts they carry.
 */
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
    addToolOptions(app);
    addCommands(app, run);
    std::vector<const CLI::App*> commands = {&app};
    // Given a filter, CLI11 returns the defined subcommands; without one it returns only the
    // parsed ones, which would be none here.
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) commands.push_back(command);
    // The app itself is the first element, so a size of 1 would mean that no subcommand gets
    // checked.
    ASSERT_GT(commands.size(), 1u);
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
