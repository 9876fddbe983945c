#pragma once
// What the shell holds while it runs: the registered application, and everything that exists
// while the window is open (the web view's handlers reach it through their data pointer).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/app_context.h"
#include "shell/event_hub.h"
#include "shell/gref.h"
#include "shell/ipc_router.h"
#include "shell/main_queue.h"
#include "shell/plugin.h"
#include "shell/shell.h"

namespace dravik::shell {

struct SchemeLink;
class InputHold;

// The registered application: the name this process holds on the session bus, and the window
// another launch brings to the front.
struct Shell::Instance {
    GRef<GtkApplication> app;
    GtkWindow* window = nullptr;  // window "main" while it is open
    int activations = 0;

    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance() {
        if (app) g_signal_handlers_disconnect_by_data(app.get(), this);
    }
};

// Everything that exists while the window is open.
struct Session {
    AppContext context;
    ShellOptions options;
    std::shared_ptr<MainQueue> queue;
    std::shared_ptr<EventHub> events;
    IpcRouter router;
    PluginHost host;
    GtkWidget* window = nullptr;
    Shell::Instance* instance = nullptr;
    GRef<WebKitWebContext> web_context;
    WebKitWebView* view = nullptr;
    bool automation_view_handed = false;
    // The window's keys and pointer input on their way to the page, in order (web_view.cpp).
    std::shared_ptr<InputHold> input;
    // The scheme handler's way to the session; cleared when the session ends, since the web
    // context may outlive it and a scheme handler cannot be unregistered.
    SchemeLink* scheme_link = nullptr;
    // Declared last: disconnected first, before any member a handler reaches.
    SignalConnections signals;

    Session(AppContext ctx, ShellOptions opts, std::shared_ptr<MainQueue> q, std::shared_ptr<EventHub> e,
            std::string token)
        : context(std::move(ctx)),
          options(std::move(opts)),
          queue(std::move(q)),
          events(std::move(e)),
          router(context.authority, std::move(token)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { end_scheme_link(); }

    void end_scheme_link();
};

}  // namespace dravik::shell
