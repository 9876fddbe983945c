#pragma once
// The web-view shell: one GTK window "main" holding one WebKit web view that shows the embedded
// pages under the app's own scheme, with the page bridge to the application's commands.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/event_hub.h"
#include "shell/first_screen.h"
#include "shell/ipc_router.h"
#include "shell/plugin.h"
#include "util/result.h"

namespace dravik::shell {

struct ShellOptions {
    // Lets a WebDriver session drive window "main" (the driver starts us with --automation).
    bool automation = false;
    // Measurement hooks of the benchmarks: a message "E..." is answered at once with itself, and
    // every message is reported as it arrives.
    bool echo = false;
    std::function<void(std::string_view message)> on_message;
    // Called on the main thread as a reply to a page's call is handed to WebKit.
    std::function<void()> on_reply;
    // Called on the main thread once the window and its web view exist.
    std::function<void(void* web_view)> on_ready;
    // Called on the main thread as a page is served: the gate's screen the user meets first, drawn
    // into the page (shell/first_screen.h); none keeps the page's loading screen.
    std::function<std::optional<FirstScreen>()> first_screen;
};

class Shell {
public:
    Shell();
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    Shell& invoke_handler(InvokeHandler handler);
    Shell& plugin(Plugin plugin);
    Shell& options(ShellOptions options);

    // Opens the display and registers this process on the session bus under the id, as a
    // GtkApplication. `take_over`: the caller holds the configuration folder's lock, so a name
    // still held by an instance that is ending is taken from it. True: this process is the
    // instance (also when there is no session bus to register on); false: another process holds
    // the name and has been asked to bring its window to the front. Fails when the display
    // cannot be opened. Without it, run() opens the window unregistered.
    Result<bool, std::string> register_instance(const std::string& application_id, bool take_over);

    // Where the back end emits events to the pages; valid before and after run().
    std::shared_ptr<EventHub> event_sink() const { return m_events; }
    std::shared_ptr<MainQueue> main_queue() const { return m_queue; }

    // Opens the window on its first page and runs the event loop on this thread until the
    // application quits. Fails when the display cannot be opened or the window not created.
    Status<std::string> run(AppContext context);

    // Ends the event loop (from the main thread).
    static void quit();

    struct Instance;

private:
    std::unique_ptr<Instance> m_instance;
    InvokeHandler m_invoke;
    std::vector<Plugin> m_plugins;
    ShellOptions m_options;
    std::shared_ptr<MainQueue> m_queue;
    std::shared_ptr<EventHub> m_events;
};

// Whether the view may show this address: documents of the app's own scheme, and the empty
// documents of frames. Everything else is refused inside the view.
bool navigation_allowed(std::string_view uri);

// Whether the web view should composite with the GPU: only where a GPU render node exists
// (dri_folder is /dev/dri) and software GL is not forced. Without one, WebKit's GL compositing
// runs on Mesa's CPU rasteriser (llvmpipe), which costs far more time and memory than WebKit's
// own software painting, so the view paints in software there.
bool gpu_compositing(const std::string& dri_folder, const char* libgl_always_software);

}  // namespace dravik::shell
