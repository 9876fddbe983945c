/*
 * Runs the command table's own consistency check on two kinds of input: the application's real
 * table, which has to pass, and small hand-built tables, which have to fail with an exact message
 * or pass at the limits. The hand-built rows carry a handler that does nothing, so only their
 * names decide the outcome.
 */
#include <gtest/gtest.h>

#include "commands/table.h"
#include "ipc/command.h"

namespace dravik::ipc {
namespace {

CommandRow row(std::string_view name) {
    return {name, Runs::Task, [](Call&, Dispatcher&) {}};
}

TEST(CommandTable, TheApplicationsTableIsConsistent) {
    auto checked = check_command_table(commands::command_table());
    EXPECT_TRUE(checked.is_ok()) << checked.error();
}

TEST(CommandTable, RepeatedOrUnindexableNamesFailTheCheck) {
    struct Case {
        std::vector<CommandRow> rows;
        const char* error;
    };
    const Case cases[] = {
        {{row("get_config"), row("signer_lock"), row("get_config")}, "command `get_config` has two rows"},
        {{row("get_config"), row("abcdefgh")},
         "command `abcdefgh` is 8 bytes long, outside the dispatcher's 9 to 27"},
        {{row("a_name_of_twenty_eight_bytes")},
         "command `a_name_of_twenty_eight_bytes` is 28 bytes long, outside the dispatcher's 9 to 27"},
    };
    for (const auto& c : cases) {
        auto checked = check_command_table(c.rows);
        ASSERT_TRUE(checked.is_error()) << c.error;
        EXPECT_EQ(checked.error(), c.error);
    }
    // Both limits are inclusive: these names are 9 and 27 bytes long, one byte inside the 8 and 28
    // refused above.
    EXPECT_TRUE(check_command_table({row("abcdefghi"), row("a_name_of_twenty_seven_byte")}).is_ok());
}

}  // namespace
}  // namespace dravik::ipc
