#include "shell/web_view.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/asset_server.h"
#include "shell/downloads.h"
#include "shell/first_screen.h"
#include "shell/input_order.h"
#include "shell/opener.h"
#include "shell/page_injections.h"
#include "shell/session.h"
#include "util/log.h"
#include "util/secret.h"

namespace dravik::shell {

// The scheme handler's way to the session (see Session::scheme_link).
struct SchemeLink {
    Session* session = nullptr;
};

void Session::end_scheme_link() {
    if (scheme_link) scheme_link->session = nullptr;
    scheme_link = nullptr;
}

namespace {

constexpr std::string_view kDataFolder = "quorvel-dravik";
// Where the kernel lists the GPUs' device nodes; a render node is "renderD" and a number.
constexpr std::string_view kDriFolder = "/dev/dri";
constexpr std::string_view kRenderNodePrefix = "renderD";
// What the web process may hold before it is asked to give memory back (see make_web_context).
constexpr guint kWebMemoryMiB = 160;

using UserScriptRef = GHandle<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfoRef = GHandle<WebKitApplicationInfo, webkit_application_info_unref>;
using MemoryPressureRef = GHandle<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;
using MessageReplyRef =
    GHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref, webkit_script_message_reply_ref>;

// Looked up once: the registry lookup takes a lock, and the bridge logs on every call.
constinit log::Target logger{"quorvel_dravik_lib::shell"};

// One answer to a page's call, kept until the reply is sent on the main thread. Dropped without
// a reply (a handler that lost it), it is released on the main thread, which answers undefined.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<MainQueue> queue)
        : m_reply(MessageReplyRef::ref(reply)),
          m_context(GRef<JSCContext>::ref(context)),
          m_queue(std::move(queue)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply() {
        if (!m_reply) return;
        // WebKit's objects are let go on the main thread only.
        m_queue->post([reply = std::make_shared<MessageReplyRef>(std::move(m_reply)),
                       context = std::make_shared<GRef<JSCContext>>(std::move(m_context))] {});
    }

    // Main thread. The first answer wins; a second one is ignored.
    void send(const ipc::Reply& answer) {
        if (!m_reply) return;
        std::string text;
        text.reserve(answer.json.size() + 1);
        text += answer.ok ? '1' : '0';
        text += answer.json.empty() ? std::string("null") : answer.json;
        // JSON text holds no NUL byte, so the C string is the whole reply.
        auto value = GRef<JSCValue>::adopt(jsc_value_new_string(m_context.get(), text.c_str()));
        webkit_script_message_reply_return_value(m_reply.get(), value.get());
        wipe_string(text);  // WebKit holds its own copy now
        m_reply.reset();
        m_context.reset();
    }

private:
    MessageReplyRef m_reply;
    GRef<JSCContext> m_context;
    std::shared_ptr<MainQueue> m_queue;
};

// ---- the app's own scheme ----

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    auto error = GErrorOwner::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    Session* session = static_cast<SchemeLink*>(data)->session;
    if (session == nullptr) {
        finish_with_error(request, "the application is closing");
        return;
    }
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view origin = kAppOrigin;
    bool same_origin =
        uri.substr(0, origin.size()) == origin && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                                   uri[origin.size()] == '?' || uri[origin.size()] == '#');
    if (!same_origin) {
        finish_with_error(request, "unknown host in " + std::string(uri));
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
        finish_with_error(request, std::string("method not allowed: ") + method);
        return;
    }
    auto started = std::chrono::steady_clock::now();
    auto served =
        serve_asset(session->context.assets, uri.substr(origin.size()), session->context.config.csp);
    if (served.is_error()) {
        logger()->error("{}", served.error());
        finish_with_error(request, served.error());
        return;
    }
    if (session->options.first_screen && served.value().resolved_path.ends_with(".html")) {
        if (auto screen = session->options.first_screen())
            served.value().body =
                with_first_screen(std::move(served.value().body), session->context.assets, *screen);
    }
    auto* body = new std::string(std::move(served.value().body));
    auto bytes = GBytesRef::adopt(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body));
    auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto owned_response = GRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    WebKitURISchemeResponse* response = owned_response.get();
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served.value().content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : served.value().headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    logger()->debug(
        "served {} as {}, {} bytes in {} us", served.value().resolved_path, served.value().content_type,
        g_bytes_get_size(bytes.get()),
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count());
}

// ---- keys and pointer input ----

// The script world the page's key count lives in, apart from the pages' own scripts.
constexpr const char* kKeyWorld = "dravik-keys";
// Past this a held press goes on anyway: a key that never reaches the page must not hold the
// user's input.
constexpr guint kKeysWaitMs = 3000;
// Keys given to the view that are remembered, to tell them from WebKit's second pass of the same
// key (see InputHold::on_key).
constexpr std::size_t kKeysRemembered = 256;

}  // namespace

