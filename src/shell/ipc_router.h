#pragma once
// Routes one message of the page bridge: checks who sent it, sends plugin commands through the
// permission check to their handler and everything else to the application's dispatcher.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "ipc/reply.h"
#include "shell/acl.h"

namespace dravik::shell {

// The application's command handler: false when it does not know the name.
using InvokeHandler = std::function<bool(ipc::Call&&)>;
// A plugin command, run on the main thread; answers through the resolver exactly once. One that
// throws answers the internal error, as an application command does.
using PluginHandler = std::function<void(const nlohmann::json& args, ipc::Resolver respond)>;

// Where a message came from, as the web view reports it.
struct MessageSource {
    std::string_view document_uri;  // the URI of the document in the view
    std::string_view window = "main";
    std::string_view webview = "main";
};

// True for documents of the application's own scheme (dravik://localhost/...).
bool is_app_document(std::string_view uri);

class IpcRouter {
public:
    IpcRouter(const acl::Authority& authority, std::string token)
        : m_authority(authority), m_token(std::move(token)) {}

    void set_invoke_handler(InvokeHandler handler) { m_invoke = std::move(handler); }
    // key: "plugin:<plugin>|<command>". A second command under a key already taken is refused
    // (false, and an error in the log): the first one stays.
    bool add_plugin_command(std::string key, PluginHandler handler);
    bool has_plugin_command(std::string_view key) const;

    // message: the bridge's JSON text {"t": token, "c": command, "a": args}. Every outcome,
    // refusals included, goes through respond, exactly once.
    void handle(std::string_view message, const MessageSource& source, ipc::Resolver respond) const;
    // The same for the bridge's own copy of a message it received, which is wiped once handled:
    // it may hold a passphrase, and nothing of it is needed after the parse.
    void handle_received(std::span<char> message, const MessageSource& source, ipc::Resolver respond) const;

private:
    const acl::Authority& m_authority;
    std::string m_token;
    InvokeHandler m_invoke;
    std::map<std::string, PluginHandler, std::less<>> m_plugins;
};

}  // namespace dravik::shell
