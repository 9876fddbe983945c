// The assistant's tools: one row per tool, and the handlers the rows name.

#include "commands/chat_tools.h"

#include <algorithm>
#include <chrono>

#include "ai/secret_shapes.h"
#include "commands/chat.h"
#include "config/config.h"
#include "context/file_context.h"
#include "registry/agent.h"
#include "sidecar/registry.h"
#include "state/app_state.h"
#include "util/json_text.h"
#include "util/masking.h"
#include "util/utf8.h"

namespace dravik::commands {

using nlohmann::json;

// Arguments are read by name from an object; anything else counts as no arguments.
class ToolArguments {
public:
    // Keeps a pointer to the caller's JSON, not a copy, so the arguments must outlive this object.
    // In execute they belong to the call, which stays alive until the handler returns. A value
    // that is not an object is stored as null, and each lookup then finds nothing instead of
    // throwing.
    explicit ToolArguments(const json& value) : m_value(value.is_object() ? &value : nullptr) {}

    // Nothing is converted: {"path": 5} gives no text for "path", exactly as if the key were
    // absent. The type is tested first because get<std::string>() throws on any other type.
    std::optional<std::string> text(std::string_view name) const {
        const json* found = get(name);
        if (found == nullptr || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }
    // A required text: absent, of another type or empty is missing.
    std::optional<std::string> required_text(std::string_view name) const {
        auto value = text(name);
        if (!value || value->empty()) return std::nullopt;
        return value;
    }

private:
    // The result points into the caller's JSON and lives no longer than it does. The null test has
    // to come before find, since a null m_value stands for arguments that were not an object.
    const json* get(std::string_view name) const {
        if (m_value == nullptr) return nullptr;
        auto it = m_value->find(name);
        return it == m_value->end() ? nullptr : &*it;
    }
    const json* m_value;
};

namespace {

constexpr std::size_t kReadFileLines = 200;
// One fixed text for each value, so the mask does not give away how long the hidden value is.
constexpr std::string_view kSecretMask = "********";

// A sidecar's free-text fields are written by whoever set it up, and may hold what its
// arguments or output would ("relay (token X)").
void mask_sidecar_text(json& sidecar) {
    // contains comes before the index because operator[] on a mutable object would insert a
    // missing key as null. The string test keeps get from throwing on a field of another type,
    // which is left as it is.
    for (const char* key : {"name", "description", "binary_path"})
        if (sidecar.contains(key) && sidecar[key].is_string())
            sidecar[key] = ai::mask_free_text(sidecar[key].get<std::string>());
}

// The masking is done on the JSON built from the config, so the config in use keeps its real
// values. A new field that can hold a secret has to be masked here as well, because everything in
// to_json_value that is not overwritten below reaches the model.
json config_for_assistant(const DravikConfig& config) {
    json value = config.to_json_value();
    // If "sidecars" were absent, operator[] would add it as null, and looping over null does
    // nothing.
    for (auto& sidecar : value["sidecars"]) {
        // The key is written whether or not it was there, so the model reads null both for a token
        // that is set and for none.
        if (sidecar.contains("security") && sidecar["security"].is_object())
            sidecar["security"]["auth_token"] = nullptr;
        // The names of the variables stay readable and only the values go: {"MODE": "x"} becomes
        // {"MODE": "********"}.
        if (sidecar.contains("env") && sidecar["env"].is_object())
            for (auto& [key, env_value] : sidecar["env"].items()) env_value = kSecretMask;
        // The list is masked as a whole, so each argument is seen together with its neighbours.
        // The conversion requires each element to be a string; the is_array test covers only the
        // outer type.
        if (sidecar.contains("args") && sidecar["args"].is_array())
            sidecar["args"] = ai::mask_arguments(sidecar["args"].get<std::vector<std::string>>());
        mask_sidecar_text(sidecar);
    }
    // Each network profile is covered whatever its name, so a newly added one needs no change
    // here.
    for (auto& [name, profile] : value["network"].items()) {
        // A URL that is null or absent is left alone; only texts go through mask_url.
        for (const char* key : {"rpc_url", "ws_url"})
            if (profile.contains(key) && profile[key].is_string())
                profile[key] = mask_url(profile[key].get<std::string>());
    }
    return value;
}

// A sidecar's output may print the URLs, keys and arguments it was given.
json sidecar_for_assistant(sidecar::SidecarInfo info) {
    // The loop takes pointers so that it can overwrite both lists inside info, which is this
    // function's own by-value copy. It has to run before to_json, which would otherwise carry the
    // unmasked lines into the reply.
    for (auto* lines : {&info.stdout_lines, &info.stderr_lines}) *lines = ai::mask_output_lines(*lines);
    json value = sidecar::to_json(info);
    mask_sidecar_text(value);
    return value;
}

// Start and stop share this: on failure DRAVIK_TRY returns the error at once, and on success the
// info passes through the same masking as a listed sidecar.
Result<json, std::string> sidecar_reply(Result<sidecar::SidecarInfo, std::string> outcome) {
    return sidecar_for_assistant(DRAVIK_TRY(std::move(outcome)));
}

// ---- handlers ----

using Answer = Result<json, std::string>;

// Several rows share this handler, so the name in the text comes from the call. The answer is a
// failure, not an empty success, so the model reads that nothing happened.
Answer not_available(const ToolInput& in) {
    return fail(std::string(in.tool) + " is not available from the assistant; nothing was done");
}

// The read guard lives until the function returns, which keeps the references into the map valid
// during the loop. The returned JSON holds its own copies.
Answer agent_list(const ToolInput& in) {
    json agents = json::array();
    auto map = in.state.agents_map->read();
    for (const auto& [pubkey, agent] : *map) agents.push_back(dravik::json::to_sorted(agent));
    return agents;
}

// The wallets are read by reference from the config, so the guard must stay in scope for the whole
// loop.
Answer wallet_list(const ToolInput& in) {
    json wallets = json::array();
    auto manager = in.state.config_manager->read();
    for (const auto& wallet : manager->config().wallets) wallets.push_back(dravik::json::to_sorted(wallet));
    return wallets;
}

// Only the error text depends on the argument: without a key the model is told what is missing,
// with one it gets the same refusal as the other unavailable tools. The active wallet stays as it
// is, even after the user's yes.
Answer wallet_switch(const ToolInput& in) {
    if (!in.args.required_text("pubkey")) return fail(std::string("Missing pubkey"));
    return not_available(in);
}

Answer sidecar_list(const ToolInput& in) {
    json sidecars = json::array();
    for (auto& info : in.state.sidecar_registry->list())
        sidecars.push_back(sidecar_for_assistant(std::move(info)));
    return sidecars;
}

// An empty id counts as missing, so the registry is never asked to start "". The reply goes
// through sidecar_reply because the returned info can carry output lines.
Answer sidecar_start(const ToolInput& in) {
    auto id = in.args.required_text("sidecar_id");
    if (!id) return fail(std::string("Missing sidecar_id"));
    return sidecar_reply(in.state.sidecar_registry->start(*id));
}

Answer sidecar_stop(const ToolInput& in) {
    auto id = in.args.required_text("sidecar_id");
    if (!id) return fail(std::string("Missing sidecar_id"));
    return sidecar_reply(in.state.sidecar_registry->stop(*id));
}

// The guard is held while the masked JSON is built, since config() is read by reference. The
// result no longer depends on the lock.
Answer config_get(const ToolInput& in) {
    auto manager = in.state.config_manager->read();
    return config_for_assistant(manager->config());
}

// in.shown is the target the user was shown when confirming, or null for a run without a
// confirmation; it goes to the reader along with the path. The reply repeats the path as the model
// wrote it, so that the model can match it to its request.
Answer fs_read_file(const ToolInput& in) {
    auto path = in.args.required_text("path");
    if (!path) return fail(std::string("Missing path"));
    const auto content = DRAVIK_TRY(
        context::read_file_contents(*path, kReadFileLines, context::Fence::standard(), {}, in.shown));
    return json{{"path", *path}, {"content", content}};
}

// The "." used when the path is absent must stay equal to the fallback in this tool's row:
// describe_confirmation shows the user that one, and the handler lists this one.
Answer fs_list_dir(const ToolInput& in) {
    const std::string path = in.args.text("path").value_or(".");
    const auto tree = DRAVIK_TRY(context::read_file_tree(path, context::Fence::standard(), {}, in.shown));
    // Two different failures: DRAVIK_TRY has already returned a reported error, while this one is
    // a call that succeeded without giving a tree.
    if (!tree) return fail(std::string("Failed to read directory"));
    return context::to_json(*tree);
}

constexpr auto kString = ArgumentType::String;
constexpr bool kRequired = true;

}  // namespace

// The rows: name, description, parameters, the confirmation of a dangerous tool, handler. A tool
// without a description is not offered; one without a handler is known by name only.
const std::vector<ToolRow>& tool_table() {
    // Built once, on the first call, and constant from then on, so threads can read it without a
    // lock and the row pointers from find_tool stay valid. The argument key in a confirmation must
    // match the name the handler reads, or the user would be asked about something other than what
    // runs.
    static const std::vector<ToolRow> table = {
        {.name = "agent.list",
         .description = "List all registered agents in the app.",
         .handler = &agent_list},
        {.name = "agent.register",
         .description = "Register a new agent with name, description, protocols.",
         .parameters = {{.name = "name", .type = kString, .required = kRequired},
                        {.name = "description", .type = kString},
                        {.name = "protocols", .type = ArgumentType::StringList}},
         .handler = &not_available},
        {.name = "wallet.list",
         .description = "List all wallets known to the signer.",
         .handler = &wallet_list},
        {.name = "wallet.switch",
         .description = "Switch the active wallet by pubkey.",
         .parameters = {{.name = "pubkey", .type = kString, .required = kRequired}},
         .confirmation = Confirmation{.listed = 2,
                                      .argument = {.key = "pubkey",
                                                   .label = "Wallet",
                                                   .verb = "Switch the active wallet to ",
                                                   .missing = "(no key given)"}},
         .handler = &wallet_switch},
        {.name = "sidecar.list", .description = "List active sidecars.", .handler = &sidecar_list},
        {.name = "sidecar.start",
         .description = "Start a sidecar process by ID.",
         .parameters = {{.name = "sidecar_id", .type = kString, .required = kRequired}},
         .confirmation = Confirmation{.listed = 9,
                                      .argument = {.key = "sidecar_id",
                                                   .label = "Sidecar",
                                                   .verb = "Start sidecar ",
                                                   .missing = "(no id given)"}},
         .handler = &sidecar_start},
        {.name = "sidecar.stop",
         .description = "Stop a sidecar process by ID.",
         .parameters = {{.name = "sidecar_id", .type = kString, .required = kRequired}},
         .confirmation = Confirmation{.listed = 1,
                                      .argument = {.key = "sidecar_id",
                                                   .label = "Sidecar",
                                                   .verb = "Stop sidecar ",
                                                   .missing = "(no id given)"}},
         .handler = &sidecar_stop},
        {.name = "x402.create_escrow",
         .description = "Create an x402 escrow for agent-to-agent payments.",
         .parameters = {{.name = "recipient", .type = kString, .required = kRequired},
                        {.name = "amount_sol", .type = ArgumentType::Number, .required = kRequired},
                        {.name = "service_id", .type = kString}},
         .confirmation = Confirmation{.listed = 8,
                                      .argument = {.key = "recipient",
                                                   .label = "Recipient",
                                                   .verb = "Create an x402 escrow for ",
                                                   .missing = "(no recipient given)"}},
         .handler = &not_available},
        {.name = "devnet.airdrop",
         .description = "Request a 2 SOL airdrop on devnet for the active wallet.",
         .parameters = {{.name = "pubkey", .type = kString}},
         .confirmation = Confirmation{.listed = 6,
                                      .argument = {.key = "pubkey",
                                                   .label = "Wallet",
                                                   .verb = "Request a devnet airdrop for ",
                                                   .missing = "the active wallet"}},
         .handler = &not_available},
        {.name = "subagent.spawn",
         .description = "Spawn a sub-agent with a delegation task.",
         .parameters = {{.name = "task", .type = kString, .required = kRequired},
                        {.name = "context", .type = kString}},
         .confirmation = Confirmation{.listed = 5,
                                      .argument = {.key = "task",
                                                   .label = "Task",
                                                   .verb = "Spawn a sub-agent for the task ",
                                                   .missing = "(no task given)"}},
         .handler = &not_available},
        {.name = "config.get", .description = "Read the current dravik config.", .handler = &config_get},
        {.name = "fs.read_file",
         .description = "Read a file from the project filesystem.",
         .parameters = {{.name = "path", .type = kString, .required = kRequired}},
         .confirmation = Confirmation{.listed = 10,
                                      .argument = {.key = "path",
                                                   .label = "File",
                                                   .verb = "Read file ",
                                                   .missing = "(no path given)",
                                                   .is_path = true}},
         .handler = &fs_read_file},
        {.name = "fs.list_dir",
         .description = "List files in a directory.",
         .parameters = {{.name = "path", .type = kString, .required = kRequired},
                        {.name = "recursive", .type = ArgumentType::Boolean}},
         .confirmation =
             Confirmation{.listed = 11,
                          .argument = {.key = "path",
                                       .label = "Folder",
                                       .verb = "List folder ",
                                       .missing = "(no path given)",
                                       .is_path = true,
                                       .fallback = "."}},
         .handler = &fs_list_dir},

        // Known so that a call of one waits for the user like the others, though none runs.
        {.name = "subagent.kill",
         .confirmation = Confirmation{.listed = 3,
                                      .argument = {.key = "subagent_id",
                                                   .label = "Sub-agent",
                                                   .verb = "Stop sub-agent ",
                                                   .missing = "(no id given)"}}},
        {.name = "fs.write_file",
         .confirmation = Confirmation{.listed = 4,
                                      .argument = {.key = "path",
                                                   .label = "File",
                                                   .verb = "Write file ",
                                                   .missing = "(no path given)",
                                                   .is_path = true}}},
        {.name = "fs.delete_file",
         .confirmation = Confirmation{.listed = 7,
                                      .argument = {.key = "path",
                                                   .label = "File",
                                                   .verb = "Delete file ",
                                                   .missing = "(no path given)",
                                                   .is_path = true}}},
    };
    return table;
}

// The match is exact and case-sensitive, and the first row wins, so names must be unique in the
// table. Null means the name is unknown, and each caller tests for it.
const ToolRow* find_tool(std::string_view name) {
    const auto& table = tool_table();
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const ToolRow& row) { return row.name == name; });
    return found == table.end() ? nullptr : &*found;
}