// The window's input on its way to the page, kept in order (shell/input_order.h): the events a
// press holds are copies, given to the view again as the window gave them once the page has
// taken the keys typed before the press.
class InputHold : public std::enable_shared_from_this<InputHold> {
public:
    explicit InputHold(WebKitWebView* view) : m_view(view) {}
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;
    ~InputHold() {
        stop_timer();
        for (GdkEvent* event : m_events) gdk_event_free(event);
    }

    gboolean on_key(GdkEventKey* event) {
        // WebKit hands a key the page left unhandled back to GTK as the same event, which comes
        // through here again: given to the page once, it is not counted or held a second time.
        if (m_replaying || remembered(event)) return FALSE;
        return on_input(reinterpret_cast<GdkEvent*>(event), InputKind::Key);
    }

    gboolean on_pointer(GdkEvent* event) {
        if (m_replaying) return FALSE;
        bool press = event->type == GDK_BUTTON_PRESS;
        return on_input(event, press ? InputKind::Press : InputKind::Pointer);
    }

    void on_new_document() { apply(m_order.new_document()); }

    // The view is going: what it holds goes nowhere.
    void detach() {
        stop_timer();
        m_view = nullptr;
        for (GdkEvent* event : m_events) gdk_event_free(event);
        m_events.clear();
    }

private:
    struct Word {
        std::weak_ptr<InputHold> hold;
        std::uint64_t press;
    };

    gboolean on_input(GdkEvent* event, InputKind kind) {
        InputStep step = m_order.arrive(kind);
        if (step.hold)
            m_events.push_back(gdk_event_copy(event));
        else if (kind == InputKind::Key)
            remember(&event->key);
        apply(step);
        return step.hold ? TRUE : FALSE;
    }

    void apply(const InputStep& step) {
        if (!m_view) return;
        for (std::size_t i = 0; i < step.release && !m_events.empty(); ++i) {
            GdkEvent* event = m_events.front();
            m_events.pop_front();
            if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) remember(&event->key);
            // The same way the window gave it: the view's own handlers take it as they would have.
            if (!eaten_by_next(event)) {
                m_replaying = true;
                gtk_main_do_event(event);
                m_replaying = false;
            }
            gdk_event_free(event);
        }
        if (step.ask) ask(*step.ask);
        if (m_timer && m_order.waiting() != m_timer_press) stop_timer();
    }

    // GDK follows the press of a double or triple click with one event for the whole click, and
    // the view, looking ahead in GDK's queue, takes that one instead of the press. Held, the two
    // are no longer in that queue: the press goes where the view would have left it.
    bool eaten_by_next(const GdkEvent* event) const {
        if (event->type != GDK_BUTTON_PRESS || m_events.empty()) return false;
        GdkEventType next = m_events.front()->type;
        return next == GDK_2BUTTON_PRESS || next == GDK_3BUTTON_PRESS;
    }

    void ask(KeysAsk keys) {
        stop_timer();
        m_timer_press = keys.press;
        m_timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, kKeysWaitMs,
            [](gpointer data) -> gboolean {
                auto* word = static_cast<Word*>(data);
                if (auto hold = word->hold.lock()) {
                    hold->m_timer = 0;
                    logger()->debug("no word of the keys before press {}: it goes on", word->press);
                    hold->apply(hold->m_order.gave_up(word->press));
                }
                return G_SOURCE_REMOVE;
            },
            new Word{weak_from_this(), keys.press}, [](gpointer data) { delete static_cast<Word*>(data); });
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        g_variant_dict_insert(&args, "keys", "d", static_cast<double>(keys.keys));
        webkit_web_view_call_async_javascript_function(m_view, "return keysTaken(keys);", -1,
                                                       g_variant_dict_end(&args), kKeyWorld, nullptr, nullptr,
                                                       on_answer, new Word{weak_from_this(), keys.press});
    }

    static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Word> word(static_cast<Word*>(data));
        GError* raw = nullptr;
        auto value = GRef<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
        auto error = GErrorOwner::adopt(raw);
        auto hold = word->hold.lock();
        if (!hold) return;
        if (value && jsc_value_is_number(value.get())) {
            double taken = jsc_value_to_double(value.get());
            hold->apply(
                hold->m_order.answered(word->press, taken > 0 ? static_cast<std::uint64_t>(taken) : 0));
            return;
        }
        // A document that cannot count (not one of the app's, or on its way out) has nothing to wait for.
        logger()->debug("no count of the keys before press {}: {}", word->press,
                        error ? error->message : "not a number");
        hold->apply(hold->m_order.gave_up(word->press));
    }

    struct KeySeen {
        GdkEventType type;
        guint32 time;
        guint16 code;
        guint state;
        bool operator==(const KeySeen&) const = default;
    };

    static KeySeen seen_of(const GdkEventKey* event) {
        return {event->type, event->time, event->hardware_keycode, event->state};
    }
    bool remembered(const GdkEventKey* event) const {
        return std::find(m_keys.begin(), m_keys.end(), seen_of(event)) != m_keys.end();
    }
    void remember(const GdkEventKey* event) {
        if (m_keys.size() == kKeysRemembered) m_keys.pop_front();
        m_keys.push_back(seen_of(event));
    }

    void stop_timer() {
        if (m_timer) g_source_remove(m_timer);
        m_timer = 0;
    }

    WebKitWebView* m_view;
    InputOrder m_order;
    std::deque<GdkEvent*> m_events;
    std::deque<KeySeen> m_keys;
    bool m_replaying = false;
    guint m_timer = 0;
    std::uint64_t m_timer_press = 0;
};

