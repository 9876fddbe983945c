#pragma once
// The assistant's tools, one row each (chat_tools.cpp): what the model is offered, whether a call
// waits for the user's yes, what the confirmation names, and the handler that runs it. The tool
// definitions sent to the model, the dangerous check, the confirmation's wording and the pages'
// tool list (web/src/lib/generated/tools.ts) are all read from these rows.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/protocol.h"
#include "ai/tools.h"
#include "context/file_context.h"
#include "state/forward.h"
#include "util/result.h"

namespace dravik::commands {

// How long a dangerous call waits for the user's answer; the confirmation card counts it down.
inline constexpr std::chrono::seconds kConfirmationWindow{60};

enum class ArgumentType { String, Number, Boolean, StringList };

struct ToolParameter {
    std::string_view name;  // snake_case, as the model writes it
    ArgumentType type = ArgumentType::String;
    bool required = false;  // in the schema only: a handler says itself what it cannot do without
};

// The argument a dangerous call acts on, and how the confirmation names it: the description is
// `verb` followed by the argument (or by `missing` when the call gives none), the card shows it
// under `label`.
struct ConfirmedArgument {
    std::string_view key;
    std::string_view label;    // "File"
    std::string_view verb;     // "Read file "
    std::string_view missing;  // "(no path given)"
    bool is_path = false;      // named as the file tools really open it, links and ".." resolved
    std::optional<std::string_view> fallback{};  // what the tool uses when the argument is absent
};

// A call that needs the user's yes first.
struct Confirmation {
    // Where the chat settings list the tool among those that ask first (1, 2, ...): that list
    // keeps the order it has always had, which is not the catalogue's.
    int listed = 0;
    ConfirmedArgument argument;
};

class ToolArguments;
struct ToolInput {
    std::string_view tool;
    const ToolArguments& args;
    AppState& state;
    const context::ShownTarget* shown = nullptr;  // what the confirmation showed a file tool
};
// The tool's answer, or its error text.
using ToolHandler = Result<nlohmann::json, std::string> (*)(const ToolInput&);

struct ToolRow {
    std::string_view name;
    std::string_view description{};  // empty: not offered to the model
    std::vector<ToolParameter> parameters{};
    std::optional<Confirmation> confirmation{};  // set: a dangerous tool
    ToolHandler handler = nullptr;               // none: known by name only, runs as an unknown tool

    bool dangerous() const { return confirmation.has_value(); }
};

// Every tool, the offered ones in the order the model sees them.
const std::vector<ToolRow>& tool_table();
const ToolRow* find_tool(std::string_view name);

// The definitions offered to the model, built anew on every call.
std::vector<ai::ToolDefinition> build_quorvel_tools();

// Tools that need the user's yes before they run: those that change something, and those that
// send local files to the remote service.
bool is_dangerous_tool(std::string_view name);

// What the user is asked to allow: the action and what it acts on, whole, so that no other
// argument can stand in front of it. For the file tools the target is the path the tool will
// really open (links, "." and ".." resolved), not the text the model wrote.
struct ConfirmationText {
    std::string description;                      // "Read file /home/u/notes.txt"
    std::optional<std::string> target;            // none when the call names no target
    std::optional<context::ShownTarget> shown{};  // a file tool's target, as the run checks it
};
ConfirmationText describe_confirmation(std::string_view tool, const nlohmann::json& args);

// A call the user confirmed after seeing `text`: a file tool reads what the card named, or
// refuses when its path now leads elsewhere.
ai::ToolResult run_confirmed_tool(const ai::ToolCall& call, AppState& state, const ConfirmationText& text);

}  // namespace dravik::commands
