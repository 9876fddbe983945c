#pragma once
// The application's command table, handed to the dispatcher by whoever builds it.

#include <vector>

#include "ipc/command.h"

namespace dravik::commands {

// The table of every command the pages can call.
const std::vector<ipc::CommandRow>& command_table();

}  // namespace dravik::commands