namespace {

// The switch has no default, so a compiler can warn when a new ArgumentType is not handled; the
// return after it covers a value outside the enumeration.
std::string_view schema_type(ArgumentType type) {
    switch (type) {
        case ArgumentType::String:
            return "string";
        case ArgumentType::Number:
            return "number";
        case ArgumentType::Boolean:
            return "boolean";
        case ArgumentType::StringList:
            return "array";
    }
    return "string";
}

// Turns a row into the JSON Schema form of a function. For sidecar.start the parameters become
// {"type": "object", "properties": {"sidecar_id": {"type": "string"}}, "required":
// ["sidecar_id"]}.
ai::ToolDefinition definition(const ToolRow& row) {
    // Both start as typed empty values, so a tool without parameters such as agent.list gets {}
    // and [] rather than null.
    json properties = json::object();
    json required = json::array();
    for (const auto& parameter : row.parameters) {
        json schema = {{"type", std::string(schema_type(parameter.type))}};
        // The schema of an array also names its element type: "protocols" becomes {"type":
        // "array", "items": {"type": "string"}}.
        if (parameter.type == ArgumentType::StringList) schema["items"] = {{"type", "string"}};
        properties[std::string(parameter.name)] = std::move(schema);
        // An optional parameter is listed in properties only, which is how the schema tells the
        // model that it may be left out.
        if (parameter.required) required.push_back(std::string(parameter.name));
    }
    return ai::ToolDefinition{
        "function",
        {std::string(row.name),
         std::string(row.description),
         {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}};
}

}  // namespace

// The rows without a description, such as fs.delete_file, are skipped here: the model is not told
// of them, yet find_tool still knows them if it calls one.
std::vector<ai::ToolDefinition> build_quorvel_tools() {
    std::vector<ai::ToolDefinition> tools;
    for (const auto& row : tool_table())
        if (!row.description.empty()) tools.push_back(definition(row));
    return tools;
}

// An unknown name is not dangerous, so the exchange does not ask the user about it; the run then
// ends in the "Unknown tool" error without reaching a handler.
bool is_dangerous_tool(std::string_view name) {
    const ToolRow* row = find_tool(name);
    return row != nullptr && row->dangerous();
}

// Builds the card's text and, for a path, the resolved target that run_confirmed_tool later hands
// to the handler. For wallet.switch, {"pubkey": "Abc"} gives "Switch the active wallet to Abc"
// with the target "Abc"; {} gives "Switch the active wallet to (no key given)" and no target.
ConfirmationText describe_confirmation(std::string_view tool, const json& args) {
    const ToolRow* row = find_tool(tool);
    if (row == nullptr || !row->confirmation) return {"Execute " + std::string(tool), std::nullopt};
    const ConfirmedArgument& argument = row->confirmation->argument;
    // For arguments that are not an object this is end(), which must not be dereferenced; the
    // branches below test for that before they read it.
    const auto found = args.is_object() ? args.find(argument.key) : args.end();
    std::optional<std::string> target;
    std::optional<context::ShownTarget> shown;
    if (argument.is_path) {
        // As the executor reads it: only a non-empty text is a path.
        std::optional<std::string> path;
        // A number, a null or an empty text falls through to the row's fallback. Without a path,
        // fs.list_dir therefore describes the folder ".", while fs.read_file has no fallback and
        // shows "(no path given)".
        if (args.is_object() && found != args.end() && found->is_string() &&
            !found->get<std::string>().empty())
            path = found->get<std::string>();
        else if (argument.fallback)
            path = std::string(*argument.fallback);
        if (path) {
            // Only the text for display is repaired to valid UTF-8. shown keeps the path as
            // shown_target returned it, and that is what the confirmed run receives.
            shown = context::shown_target(*path);
            target = repair_utf8(shown->path);
        }
    } else if (args.is_object() && found != args.end()) {
        // A value that is not a text is shown as JSON so that the user sees what was really sent:
        // {"sidecar_id": 42} reads "Start sidecar 42", although the handler then refuses it as
        // missing.
        target = found->is_string() ? found->get<std::string>() : json_text(*found);
    }
    return {std::string(argument.verb) + (target ? *target : std::string(argument.missing)), target,
            std::move(shown)};
}

namespace {

// Asking the user is the caller's part; by the time a call comes here it simply runs. A row
// without a handler gets the same error as a name that is not in the table. args borrows
// call.arguments, which is fine because the handler finishes before this returns.
Result<json, std::string> execute(const ai::ToolCall& call, AppState& state,
                                  const context::ShownTarget* shown) {
    const ToolRow* row = find_tool(call.tool);
    if (row == nullptr || row->handler == nullptr) return fail("Unknown tool: " + call.tool);
    const ToolArguments args(call.arguments);
    return row->handler(ToolInput{call.tool, args, state, shown});
}

// Wraps the outcome in the form the exchange sends and stores. A handler's failure becomes a
// normal result with success false, so one failed tool does not end the turn.
ai::ToolResult run(const ai::ToolCall& call, AppState& state, const context::ShownTarget* shown) {
    // The steady clock never runs backwards, so the difference cannot be negative, which the
    // unsigned cast below relies on.
    const auto started = std::chrono::steady_clock::now();
    auto outcome = execute(call, state, shown);
    // The cast drops fractions: 1.9 ms counts as 1, and a run shorter than a millisecond as 0.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The fields are filled by position, so their order must match ToolResult. Data starts as null
    // and the error as none, and exactly one of them is set below; tool_message_content picks by
    // success and error.
    ai::ToolResult result{call.id, call.tool,    outcome.is_ok(),
                          nullptr, std::nullopt, static_cast<std::uint64_t>(elapsed.count())};
    if (outcome.is_ok())
        result.data = outcome.release_value();
    else
        result.error = outcome.release_error();
    return result;
}

}  // namespace

// Gives the bare outcome, without the call's id or the duration that run_tool adds.
Result<json, std::string> execute_tool_call(const ai::ToolCall& call, AppState& state) {
    return execute(call, state, nullptr);
}

// For calls that no confirmation preceded: the null tells the handler that the user was shown no
// target.
ai::ToolResult run_tool(const ai::ToolCall& call, AppState& state) {
    return run(call, state, nullptr);
}

// Passes a pointer into text, so text must live until the run ends. Only shown is read, since the
// exchange may already have moved the description and target into its event. For a tool whose
// argument is not a path, shown is empty and the handler gets null.
ai::ToolResult run_confirmed_tool(const ai::ToolCall& call, AppState& state, const ConfirmationText& text) {
    return run(call, state, text.shown ? &*text.shown : nullptr);
}

}  // namespace dravik::commands
