// The shell's own plugin commands that GTK can carry out: events, the window and the app.

#include "shell/core_plugins.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "util/json_text.h"

namespace dravik::shell {
namespace {

ipc::Reply json_reply(const nlohmann::json& value) {
    return ipc::Reply::success(json_text(value));
}

// Events by name; a listener is the page's handler number, which the page's bridge calls.
struct ListenArgs {
    std::string event;
    std::uint64_t handler = 0;

    static constexpr std::string_view record_name = "ListenArgs";
    static constexpr auto fields() {
        return std::tuple{json::field("event", &ListenArgs::event),
                          json::field("handler", &ListenArgs::handler)};
    }
};

struct UnlistenArgs {
    std::string event;
    std::uint64_t event_id = 0;

    static constexpr std::string_view record_name = "UnlistenArgs";
    static constexpr auto fields() {
        return std::tuple{json::field("event", &UnlistenArgs::event),
                          json::field("eventId", &UnlistenArgs::event_id)};
    }
};

struct EmitArgs {
    std::string event;
    std::optional<nlohmann::json> payload;  // absent or null: null

    static constexpr std::string_view record_name = "EmitArgs";
    static constexpr auto fields() {
        return std::tuple{json::field("event", &EmitArgs::event), json::field("payload", &EmitArgs::payload)};
    }
};

// Window commands name their window by label; only "main" exists, and no label means it. The
// value is set_title's.
struct WindowArgs {
    std::optional<std::string> label;
    std::optional<std::string> value;

    bool is_main_window() const { return !label || *label == "main"; }

    static constexpr std::string_view record_name = "WindowArgs";
    static constexpr auto fields() {
        return std::tuple{json::field("label", &WindowArgs::label), json::field("value", &WindowArgs::value)};
    }
};

nlohmann::json size_of(int width, int height) {
    return {{"width", width}, {"height", height}};
}
nlohmann::json position_of(int x, int y) {
    return {{"x", x}, {"y", y}};
}

int scale(GtkWindow* window) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

nlohmann::json monitor_json(GdkMonitor* monitor, int factor) {
    if (!monitor) return nullptr;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? nlohmann::json(model) : nlohmann::json(nullptr)},
            {"size", size_of(area.width * factor, area.height * factor)},
            {"position", position_of(area.x * factor, area.y * factor)},
            {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}};
}

using WindowQuery = std::function<nlohmann::json(GtkWindow*)>;

}  // namespace

