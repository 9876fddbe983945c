#include "shell/ipc_router.h"

#include <sodium.h>

#include "ipc/dispatcher.h"
#include "shell/asset_server.h"
#include "util/files.h"
#include "util/log.h"
#include "util/utf8.h"

namespace dravik::shell {
namespace {

// Looked up once: the registry lookup takes a lock, and the bridge logs on every call.
constinit log::Target logger{"quorvel_dravik_lib::shell"};

bool same_token(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A refused caller chooses these texts: cut short and escaped, they cannot forge log lines.
constexpr std::size_t kLoggedTextBytes = 100;

std::string loggable(std::string_view text) {
    if (text.size() > kLoggedTextBytes) return quote_text(utf8_prefix(text, kLoggedTextBytes)) + "...";
    return quote_text(text);
}

}  // namespace

bool is_app_document(std::string_view uri) {
    std::string_view origin = kAppOrigin;
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

bool IpcRouter::add_plugin_command(std::string key, PluginHandler handler) {
    if (m_plugins.find(key) != m_plugins.end()) {
        logger()->error("refused a second plugin command {}", key);
        return false;
    }
    m_plugins.emplace(std::move(key), std::move(handler));
    return true;
}

bool IpcRouter::has_plugin_command(std::string_view key) const {
    return m_plugins.find(key) != m_plugins.end();
}

void IpcRouter::handle(std::string_view message, const MessageSource& source, ipc::Resolver respond) const {
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("c") || !parsed["c"].is_string()) {
        respond(ipc::Reply::failure_text("invalid IPC message"));
        return;
    }
    std::string command = parsed["c"].get<std::string>();

    // Only the bridge of a document of the app's own scheme may call: a frame of another origin
    // that reaches the message handler itself has no token.
    auto token = parsed.find("t");
    bool from_bridge = token != parsed.end() && token->is_string() &&
                       same_token(token->get_ref<const std::string&>(), m_token);
    if (!from_bridge || !is_app_document(source.document_uri)) {
        logger()->warn("refused IPC call {} from {}", loggable(command), loggable(source.document_uri));
        respond(ipc::Reply::failure_text(acl::not_allowed_text(command)));
        return;
    }

    nlohmann::json args = nlohmann::json::object();
    if (auto a = parsed.find("a"); a != parsed.end() && !a->is_null()) args = std::move(*a);
    if (!args.is_object()) {
        respond(ipc::Reply::failure_text("invalid args for command `" + command + "`: expected an object"));
        return;
    }
    logger()->debug("invoke {}", command);

    if (acl::is_plugin_command(command)) {
        acl::Caller caller{true, source.window, source.webview};
        if (auto allowed = m_authority.check(command, caller); allowed.is_error()) {
            respond(ipc::Reply::failure_text(allowed.error()));
            return;
        }
        auto it = m_plugins.find(command);
        if (it == m_plugins.end()) {
            respond(ipc::Reply::failure_text(ipc::not_found_text(command)));
            return;
        }
        // An exception must not unwind through the main loop's C frames.
        ipc::run_guarded(command, std::move(respond),
                         [&](ipc::Resolver once) { it->second(args, std::move(once)); });
        return;
    }

    if (!m_invoke) {
        respond(ipc::Reply::failure_text(ipc::not_found_text(command)));
        return;
    }
    // The dispatcher keeps the call when it handles it; a refused call still holds the resolver
    // (and the name), so nothing per call is copied to keep them for that case.
    ipc::Call call{std::move(command), std::move(args), std::move(respond)};
    if (!m_invoke(std::move(call))) call.resolve(ipc::Reply::failure_text(ipc::not_found_text(call.command)));
}

}  // namespace dravik::shell
