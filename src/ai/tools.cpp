#include "ai/tools.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "json/bounded.h"

namespace dravik::ai {
namespace {

struct Argument {
    const char* name;
    const char* type;
};

ToolDefinition define(const char* name, const char* description, std::initializer_list<Argument> arguments,
                      std::initializer_list<const char*> required) {
    nlohmann::json properties = nlohmann::json::object();
    for (const auto& argument : arguments) {
        nlohmann::json schema = {{"type", argument.type}};
        if (std::string_view(argument.type) == "array") schema["items"] = {{"type", "string"}};
        properties[argument.name] = std::move(schema);
    }
    nlohmann::json required_list = nlohmann::json::array();
    for (const char* key : required) required_list.push_back(key);
    return ToolDefinition{
        "function",
        {name,
         description,
         {{"type", "object"}, {"properties", std::move(properties)}, {"required", required_list}}}};
}

}  // namespace

std::vector<ToolDefinition> build_quorvel_tools() {
    return {
        define("agent.list", "List all registered agents in the app.", {}, {}),
        define("agent.register", "Register a new agent with name, description, protocols.",
               {{"name", "string"}, {"description", "string"}, {"protocols", "array"}}, {"name"}),
        define("wallet.list", "List all wallets known to the signer.", {}, {}),
        define("wallet.switch", "Switch the active wallet by pubkey.", {{"pubkey", "string"}}, {"pubkey"}),
        define("sidecar.list", "List active sidecars.", {}, {}),
        define("sidecar.start", "Start a sidecar process by ID.", {{"sidecar_id", "string"}}, {"sidecar_id"}),
        define("sidecar.stop", "Stop a sidecar process by ID.", {{"sidecar_id", "string"}}, {"sidecar_id"}),
        define("x402.create_escrow", "Create an x402 escrow for agent-to-agent payments.",
               {{"recipient", "string"}, {"amount_sol", "number"}, {"service_id", "string"}},
               {"recipient", "amount_sol"}),
        define("devnet.airdrop", "Request a 2 SOL airdrop on devnet for the active wallet.",
               {{"pubkey", "string"}}, {}),
        define("subagent.spawn", "Spawn a sub-agent with a delegation task.",
               {{"task", "string"}, {"context", "string"}}, {"task"}),
        define("config.get", "Read the current dravik config.", {}, {}),
        define("fs.read_file", "Read a file from the project filesystem.", {{"path", "string"}}, {"path"}),
        define("fs.list_dir", "List files in a directory.", {{"path", "string"}, {"recursive", "boolean"}},
               {"path"}),
    };
}

CheckedToolCall check_ai_toolcall(const ToolCallRequest& request) {
    CheckedToolCall checked{ToolCall{request.id, request.function.name, nullptr}, false, std::nullopt};
    auto parsed =
        json::parse_bounded(request.function.arguments, {kMaxToolArgumentBytes, kMaxToolArgumentDepth});
    switch (parsed.outcome) {
        case json::ParseOutcome::Ok:
            checked.call.arguments = std::move(parsed.value);
            checked.parsed = true;
            break;
        case json::ParseOutcome::NotJson:
            break;
        case json::ParseOutcome::TooLarge:
            checked.refusal =
                "Tool arguments refused: longer than " + std::to_string(kMaxToolArgumentBytes) + " bytes";
            break;
        case json::ParseOutcome::TooDeep:
            checked.refusal = "Tool arguments refused: nested more than " +
                              std::to_string(kMaxToolArgumentDepth) + " levels deep";
            break;
    }
    return checked;
}

ToolCall map_ai_toolcall(const ToolCallRequest& request) {
    return check_ai_toolcall(request).call;
}

bool is_dangerous_tool(std::string_view name) {
    static constexpr std::array<std::string_view, 11> kDangerous = {
        "sidecar.stop",   "wallet.switch",  "subagent.kill",  "fs.write_file",
        "subagent.spawn", "devnet.airdrop", "fs.delete_file", "x402.create_escrow",
        "sidecar.start",  "fs.read_file",   "fs.list_dir"};
    for (auto dangerous : kDangerous)
        if (dangerous == name) return true;
    return false;
}

}  // namespace dravik::ai