namespace {

gboolean on_key_event(WebKitWebView*, GdkEventKey* event, Session* session) {
    return session->input->on_key(event);
}

gboolean on_pointer_event(WebKitWebView*, GdkEvent* event, Session* session) {
    return session->input->on_pointer(event);
}

void on_view_destroy(WebKitWebView*, Session* session) {
    session->input->detach();
}

// ---- the bridge ----

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           Session* session) {
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "invalid IPC message");
        return TRUE;
    }
    auto bytes = GBytesRef::adopt(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const char* raw = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    std::string_view message(raw ? raw : "", size);
    if (session->options.on_message) session->options.on_message(message);
    if (session->options.echo && !message.empty() && message.front() == 'E') {
        webkit_script_message_reply_return_value(reply, value);
        return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(session->view);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), session->queue);
    ipc::Resolver respond = [pending, queue = session->queue,
                             sent = session->options.on_reply](ipc::Reply answer) {
        // A reply may carry a secret (an exported key): its text goes once WebKit holds its copy.
        queue->post([pending, answer = std::move(answer), sent]() mutable {
            if (sent) sent();
            pending->send(answer);
            wipe_string(answer.json);
        });
    };
    // The text is this handler's own copy (WebKit made it for us), so it can be wiped once read.
    session->router.handle_received({const_cast<char*>(raw), raw ? size : 0},
                                    MessageSource{uri ? uri : "", "main", "main"}, std::move(respond));
    return TRUE;
}

// world: a script world of its own, which the pages' scripts do not reach; null for theirs.
void add_user_script(WebKitUserContentManager* manager, const std::string& source,
                     const char* world = nullptr) {
    static const char* const kAppPages[] = {"dravik://localhost/*", nullptr};
    auto script = UserScriptRef::adopt(
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 kAppPages, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

// ---- navigation ----

void open_outside(Session* session, const std::string& uri) {
    if (!opener_scope_allows(session->context.authority.global_scope("opener"), uri)) {
        logger()->warn("refused to open {}", uri);
        return;
    }
    open_with_default_handler(GTK_WINDOW(session->window), uri, [uri](Status<std::string> opened) {
        if (opened.is_error()) logger()->warn("could not open {}: {}", uri, opened.error());
    });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          Session* session) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // A page's own blob (a file it offers to save) is a download, never a navigation.
    if (is_app_blob(uri)) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A new window, or a link the user followed out of the app, goes to the system's handler.
    bool followed_link =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || followed_link) {
        open_outside(session, uri);
    } else {
        logger()->warn("refused navigation to {}", uri);
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, Session*) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    logger()->warn("refused a new web view for {}", uri ? uri : "");
    return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, Session* session) {
    // The listeners belonged to the document that was replaced.
    if (event == WEBKIT_LOAD_COMMITTED) {
        session->events->reset();
        session->input->on_new_document();
    }
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
        logger()->debug("{} {}", event == WEBKIT_LOAD_COMMITTED ? "showing" : "loaded",
                        webkit_web_view_get_uri(view));
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, Session*) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    logger()->error("the web process ended ({}); reloading the page",
                    reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    webkit_web_view_reload(view);
}

gboolean on_view_close(WebKitWebView*, Session* session) {
    gtk_widget_destroy(session->window);
    return TRUE;
}

// ---- automation ----

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, Session* session) {
    if (session->automation_view_handed) {
        logger()->warn("automation asked for a second web view; the application has one");
        return nullptr;
    }
    session->automation_view_handed = true;
    return session->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* automation, Session* session) {
    auto info = ApplicationInfoRef::adopt(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), session->context.config.product_name.c_str());
    const SemVer& v = session->context.package_info.version;
    webkit_application_info_set_version(info.get(), static_cast<guint64>(v.major),
                                        static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(automation, info.get());
    session->signals.connect(automation, "create-web-view", on_automation_create_view, session);
    logger()->info("automation session {} started", webkit_automation_session_get_id(automation));
}

