// The shell's own plugin commands that GTK can carry out: events, the window and the app.

#include "shell/core_plugins.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "util/json_text.h"

namespace dravik::shell {
namespace {

ipc::Reply json_reply(const nlohmann::json& value) {
    return ipc::Reply::success(json_text(value));
}

// Window commands name their window by label; only "main" exists.
bool is_main_window(const nlohmann::json& args) {
    auto label = args.find("label");
    return label == args.end() || !label->is_string() || label->get<std::string>() == "main";
}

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
    router.add_plugin_command(
        "plugin:event|listen", [&events](const nlohmann::json& args, ipc::Resolver respond) {
            auto event = args.find("event");
            auto handler = args.find("handler");
            if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
                respond(ipc::Reply::failure_text("invalid args `event` for command `listen`"));
                return;
            }
            if (handler == args.end() || !handler->is_number_unsigned()) {
                respond(ipc::Reply::failure_text("invalid args `handler` for command `listen`"));
                return;
            }
            respond(json_reply(events.listen(event->get<std::string>(), handler->get<std::uint64_t>())));
        });
    router.add_plugin_command(
        "plugin:event|unlisten", [&events](const nlohmann::json& args, ipc::Resolver respond) {
            auto event = args.find("event");
            auto id = args.find("eventId");
            if (event == args.end() || !event->is_string() || id == args.end() || !id->is_number_unsigned()) {
                respond(ipc::Reply::failure_text("invalid args for command `unlisten`"));
                return;
            }
            events.unlisten(event->get<std::string>(), id->get<std::uint64_t>());
            respond(ipc::Reply::success("null"));
        });
    auto emit = [&events](const nlohmann::json& args, ipc::Resolver respond) {
        auto event = args.find("event");
        if (event == args.end() || !event->is_string()) {
            respond(ipc::Reply::failure_text("invalid args `event` for command `emit`"));
            return;
        }
        nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json(nullptr);
        events.emit(event->get<std::string>(), payload);
        respond(ipc::Reply::success("null"));
    };
    router.add_plugin_command("plugin:event|emit", emit);
    router.add_plugin_command("plugin:event|emit_to", emit);

    // Window commands.
    auto window_action = [&host, &router](const char* key,
                                          std::function<void(GtkWindow*, const nlohmann::json&)> act) {
        router.add_plugin_command(key, [&host, act](const nlohmann::json& args, ipc::Resolver respond) {
            if (!is_main_window(args)) {
                respond(ipc::Reply::failure_text("window not found"));
                return;
            }
            act(host.window, args);
            respond(ipc::Reply::success("null"));
        });
    };
    auto window_query = [&host, &router](const char* key, WindowQuery query) {
        router.add_plugin_command(key, [&host, query](const nlohmann::json& args, ipc::Resolver respond) {
            if (!is_main_window(args)) {
                respond(ipc::Reply::failure_text("window not found"));
                return;
            }
            respond(json_reply(query(host.window)));
        });
    };
    window_action("plugin:window|close", [](GtkWindow* w, const nlohmann::json&) { gtk_window_close(w); });
    window_action("plugin:window|minimize",
                  [](GtkWindow* w, const nlohmann::json&) { gtk_window_iconify(w); });
    window_action("plugin:window|maximize",
                  [](GtkWindow* w, const nlohmann::json&) { gtk_window_maximize(w); });
    window_action("plugin:window|internal_toggle_maximize", [](GtkWindow* w, const nlohmann::json&) {
        if (!gtk_window_get_resizable(w)) return;
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
    });
    window_action("plugin:window|set_title", [](GtkWindow* w, const nlohmann::json& args) {
        gtk_window_set_title(w, string_arg(args, "value").c_str());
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
                  [](GtkWindow* w, const nlohmann::json&) { gtk_widget_hide(GTK_WIDGET(w)); });
    window_action("plugin:app|app_show", [](GtkWindow* w, const nlohmann::json&) { gtk_window_present(w); });
}

std::string string_arg(const nlohmann::json& args, const char* key, std::string fallback) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool bool_arg(const nlohmann::json& args, const char* key, bool fallback) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

}  // namespace dravik::shell
