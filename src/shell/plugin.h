#pragma once
// What a plugin contributes to the shell: a script for every app page and its commands.

#include <functional>
#include <memory>
#include <string>

#include "shell/app_context.h"
#include "shell/ipc_router.h"
#include "shell/main_queue.h"

typedef struct _GtkWindow GtkWindow;

namespace dravik::shell {

// What plugin commands may use; lives as long as the window.
struct PluginHost {
    GtkWindow* window = nullptr;
    const AppContext* context = nullptr;
    std::shared_ptr<MainQueue> queue;
};

struct Plugin {
    std::string name;
    std::string script;  // runs in every app page after the bridge, before the page's scripts
    std::function<void(PluginHost& host, IpcRouter& router)> install;
};

// The native-dialog plugin ("dialog") and the opener plugin ("opener").
Plugin dialog_plugin();
Plugin opener_plugin();

// Reads an optional member of a plugin's arguments, falling back when absent or of another type.
std::string string_arg(const nlohmann::json& args, const char* key, std::string fallback = {});
bool bool_arg(const nlohmann::json& args, const char* key, bool fallback);

}  // namespace dravik::shell
