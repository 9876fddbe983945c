#pragma once
// The shell's built-in plugin commands: events (listen, unlisten, emit), the window commands
// that GTK can carry out, and the app's identity.

#include "shell/event_hub.h"
#include "shell/ipc_router.h"
#include "shell/plugin.h"

namespace dravik::shell {

void install_core_plugins(PluginHost& host, IpcRouter& router, EventHub& events);

}  // namespace dravik::shell
