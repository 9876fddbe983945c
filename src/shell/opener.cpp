/*
 * Registers the open_url command on the router and carries a call from its arguments to the
 * system's default handler. The address is checked against the global opener scope first; a
 * refusal is answered at once and nothing is launched. An accepted address goes to GIO's
 * asynchronous launch, so its reply comes later, from the completion callback.
 */
#include "shell/opener.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <optional>

#include "shell/glob.h"
#include "shell/page_injections.h"
#include "shell/plugin.h"
#include "util/json_text.h"
#include "util/log.h"

namespace dravik::shell {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::shell"};

// An entry that is not an object with a string "url" matches nothing and is passed over, so an
// empty list gives false.
bool any_matches(const std::vector<acl::ScopeValue>& values, std::string_view url) {
    for (const auto& value : values) {
        if (!value.is_object()) continue;
        auto it = value.find("url");
        if (it == value.end() || !it->is_string()) continue;
        if (GlobPattern(it->get<std::string>()).matches(url)) return true;
    }
    return false;
}

// open_url: the address, and the application to open it with, which is always refused.
struct OpenUrlArgs {
    std::string url;
    std::optional<nlohmann::json> with;

    static constexpr std::string_view record_name = "OpenUrlArgs";
    static constexpr auto fields() {
        return std::tuple{json::field("url", &OpenUrlArgs::url), json::field("with", &OpenUrlArgs::with)};
    }
};

// Carries the callback through GIO's untyped user data pointer; launched takes ownership and frees
// it.
struct Launch {
    std::function<void(Status<std::string>)> done;
};

void launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        launch->done(ok());
        return;
    }
    // The text is copied before g_clear_error frees the error that holds it.
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    launch->done(fail(message));
}

}  // namespace

// Deny wins: an address matching both lists gives true && !true, which is false. With no allow
// entries every address is refused.
bool opener_scope_allows(const acl::Scopes& scope, std::string_view url) {
    return any_matches(scope.allow, url) && !any_matches(scope.deny, url);
}

Result<std::string, std::string> opener_url_from_args(const acl::Scopes& scope, const nlohmann::json& args) {
    auto request = DRAVIK_TRY(read_plugin_args<OpenUrlArgs>(args, "open_url"));
    // Checked before the scope, so naming an application is refused even for an address the scope
    // allows.
    if (request.with)
        return fail("Not allowed to open url " + request.url + " with " + json_text(*request.with));
    if (!opener_scope_allows(scope, request.url)) return fail("Not allowed to open url " + request.url);
    return std::move(request.url);
}

void open_with_default_handler(GtkWindow* window, const std::string& url,
                               std::function<void(Status<std::string>)> done) {
    GAppLaunchContext* context = nullptr;
    if (window) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        // GDK returns a new reference here, which the unref at the end releases; without a window
        // the context stays null.
        context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    }
    logger()->info("opening {} outside the application", url);
    g_app_info_launch_default_for_uri_async(url.c_str(), context, nullptr, launched,
                                            new Launch{std::move(done)});
    if (context) g_object_unref(context);
}

Plugin opener_plugin() {
    Plugin plugin;
    plugin.name = "opener";
    plugin.script = std::string(opener_script());
    plugin.install = [](PluginHost& host, IpcRouter& router) {
        // host is captured by reference and must outlive the router's handler. respond is copied
        // into the completion callback, since the launch finishes after this handler has returned.
        router.add_plugin_command(
            "plugin:opener|open_url", [&host](const nlohmann::json& args, ipc::Resolver respond) {
                auto url = opener_url_from_args(host.context->authority.global_scope("opener"), args);
                if (url.is_error()) {
                    respond(ipc::Reply::failure_text(url.error()));
                    return;
                }
                open_with_default_handler(host.window, url.value(), [respond](Status<std::string> opened) {
                    if (opened.is_ok())
                        respond(ipc::Reply::success("null"));
                    else
                        respond(ipc::Reply::failure_text(opened.error()));
                });
            });
    };
    return plugin;
}

}  // namespace dravik::shell
