#pragma once
// What a plugin contributes to the shell: a script for every app page and its commands.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "shell/app_context.h"
#include "shell/ipc_router.h"
#include "shell/main_queue.h"

typedef struct _GtkWindow GtkWindow;

namespace dravik::shell {

// What plugin commands may use; lives as long as the window.
struct PluginHost {
    GtkWindow* window = nullptr;
    const AppContext* context = nullptr;
    std::shared_ptr<MainQueue> queue;
};

struct Plugin {
    std::string name;
    std::string script;  // runs in every app page after the bridge, before the page's scripts
    std::function<void(PluginHost& host, IpcRouter& router)> install;
};

// The native-dialog plugin ("dialog") and the opener plugin ("opener").
Plugin dialog_plugin();
Plugin opener_plugin();

// The refusal of a plugin command's argument: "invalid args `url` for command `open_url`".
std::string invalid_plugin_args(std::string_view key, std::string_view command);

namespace detail {

// Reads one member of a record from the argument object; false, with its key in failed, when
// it is missing (and not optional) or does not read as its type.
template <typename T, typename F>
bool read_plugin_member(T& out, const F& field, const nlohmann::json& args, std::string_view& failed) {
    using M = typename F::Member;
    auto it = args.find(std::string(field.key));
    bool read = false;
    if (it == args.end()) {
        if (field.default_value != nullptr) out.*(field.member) = field.default_value();
        read = field.default_value != nullptr || json::IsOptional<M>::value;
    } else if (auto value = json::read<M>(*it); value.is_ok()) {
        out.*(field.member) = value.release_value();
        read = true;
    }
    if (!read) failed = field.key;
    return read;
}

}  // namespace detail

// A plugin command's argument object read as the record T (json/record.h), member by member in
// declared order as the command table's rows read their keys; the error is the refusal of the
// first member that is missing or of another type. Members the record does not declare are
// ignored.
template <json::IsRecord T>
Result<T, std::string> read_plugin_args(const nlohmann::json& args, std::string_view command) {
    T out{};
    std::string_view failed;
    // && stops at the first member that fails.
    const bool complete = std::apply(
        [&](const auto&... field) { return (detail::read_plugin_member(out, field, args, failed) && ...); },
        T::fields());
    if (!complete) return fail(invalid_plugin_args(failed, command));
    return out;
}

// Registers the plugin command `key` ("plugin:<plugin>|<command>") whose arguments are the
// record Args: the handler is called with them read, or the page is answered the refusal.
template <json::IsRecord Args, typename Handler>
bool add_plugin_command(IpcRouter& router, std::string key, Handler handler) {
    std::string command = key.substr(key.find('|') + 1);
    return router.add_plugin_command(std::move(key),
                                     [command = std::move(command), handler = std::move(handler)](
                                         const nlohmann::json& args, ipc::Resolver respond) {
                                         auto read = read_plugin_args<Args>(args, command);
                                         if (read.is_error()) {
                                             respond(ipc::Reply::failure_text(read.error()));
                                             return;
                                         }
                                         handler(read.release_value(), std::move(respond));
                                     });
}

}  // namespace dravik::shell
