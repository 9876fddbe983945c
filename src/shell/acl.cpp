#include "shell/acl.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <span>

namespace dravik::shell::acl {
namespace {

using Names = std::span<const std::string_view>;

std::string dashed(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// The regular rule: every command C has "allow-C" and "deny-C" ("_" written "-").
void add_command_permissions(Manifest& manifest, Names commands) {
    for (auto command : commands) {
        std::string name = dashed(command);
        manifest.permissions["allow-" + name] = {"allow-" + name, {std::string(command)}, {}, {}, {}};
        manifest.permissions["deny-" + name] = {"deny-" + name, {}, {std::string(command)}, {}, {}};
    }
}

// A default set whose members are the allow permissions of the commands named, in order.
PermissionSet default_allowing(Names commands) {
    PermissionSet set{"default", "", {}};
    for (auto command : commands) set.members.push_back("allow-" + dashed(command));
    return set;
}

Manifest regular_manifest(Names commands, Names defaults) {
    Manifest manifest;
    add_command_permissions(manifest, commands);
    manifest.default_set = default_allowing(defaults);
    return manifest;
}

Manifest regular_manifest(std::initializer_list<std::string_view> commands,
                          std::initializer_list<std::string_view> defaults) {
    return regular_manifest(Names(commands.begin(), commands.size()),
                            Names(defaults.begin(), defaults.size()));
}

constexpr std::string_view kWindowDefaults[] = {"get_all_windows",    "scale_factor",
                                                "inner_position",     "outer_position",
                                                "inner_size",         "outer_size",
                                                "is_fullscreen",      "is_minimized",
                                                "is_maximized",       "is_focused",
                                                "is_decorated",       "is_resizable",
                                                "is_maximizable",     "is_minimizable",
                                                "is_closable",        "is_visible",
                                                "is_enabled",         "title",
                                                "current_monitor",    "primary_monitor",
                                                "monitor_from_point", "available_monitors",
                                                "cursor_position",    "theme",
                                                "is_always_on_top",   "activity_name",
                                                "scene_identifier",   "internal_toggle_maximize"};

constexpr std::string_view kWindowCommands[] = {
    "activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
    "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
    "scene_identifier", "set_title", "theme", "title",
    // Not reached by the capability:
    "center", "create", "destroy", "hide", "request_user_attention", "set_always_on_bottom",
    "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
    "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
    "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable",
    "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
    "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints",
    "set_skip_taskbar", "set_theme", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
    "start_dragging", "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"};

constexpr std::string_view kMenuCommands[] = {"new",
                                              "append",
                                              "prepend",
                                              "insert",
                                              "remove",
                                              "remove_at",
                                              "items",
                                              "get",
                                              "popup",
                                              "create_default",
                                              "set_as_app_menu",
                                              "set_as_window_menu",
                                              "text",
                                              "set_text",
                                              "is_enabled",
                                              "set_enabled",
                                              "set_accelerator",
                                              "set_as_windows_menu_for_nsapp",
                                              "set_as_help_menu_for_nsapp",
                                              "is_checked",
                                              "set_checked",
                                              "set_icon"};

constexpr std::string_view kTrayCommands[] = {"new",
                                              "get_by_id",
                                              "remove_by_id",
                                              "set_icon",
                                              "set_menu",
                                              "set_tooltip",
                                              "set_title",
                                              "set_visible",
                                              "set_temp_dir_path",
                                              "set_icon_as_template",
                                              "set_icon_with_as_template",
                                              "set_show_menu_on_left_click"};

constexpr std::string_view kPathCommands[] = {"resolve_directory", "resolve", "normalize", "join",
                                              "dirname",           "extname", "basename",  "is_absolute"};

}  // namespace

std::string command_key(std::string_view plugin, std::string_view command) {
    if (plugin.substr(0, 5) == "core:") plugin.remove_prefix(5);
    std::string key = "plugin:";
    key += plugin;
    key += '|';
    key += command;
    return key;
}

bool is_plugin_command(std::string_view name) {
    return name.substr(0, 7) == "plugin:";
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

Manifests plugin_manifests() {
    Manifests manifests;

    Manifest core;
    core.default_set = {"default",
                        "",
                        {"core:path:default", "core:event:default", "core:window:default",
                         "core:webview:default", "core:app:default", "core:image:default",
                         "core:resources:default", "core:menu:default", "core:tray:default"}};
    manifests["core"] = std::move(core);

    manifests["core:app"] = regular_manifest(
        {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
         "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
         "set_dock_visibility", "supports_multiple_windows", "shell_version", "version"},
        {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
         "remove_listener", "supports_multiple_windows"});
    manifests["core:event"] = regular_manifest({"emit", "emit_to", "listen", "unlisten"},
                                               {"listen", "unlisten", "emit", "emit_to"});
    manifests["core:image"] = regular_manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                                               {"new", "from_bytes", "from_path", "rgba", "size"});
    manifests["core:menu"] = regular_manifest(kMenuCommands, kMenuCommands);
    manifests["core:path"] = regular_manifest(kPathCommands, kPathCommands);
    manifests["core:resources"] = regular_manifest({"close"}, {"close"});
    manifests["core:tray"] = regular_manifest(kTrayCommands, kTrayCommands);
    manifests["core:webview"] = regular_manifest(
        {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
         "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
         "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
         "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
         "webview_size"},
        {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    manifests["core:window"] = regular_manifest(kWindowCommands, kWindowDefaults);

    // ask and confirm are commands of their own: the page script's confirm() calls
    // "plugin:dialog|confirm", so its permission must reach that command.
    manifests["dialog"] =
        regular_manifest({"message", "open", "save", "ask", "confirm"}, {"message", "save", "open"});

    Manifest opener =
        regular_manifest({"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"});
    opener.permissions["allow-default-urls"] = {
        "allow-default-urls",
        {},
        {},
        std::vector<ScopeValue>{
            {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}},
        std::nullopt};
    opener.default_set.members.push_back("allow-default-urls");
    manifests["opener"] = std::move(opener);
    return manifests;
}

Capability main_capability() {
    return {"main-window",
            "Window \"main\": the application's own pages",
            true,
            {"main"},
            {},
            {"core:default", "core:app:allow-app-hide", "core:app:allow-app-show", "core:window:allow-close",
             "core:window:allow-minimize", "core:window:allow-maximize", "core:window:allow-set-title",
             "dialog:default", "dialog:allow-ask", "dialog:allow-confirm", "opener:default"}};
}

namespace {

struct Resolver {
    const Manifests& manifests;
    const Capability& capability;
    ResolvedTable& table;
    std::set<std::pair<std::string, std::string>> visiting;

    Grant grant() const {
        Grant g;
        g.context = capability.local ? ExecutionContext::Local : ExecutionContext::Remote;
        for (const auto& w : capability.windows) g.windows.emplace_back(w);
        for (const auto& w : capability.webviews) g.webviews.emplace_back(w);
        return g;
    }

    // "core:window:allow-close" -> ("core:window", "allow-close"); a bare identifier is local.
    static std::pair<std::string, std::string> split(std::string_view reference, std::string_view within) {
        auto colon = reference.rfind(':');
        if (colon == std::string_view::npos) return {std::string(within), std::string(reference)};
        return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
    }

    Status<std::string> expand(const std::string& plugin, const std::string& identifier) {
        auto manifest_it = manifests.find(plugin);
        if (manifest_it == manifests.end()) return fail("unknown plugin `" + plugin + "`");
        const Manifest& manifest = manifest_it->second;
        if (!visiting.insert({plugin, identifier}).second)
            return fail("permission `" + plugin + ":" + identifier + "` refers to itself");

        const PermissionSet* set = nullptr;
        if (identifier == "default")
            set = &manifest.default_set;
        else if (auto it = manifest.sets.find(identifier); it != manifest.sets.end())
            set = &it->second;
        if (set) {
            for (const auto& member : set->members) {
                auto [member_plugin, member_id] = split(member, plugin);
                DRAVIK_TRY(expand(member_plugin, member_id));
            }
        } else {
            auto it = manifest.permissions.find(identifier);
            if (it == manifest.permissions.end())
                return fail("unknown permission `" + plugin + ":" + identifier + "`");
            add(plugin, it->second);
        }
        visiting.erase({plugin, identifier});
        return ok();
    }

    void add(const std::string& plugin, const Permission& permission) {
        bool has_commands = !permission.allowed_commands.empty() || !permission.denied_commands.empty();
        bool has_scope = permission.scope_allow || permission.scope_deny;
        Grant g = grant();
        if (has_commands && has_scope) {
            std::size_t id = table.command_scopes.size();
            Scopes& scopes = table.command_scopes[id];
            if (permission.scope_allow) scopes.allow = *permission.scope_allow;
            if (permission.scope_deny) scopes.deny = *permission.scope_deny;
            g.scope = id;
        } else if (has_scope) {
            Scopes& scopes = table.global_scopes[plugin];
            if (permission.scope_allow)
                scopes.allow.insert(scopes.allow.end(), permission.scope_allow->begin(),
                                    permission.scope_allow->end());
            if (permission.scope_deny)
                scopes.deny.insert(scopes.deny.end(), permission.scope_deny->begin(),
                                   permission.scope_deny->end());
        }
        for (const auto& command : permission.allowed_commands)
            table.allowed[command_key(plugin, command)].push_back(g);
        for (const auto& command : permission.denied_commands)
            table.denied[command_key(plugin, command)].push_back(g);
    }
};

bool grant_matches(const Grant& grant, const Caller& caller) {
    if ((grant.context == ExecutionContext::Local) != caller.local) return false;
    auto any = [](const std::vector<GlobPattern>& patterns, std::string_view label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const GlobPattern& p) { return p.matches(label); });
    };
    return any(grant.windows, caller.window) || any(grant.webviews, caller.webview);
}

}  // namespace

Result<ResolvedTable, std::string> resolve(const Manifests& manifests,
                                           const std::vector<Capability>& capabilities) {
    ResolvedTable table;
    for (const auto& capability : capabilities) {
        Resolver resolver{manifests, capability, table, {}};
        for (const auto& reference : capability.permissions) {
            auto colon = reference.rfind(':');
            if (colon == std::string::npos) return fail("permission `" + reference + "` names no plugin");
            DRAVIK_TRY(resolver.expand(reference.substr(0, colon), reference.substr(colon + 1)));
        }
    }
    return table;
}

Status<std::string> Authority::check(std::string_view key, const Caller& caller) const {
    if (auto it = m_table.denied.find(key); it != m_table.denied.end()) {
        for (const auto& grant : it->second) {
            if (grant_matches(grant, caller)) return fail(not_allowed_text(key));
        }
    }
    auto it = m_table.allowed.find(key);
    if (it == m_table.allowed.end()) return fail(not_allowed_text(key));
    for (const auto& grant : it->second) {
        if (grant_matches(grant, caller)) return ok();
    }
    return fail(not_allowed_text(key));
}

const Scopes& Authority::global_scope(std::string_view plugin) const {
    static const Scopes kEmpty;
    auto it = m_table.global_scopes.find(std::string(plugin));
    return it == m_table.global_scopes.end() ? kEmpty : it->second;
}

}  // namespace dravik::shell::acl
