#pragma once
// Access control of the shell's own plugin commands ("plugin:<plugin>|<command>"): the
// permission manifests of the plugins, the one capability of window "main", and the table
// resolved from them that is consulted on every plugin call. The application's own commands are
// outside this data.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/glob.h"
#include "util/result.h"

namespace dravik::shell::acl {

// A scope value is a small JSON tree; here always {"url": "<glob>"}.
using ScopeValue = nlohmann::json;

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<ScopeValue>> scope_allow;
    std::optional<std::vector<ScopeValue>> scope_deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Local permission identifiers, or "plugin:identifier" references to another plugin.
    std::vector<std::string> members;
};

struct Manifest {
    PermissionSet default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> sets;
};

// Keyed by plugin name: "core", "core:app", ..., "dialog", "opener".
using Manifests = std::map<std::string, Manifest>;

struct Capability {
    std::string identifier;
    std::string description;
    bool local = true;  // the application's own pages only
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;  // "plugin:identifier" references
};

enum class ExecutionContext { Local, Remote };

struct Grant {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    std::optional<std::size_t> scope;
};

struct Scopes {
    std::vector<ScopeValue> allow;
    std::vector<ScopeValue> deny;
};

struct ResolvedTable {
    // Looked up by the key as the call names it, on every plugin call: no copy of the key.
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::map<std::size_t, Scopes> command_scopes;
    std::map<std::string, Scopes> global_scopes;  // by plugin name
    bool has_app_manifest = false;
};

// Who is calling: whether the page was served by the application itself, and the labels of its
// window and web view.
struct Caller {
    bool local = false;
    std::string_view window;
    std::string_view webview;
};

// "plugin:" + the plugin name without "core:" + "|" + command.
std::string command_key(std::string_view plugin, std::string_view command);
bool is_plugin_command(std::string_view name);
// "Command {} not allowed by ACL".
std::string not_allowed_text(std::string_view command);

Manifests plugin_manifests();
Capability main_capability();
Result<ResolvedTable, std::string> resolve(const Manifests& manifests,
                                           const std::vector<Capability>& capabilities);

// The runtime authority: owns manifests and table for the life of the process; read-only.
class Authority {
public:
    Authority() = default;
    Authority(Manifests manifests, ResolvedTable table)
        : m_manifests(std::move(manifests)), m_table(std::move(table)) {}

    // For a plugin command key: ok when a grant matches the caller and no denial does; else
    // the not-allowed text naming the key as sent.
    Status<std::string> check(std::string_view key, const Caller& caller) const;

    // The global scope of a plugin ("opener"), empty when it has none.
    const Scopes& global_scope(std::string_view plugin) const;

    const ResolvedTable& table() const { return m_table; }
    const Manifests& manifests() const { return m_manifests; }

private:
    Manifests m_manifests;
    ResolvedTable m_table;
};

}  // namespace dravik::shell::acl
