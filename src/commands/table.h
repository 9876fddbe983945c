#pragma once
// The application's command table, handed to the dispatcher by whoever builds it, and the events
// the pages can listen to.

#include <vector>

#include "ipc/command.h"
#include "ipc/event.h"

namespace dravik::commands {

// The table of every command the pages can call.
const std::vector<ipc::CommandRow>& command_table();

// Every event the back end sends the pages, one payload record each.
const std::vector<ipc::EventRow>& event_table();

}  // namespace dravik::commands
