#include "shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <utility>

#include "shell/asset_server.h"
#include "shell/core_plugins.h"
#include "shell/downloads.h"
#include "shell/gref.h"
#include "shell/session.h"
#include "shell/web_view.h"
#include "util/codec.h"
#include "util/log.h"
#include "util/sha256.h"

namespace dravik::shell {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::shell"};

std::string random_token() {
    ensure_sodium();
    std::array<std::uint8_t, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return hex_encode(bytes);
}

gboolean on_quit_signal(gpointer data) {
    auto* session = static_cast<Session*>(data);
    logger()->info("quitting on signal");
    if (session->window) gtk_widget_destroy(session->window);
    return G_SOURCE_CONTINUE;
}

// The first activation is this launch's own (g_application_run); every later one is another
// launch on the same configuration folder.
void on_activate(GApplication*, Shell::Instance* instance) {
    if (++instance->activations > 1)
        logger()->info("Another launch on this configuration folder: bringing the window to the front");
    if (instance->window) gtk_window_present(instance->window);
}

Status<std::string> open_display() {
    if (!gtk_init_check(nullptr, nullptr))
        return fail(std::string("failed to initialise GTK: cannot open the display"));
    return ok();
}

// Registers an application under the id (none: this process alone, off the bus); the error is
// the bus's reason for refusing it.
Result<std::unique_ptr<Shell::Instance>, std::string> make_instance(const char* application_id,
                                                                    GApplicationFlags flags) {
    auto instance = std::make_unique<Shell::Instance>();
    instance->app = GRef<GtkApplication>::adopt(gtk_application_new(application_id, flags));
    g_signal_connect(instance->app.get(), "activate", G_CALLBACK(on_activate), instance.get());
    GErrorOwner error;
    if (!g_application_register(G_APPLICATION(instance->app.get()), nullptr, error.out()))
        return fail(std::string(error ? error->message : "the application could not be registered"));
    return instance;
}

}  // namespace

Shell::Shell() : m_queue(MainQueue::create()), m_events(std::make_shared<EventHub>(m_queue)) {}
Shell::~Shell() = default;

Shell& Shell::invoke_handler(InvokeHandler handler) {
    m_invoke = std::move(handler);
    return *this;
}

