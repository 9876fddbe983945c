// The one executor of the assistant's tools.

#include <chrono>

#include "commands/chat.h"
#include "config/config.h"
#include "context/file_context.h"
#include "sidecar/registry.h"
#include "state/agents_file.h"
#include "state/app_state.h"
#include "util/masking.h"

namespace dravik::commands {
namespace {

using nlohmann::json;

constexpr std::size_t kReadFileLines = 200;
constexpr std::string_view kSecretMask = "********";

// Arguments are read by name from an object; anything else counts as no arguments.
class Arguments {
public:
    explicit Arguments(const json& value) : m_value(value.is_object() ? &value : nullptr) {}

    std::optional<std::string> text(const char* name) const {
        const json* found = get(name);
        if (found == nullptr || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }
    // A required text: absent, of another type or empty is missing.
    std::optional<std::string> required_text(const char* name) const {
        auto value = text(name);
        if (!value || value->empty()) return std::nullopt;
        return value;
    }

private:
    const json* get(const char* name) const {
        if (m_value == nullptr) return nullptr;
        auto it = m_value->find(name);
        return it == m_value->end() ? nullptr : &*it;
    }
    const json* m_value;
};

Result<json, std::string> not_available(std::string_view tool) {
    return fail(std::string(tool) + " is not available from the assistant; nothing was done");
}

json config_for_assistant(const DravikConfig& config) {
    json value = config.to_json_value();
    for (auto& sidecar : value["sidecars"]) {
        if (sidecar.contains("security") && sidecar["security"].is_object())
            sidecar["security"]["auth_token"] = nullptr;
        if (sidecar.contains("env") && sidecar["env"].is_object())
            for (auto& [key, env_value] : sidecar["env"].items()) env_value = kSecretMask;
        if (sidecar.contains("args") && sidecar["args"].is_array())
            sidecar["args"] = mask_arguments(sidecar["args"].get<std::vector<std::string>>());
    }
    for (auto& [name, profile] : value["network"].items()) {
        for (const char* key : {"rpc_url", "ws_url"})
            if (profile.contains(key) && profile[key].is_string())
                profile[key] = mask_url(profile[key].get<std::string>());
    }
    return value;
}

// A sidecar's output may print the URLs it was given, keys and all.
json sidecar_for_assistant(sidecar::SidecarInfo info) {
    for (auto* lines : {&info.stdout_lines, &info.stderr_lines})
        for (auto& line : *lines) line = mask_output_line(line);
    return sidecar::to_json(info);
}

Result<json, std::string> sidecar_reply(Result<sidecar::SidecarInfo, std::string> outcome) {
    return sidecar_for_assistant(DRAVIK_TRY(std::move(outcome)));
}

}  // namespace

Result<json, std::string> execute_tool_call(const ai::ToolCall& call, AppState& state) {
    const Arguments args(call.arguments);
    const std::string& tool = call.tool;
    if (tool == "agent.list") {
        json agents = json::array();
        auto map = state.agents_map->read();
        for (const auto& [pubkey, agent] : *map) agents.push_back(dravik::json::to_sorted(agent));
        return agents;
    }
    if (tool == "wallet.list") {
        json wallets = json::array();
        auto manager = state.config_manager->read();
        for (const auto& wallet : manager->config().wallets)
            wallets.push_back(dravik::json::to_sorted(wallet));
        return wallets;
    }
    if (tool == "sidecar.list") {
        json sidecars = json::array();
        for (auto& info : state.sidecar_registry->list())
            sidecars.push_back(sidecar_for_assistant(std::move(info)));
        return sidecars;
    }
    if (tool == "sidecar.start" || tool == "sidecar.stop") {
        auto id = args.required_text("sidecar_id");
        if (!id) return fail(std::string("Missing sidecar_id"));
        return sidecar_reply(tool == "sidecar.start" ? state.sidecar_registry->start(*id)
                                                     : state.sidecar_registry->stop(*id));
    }
    if (tool == "config.get") {
        auto manager = state.config_manager->read();
        return config_for_assistant(manager->config());
    }
    if (tool == "fs.read_file") {
        auto path = args.required_text("path");
        if (!path) return fail(std::string("Missing path"));
        const auto content =
            DRAVIK_TRY(context::read_file_contents(*path, kReadFileLines, context::Fence::standard()));
        return json{{"path", *path}, {"content", content}};
    }
    if (tool == "fs.list_dir") {
        const std::string path = args.text("path").value_or(".");
        const auto tree = DRAVIK_TRY(context::read_file_tree(path, context::Fence::standard()));
        if (!tree) return fail(std::string("Failed to read directory"));
        return context::to_json(*tree);
    }
    if (tool == "wallet.switch") {
        if (!args.required_text("pubkey")) return fail(std::string("Missing pubkey"));
        return not_available(tool);
    }
    if (tool == "agent.register" || tool == "x402.create_escrow" || tool == "devnet.airdrop" ||
        tool == "subagent.spawn")
        return not_available(tool);
    return fail("Unknown tool: " + tool);
}

ai::ToolResult run_tool(const ai::ToolCall& call, AppState& state) {
    const auto started = std::chrono::steady_clock::now();
    auto outcome = execute_tool_call(call, state);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ai::ToolResult result{call.id, call.tool,    outcome.is_ok(),
                          nullptr, std::nullopt, static_cast<std::uint64_t>(elapsed.count())};
    if (outcome.is_ok())
        result.data = outcome.release_value();
    else
        result.error = outcome.release_error();
    return result;
}

}  // namespace dravik::commands
