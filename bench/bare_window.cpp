// The floor the shell's start-up and memory are measured against: a bare WebKitGTK window of the
// main window's size that loads one static page from its own URI scheme; the page's one script
// posts a message as it runs (and marks its first frame), and the program writes "first page call"
// when the message arrives.
// --automation lets WebKitWebDriver drive it as it drives the application; --software-painting
// paints without GL compositing, as the application does on a machine without a GPU render node.
//
// usage: bare_window [--automation] [--software-painting]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>Bare window</title></head>
  <body>
    <main data-testid="bare-screen"><h1>Bare window</h1><p>One static page.</p></main>
    <script src="/page.js"></script>
  </body>
</html>
)HTML";

// The first frame is marked as the application's pages mark theirs, at its end, once its style,
// layout and painting are done (bench/pages_bench.py reads it).
constexpr const char* kScript = R"JS(
window.webkit.messageHandlers.bare.postMessage("first");
const after = new MessageChannel();
after.port1.onmessage = () => performance.mark("dravik:bare-shown");
requestAnimationFrame(() => after.port2.postMessage(null));
)JS";

WebKitWebView* g_view = nullptr;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    bool script = path && std::strcmp(path, "/page.js") == 0;
    const char* body = script ? kScript : kPage;
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(body)),
                                     script ? "text/javascript" : "text/html");
    g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, JSCValue*, gpointer) {
    std::printf("first page call\n");
    std::fflush(stdout);
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) {
    return g_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = has_flag(argc, argv, "--automation");
    bool software = has_flag(argc, argv, "--software-painting");
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", on_scheme_request, nullptr, nullptr);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::bare", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "bare");
    WebKitSettings* settings = webkit_settings_new();
    if (software)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", manager, "settings", settings,
                                          "is-controlled-by-automation", automation, nullptr));
    g_object_unref(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(g_view, "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