Shell& Shell::plugin(Plugin plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Shell& Shell::options(ShellOptions options) {
    m_options = std::move(options);
    return *this;
}

Result<bool, std::string> Shell::register_instance(const std::string& application_id, bool take_over) {
    DRAVIK_TRY(open_display());
    // Every instance lets a holder of the folder's lock take the name from it: that can only be
    // one that is ending (the lock passes at a process's end, its name a moment later).
    auto flags = static_cast<GApplicationFlags>(
        G_APPLICATION_ALLOW_REPLACEMENT | (take_over ? G_APPLICATION_REPLACE : G_APPLICATION_DEFAULT_FLAGS));
    auto registered = make_instance(application_id.c_str(), flags);
    if (registered.is_error()) {
        logger()->warn("could not register {} on the session bus ({}); running without it", application_id,
                       registered.error());
        registered = make_instance(nullptr, G_APPLICATION_NON_UNIQUE);
        if (registered.is_error()) return fail("failed to register the application: " + registered.error());
    }
    auto instance = registered.release_value();
    GApplication* app = G_APPLICATION(instance->app.get());
    if (g_application_get_is_remote(app)) {
        g_application_activate(app);
        if (GDBusConnection* bus = g_application_get_dbus_connection(app))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return false;
    }
    logger()->debug("registered as {}", application_id);
    m_instance = std::move(instance);
    return true;
}

void Shell::quit() {
    if (GApplication* app = g_application_get_default()) g_application_quit(app);
}

namespace {

// The desktop entry finds the window by its X11 class and shows the icon of the same name, the
// identifier, whatever the executable or the application id is called. Set before the window is
// made (GTK is started by then: register_instance, or run for an unregistered one).
void name_the_application(const AppConfig& config) {
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    // GTK's start sets the class from the program name with a capital; a class set before is lost.
    gdk_set_program_class(config.identifier.c_str());
    gtk_window_set_default_icon_name(config.identifier.c_str());
}

// The window with its web view, the plugins installed, events delivered to the view, and the
// application ending with the window.
Status<std::string> open_window(Session& session, const WindowConfig& config,
                                const std::vector<Plugin>& plugins, const std::string& token) {
    session.web_context = make_web_context(session);
    install_downloads(session.web_context.get(), session.events);
    session.window = make_window(config, session.context.default_window_icon);
    if (!session.window) return fail(std::string("failed to create the window \"main\""));
    session.host = PluginHost{GTK_WINDOW(session.window), &session.context, session.queue};
    install_core_plugins(session.host, session.router, *session.events);
    for (const auto& plugin : plugins) {
        if (plugin.install) plugin.install(session.host, session.router);
    }

    session.view = make_view(session, plugins, token, config);
    session.events->set_delivery([&session](const std::string& script) {
        webkit_web_view_evaluate_javascript(session.view, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    gtk_container_add(GTK_CONTAINER(session.window), GTK_WIDGET(session.view));
    // The application runs while its window does.
    gtk_application_add_window(session.instance->app.get(), GTK_WINDOW(session.window));
    session.instance->window = GTK_WINDOW(session.window);
    session.signals.connect(
        session.window, "destroy",
        +[](GtkWidget*, Session* closing) {
            closing->window = nullptr;
            closing->instance->window = nullptr;
            Shell::quit();
        },
        &session);
    return ok();
}

void show_first_page(Session& session, const WindowConfig& config) {
    std::string first_page = std::string(kAppOrigin) + "/" + config.url;
    webkit_web_view_load_uri(session.view, first_page.c_str());
    if (config.visible) gtk_widget_show_all(session.window);
    if (config.focus) gtk_window_present(GTK_WINDOW(session.window));
    if (session.options.on_ready) session.options.on_ready(session.view);
    logger()->debug("window \"{}\" open on {}", config.label, first_page);
}

// While it lives, SIGTERM and SIGINT close the window as its close button does.
class QuitSignals {
public:
    explicit QuitSignals(Session& session)
        : m_term(g_unix_signal_add(SIGTERM, on_quit_signal, &session)),
          m_interrupt(g_unix_signal_add(SIGINT, on_quit_signal, &session)) {}
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    ~QuitSignals() {
        g_source_remove(m_term);
        g_source_remove(m_interrupt);
    }

private:
    guint m_term;
    guint m_interrupt;
};

// Runs the event loop until the window is gone.
void run_event_loop(Session& session) {
    GApplication* app = G_APPLICATION(session.instance->app.get());
    g_application_set_default(app);
    // Its end gives the bus name back: a launch from then on waits for this process to end and
    // starts anew, instead of asking a window that is gone.
    g_application_run(app, 0, nullptr);
    session.instance->window = nullptr;
}

void close_window(Session& session) {
    session.events->set_delivery(nullptr);
    session.events->reset();
    if (session.window) gtk_widget_destroy(session.window);
    session.end_scheme_link();
    session.web_context.reset();
    // Let the web processes see their view go before the process leaves.
    for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
    session.signals.disconnect_all();
    g_application_set_default(nullptr);
}

}  // namespace

Status<std::string> Shell::run(AppContext context) {
    if (!m_instance) {
        // Not registered (the benchmarks): this process alone, off the bus.
        DRAVIK_TRY(open_display());
        auto local = make_instance(nullptr, G_APPLICATION_NON_UNIQUE);
        if (local.is_error()) return fail("failed to register the application: " + local.error());
        m_instance = local.release_value();
    }
    name_the_application(context.config);
    const WindowConfig* window_config = context.window("main");
    if (!window_config) return fail(std::string("the configuration has no window \"main\""));
    const WindowConfig config = *window_config;

    const std::string token = random_token();
    Session session(std::move(context), m_options, m_queue, m_events, token);
    session.router.set_invoke_handler(m_invoke);
    session.instance = m_instance.get();
    DRAVIK_TRY(open_window(session, config, m_plugins, token));
    {
        QuitSignals quit_signals(session);
        show_first_page(session, config);
        run_event_loop(session);
    }
    close_window(session);
    return ok();
}

}  // namespace dravik::shell
