#include "ai/tools.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "context/file_context.h"
#include "json/bounded.h"
#include "util/json_text.h"
#include "util/utf8.h"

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

struct Action {
    std::string_view tool;
    std::string_view verb;
    const char* key;
    std::string_view missing;
    bool is_path = false;
    const char* fallback = nullptr;  // what the tool uses when the argument is not given
};

constexpr Action kActions[] = {
    {"fs.read_file", "Read file ", "path", "(no path given)", true},
    {"fs.list_dir", "List folder ", "path", "(no path given)", true, "."},
    {"fs.write_file", "Write file ", "path", "(no path given)", true},
    {"fs.delete_file", "Delete file ", "path", "(no path given)", true},
    {"wallet.switch", "Switch the active wallet to ", "pubkey", "(no key given)"},
    {"devnet.airdrop", "Request a devnet airdrop for ", "pubkey", "the active wallet"},
    {"sidecar.start", "Start sidecar ", "sidecar_id", "(no id given)"},
    {"sidecar.stop", "Stop sidecar ", "sidecar_id", "(no id given)"},
    {"subagent.kill", "Stop sub-agent ", "subagent_id", "(no id given)"},
    {"subagent.spawn", "Spawn a sub-agent for the task ", "task", "(no task given)"},
    {"x402.create_escrow", "Create an x402 escrow for ", "recipient", "(no recipient given)"},
};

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

ConfirmationText describe_confirmation(std::string_view tool, const nlohmann::json& args) {
    for (const auto& action : kActions) {
        if (action.tool != tool) continue;
        const auto found = args.is_object() ? args.find(action.key) : args.end();
        std::optional<std::string> target;
        if (action.is_path) {
            // As the executor reads it: only a non-empty text is a path.
            std::optional<std::string> path;
            if (args.is_object() && found != args.end() && found->is_string() &&
                !found->get<std::string>().empty())
                path = found->get<std::string>();
            else if (action.fallback)
                path = action.fallback;
            if (path) target = repair_utf8(context::resolve_target(*path));
        } else if (args.is_object() && found != args.end()) {
            target = found->is_string() ? found->get<std::string>() : json_text(*found);
        }
        return {std::string(action.verb) + (target ? *target : std::string(action.missing)), target};
    }
    return {"Execute " + std::string(tool), std::nullopt};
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