void install_core_plugins(PluginHost& host, IpcRouter& router, EventHub& events) {
    // Events: the pages subscribe; the back end and the pages emit.
    add_plugin_command<ListenArgs>(
        router, "plugin:event|listen", [&events](ListenArgs args, ipc::Resolver respond) {
            if (args.event.empty()) {
                respond(ipc::Reply::failure_text(invalid_plugin_args("event", "listen")));
                return;
            }
            respond(json_reply(events.listen(args.event, args.handler)));
        });
    add_plugin_command<UnlistenArgs>(router, "plugin:event|unlisten",
                                     [&events](UnlistenArgs args, ipc::Resolver respond) {
                                         events.unlisten(args.event, args.event_id);
                                         respond(ipc::Reply::success("null"));
                                     });
    auto emit = [&events](EmitArgs args, ipc::Resolver respond) {
        events.emit(args.event, args.payload.value_or(nullptr));
        respond(ipc::Reply::success("null"));
    };
    add_plugin_command<EmitArgs>(router, "plugin:event|emit", emit);
    add_plugin_command<EmitArgs>(router, "plugin:event|emit_to", emit);

    // Window commands.
    auto window_action = [&host, &router](const char* key,
                                          std::function<void(GtkWindow*, const WindowArgs&)> act) {
        add_plugin_command<WindowArgs>(router, key, [&host, act](WindowArgs args, ipc::Resolver respond) {
            if (!args.is_main_window()) {
                respond(ipc::Reply::failure_text("window not found"));
                return;
            }
            act(host.window, args);
            respond(ipc::Reply::success("null"));
        });
    };
    auto window_query = [&host, &router](const char* key, WindowQuery query) {
        add_plugin_command<WindowArgs>(router, key, [&host, query](WindowArgs args, ipc::Resolver respond) {
            if (!args.is_main_window()) {
                respond(ipc::Reply::failure_text("window not found"));
                return;
            }
            respond(json_reply(query(host.window)));
        });
    };
    window_action("plugin:window|close", [](GtkWindow* w, const WindowArgs&) { gtk_window_close(w); });
    window_action("plugin:window|minimize", [](GtkWindow* w, const WindowArgs&) { gtk_window_iconify(w); });
    window_action("plugin:window|maximize", [](GtkWindow* w, const WindowArgs&) { gtk_window_maximize(w); });
    window_action("plugin:window|internal_toggle_maximize", [](GtkWindow* w, const WindowArgs&) {
        if (!gtk_window_get_resizable(w)) return;
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
    });
    window_action("plugin:window|set_title", [](GtkWindow* w, const WindowArgs& args) {
        gtk_window_set_title(w, args.value.value_or("").c_str());
    });

    window_query("plugin:window|title", [](GtkWindow* w) {
        const char* title = gtk_window_get_title(w);
        return nlohmann::json(title ? title : "");
    });
    window_query("plugin:window|get_all_windows", [](GtkWindow*) { return nlohmann::json::array({"main"}); });
    window_query("plugin:window|scale_factor", [](GtkWindow* w) { return nlohmann::json(scale(w)); });
    window_query("plugin:window|inner_size", [](GtkWindow* w) {
        GtkAllocation a{};
        gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(w)), &a);
        return size_of(a.width * scale(w), a.height * scale(w));
    });
    window_query("plugin:window|outer_size", [](GtkWindow* w) {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return size_of(width * scale(w), height * scale(w));
    });
    auto position = [](GtkWindow* w) {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        return position_of(x * scale(w), y * scale(w));
    };
    window_query("plugin:window|inner_position", position);
    window_query("plugin:window|outer_position", position);
    window_query("plugin:window|is_fullscreen",
                 [](GtkWindow* w) { return nlohmann::json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)); });
    window_query("plugin:window|is_minimized",
                 [](GtkWindow* w) { return nlohmann::json(has_state(w, GDK_WINDOW_STATE_ICONIFIED)); });
    window_query("plugin:window|is_maximized",
                 [](GtkWindow* w) { return nlohmann::json(gtk_window_is_maximized(w) != FALSE); });
    window_query("plugin:window|is_focused",
                 [](GtkWindow* w) { return nlohmann::json(gtk_window_is_active(w) != FALSE); });
    window_query("plugin:window|is_decorated",
                 [](GtkWindow* w) { return nlohmann::json(gtk_window_get_decorated(w) != FALSE); });
    window_query("plugin:window|is_resizable",
                 [](GtkWindow* w) { return nlohmann::json(gtk_window_get_resizable(w) != FALSE); });
    window_query("plugin:window|is_maximizable",
                 [](GtkWindow* w) { return nlohmann::json(gtk_window_get_resizable(w) != FALSE); });
    window_query("plugin:window|is_minimizable", [](GtkWindow*) { return nlohmann::json(true); });
    window_query("plugin:window|is_closable",
                 [](GtkWindow* w) { return nlohmann::json(gtk_window_get_deletable(w) != FALSE); });
    window_query("plugin:window|is_visible",
                 [](GtkWindow* w) { return nlohmann::json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE); });
    window_query("plugin:window|is_enabled", [](GtkWindow* w) {
        return nlohmann::json(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE);
    });
    window_query("plugin:window|is_always_on_top",
                 [](GtkWindow* w) { return nlohmann::json(has_state(w, GDK_WINDOW_STATE_ABOVE)); });
    window_query("plugin:window|theme", [](GtkWindow*) {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return nlohmann::json(dark ? "dark" : "light");
    });
    window_query("plugin:window|current_monitor", [](GtkWindow* w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr, scale(w));
    });
    window_query("plugin:window|primary_monitor", [](GtkWindow* w) {
        return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w))), scale(w));
    });
    window_query("plugin:window|available_monitors", [](GtkWindow* w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(display, i), scale(w)));
        return list;
    });
    window_query("plugin:window|cursor_position", [](GtkWindow* w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        return position_of(x * scale(w), y * scale(w));
    });

    // App commands.
    const AppContext& context = *host.context;
    // Written once: each call hands out a copy of the same text.
    auto constant = [&router](const char* key, const nlohmann::json& value) {
        router.add_plugin_command(key,
                                  [text = json_text(value)](const nlohmann::json&, ipc::Resolver respond) {
                                      respond(ipc::Reply::success(text));
                                  });
    };
    constant("plugin:app|version", context.package_info.version.to_string());
    constant("plugin:app|name", context.package_info.name);
    constant("plugin:app|identifier", context.config.identifier);
    constant("plugin:app|shell_version", std::to_string(webkit_get_major_version()) + "." +
                                             std::to_string(webkit_get_minor_version()) + "." +
                                             std::to_string(webkit_get_micro_version()));
    constant("plugin:app|supports_multiple_windows", false);
    constant("plugin:app|bundle_type", nullptr);
    window_action("plugin:app|app_hide",
                  [](GtkWindow* w, const WindowArgs&) { gtk_widget_hide(GTK_WIDGET(w)); });
    window_action("plugin:app|app_show", [](GtkWindow* w, const WindowArgs&) { gtk_window_present(w); });
}

std::string invalid_plugin_args(std::string_view key, std::string_view command) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`";
}

}  // namespace dravik::shell
