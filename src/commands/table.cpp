// The one table of the application's commands: name, how it runs, its argument keys, handler.
// A command that is not in this table answers "Command {} not found".

#include "commands/config.h"
#include "commands/user.h"
#include "ipc/command.h"
#include "state/app_state.h"

namespace dravik::ipc {

const std::vector<CommandRow>& command_table() {
    using namespace dravik::commands;
    static const std::vector<CommandRow> table = {
        // configuration
        task<&get_config>("get_config"),
        task<&update_config>("update_config", {"req"}),
        task<&switch_cluster>("switch_cluster", {"cluster"}),

        // signer

        // user
        task<&user_add_wallet>("user_add_wallet"),

        // wallet, export, devnet

        // agents
    };
    return table;
}

}  // namespace dravik::ipc