std::string user_folder(const char* base) {
    auto path = GText::adopt(g_build_filename(base, std::string(kDataFolder).c_str(), nullptr));
    std::string out = path.get();
    g_mkdir_with_parents(out.c_str(), 0700);
    return out;
}

}  // namespace

GRef<WebKitWebContext> make_web_context(Session& session) {
    std::string data = user_folder(g_get_user_data_dir());
    std::string cache = user_folder(g_get_user_cache_dir());
    // A persistent data manager: the pages' web storage survives a restart.
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
    // The web process gives back what earlier documents left (collected script objects, caches)
    // once it holds more than a quarter of kWebMemoryMiB, instead of at a share of the machine's
    // memory, which on a desktop it never reaches.
    auto pressure = MemoryPressureRef::adopt(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebMemoryMiB);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure.get(), 0.25);
    webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure.get(), 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure.get(), 5);
    auto owned_context = GRef<WebKitWebContext>::adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                        "memory-pressure-settings", pressure.get(), nullptr)));
    WebKitWebContext* context = owned_context.get();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    session.scheme_link = new SchemeLink{&session};
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_scheme_request,
                                           session.scheme_link,
                                           [](gpointer link) { delete static_cast<SchemeLink*>(link); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    if (session.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        session.signals.connect(context, "automation-started", on_automation_started, &session);
    }
    return owned_context;
}

GtkWidget* make_window(const WindowConfig& config, const Icon& icon) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    if (config.min_width && config.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(*config.min_width);
        hints.min_height = static_cast<int>(*config.min_height);
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (!icon.rgba.empty()) {
        auto bytes = GBytesRef::adopt(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
        auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
        gtk_window_set_icon(window, pixbuf.get());
    }
    return widget;
}

WebKitWebView* make_view(Session& session, const std::vector<Plugin>& plugins, const std::string& token,
                         const WindowConfig& config) {
    auto manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    std::string handler_signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
    session.signals.connect(manager.get(), handler_signal.c_str(), on_script_message, &session);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager.get(), std::string(kMessageHandler).c_str(), nullptr);
    add_user_script(manager.get(), bridge_script(token));
    add_user_script(manager.get(), std::string(key_count_script()), kKeyWorld);
    for (const auto& plugin : plugins) {
        if (!plugin.script.empty()) add_user_script(manager.get(), plugin.script);
    }

    auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), config.javascript_enabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(),
                                                                g_getenv("DRAVIK_PAGE_CONSOLE") != nullptr);
    // Without a GPU, GL compositing on llvmpipe drew the gate's backdrop at 4 to 12 frames a second
    // on six cores and held about 120 MiB more in the web process; software painting draws it at
    // 50 to 60 on one core.
    bool gpu = gpu_compositing(std::string(kDriFolder), g_getenv("LIBGL_ALWAYS_SOFTWARE"));
    if (!gpu)
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    logger()->debug("web view painting: {}", gpu ? "GPU compositing" : "software (no GPU render node)");

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", session.web_context.get(),
                                              "user-content-manager", manager.get(), "settings",
                                              settings.get(), "is-controlled-by-automation",
                                              session.options.automation ? TRUE : FALSE, nullptr));
    session.signals.connect(view, "decide-policy", on_decide_policy, &session);
    session.signals.connect(view, "create", on_create, &session);
    session.signals.connect(view, "load-changed", on_load_changed, &session);
    session.signals.connect(view, "web-process-terminated", on_web_process_terminated, &session);
    session.signals.connect(view, "close", on_view_close, &session);
    session.signals.connect(view, "key-press-event", on_key_event, &session);
    session.signals.connect(view, "key-release-event", on_key_event, &session);
    session.input = std::make_shared<InputHold>(view);
    for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event",
                               "scroll-event", "enter-notify-event", "leave-notify-event"})
        session.signals.connect(view, signal, on_pointer_event, &session);
    session.signals.connect(view, "destroy", on_view_destroy, &session);
    return view;
}

bool navigation_allowed(std::string_view uri) {
    if (is_app_document(uri) || uri == kAppOrigin) return true;
    return uri == "about:blank" || uri == "about:srcdoc";
}

bool gpu_compositing(const std::string& dri_folder, const char* libgl_always_software) {
    if (libgl_always_software && *libgl_always_software && std::string_view(libgl_always_software) != "0")
        return false;
    using DirOwner = GHandle<GDir, g_dir_close>;
    auto dir = DirOwner::adopt(g_dir_open(dri_folder.c_str(), 0, nullptr));
    if (!dir) return false;
    while (const char* name = g_dir_read_name(dir.get())) {
        if (std::string_view(name).starts_with(kRenderNodePrefix)) return true;
    }
    return false;
}

}  // namespace dravik::shell
