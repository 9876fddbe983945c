#pragma once
// The assistant's tools: the catalogue offered to the model, and the records of one call and its
// outcome that the chat flow passes around, sends in events and stores in sessions.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/protocol.h"
#include "json/record.h"

namespace dravik::ai {

struct ToolCall {
    std::string id;
    std::string tool;
    json::Value arguments;  // normally an object of the catalogue's snake_case argument names

    static constexpr std::string_view record_name = "ToolCall";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &ToolCall::id), json::field("tool", &ToolCall::tool),
                          json::field("arguments", &ToolCall::arguments)};
    }
};

struct ToolResult {
    std::string id;
    std::string tool;
    bool success = false;
    json::Value data;
    std::optional<std::string> error;
    std::uint64_t elapsed_ms = 0;

    static constexpr std::string_view record_name = "ToolResult";
    static constexpr auto fields() {
        return std::tuple{
            json::field("id", &ToolResult::id),           json::field("tool", &ToolResult::tool),
            json::field("success", &ToolResult::success), json::field("data", &ToolResult::data),
            json::field("error", &ToolResult::error),     json::field("elapsedMs", &ToolResult::elapsed_ms)};
    }
};

// The 13 tools, in catalogue order, built anew on every call.
std::vector<ToolDefinition> build_quorvel_tools();

// The model's argument text is read under the same bounds as the pages' arguments: nothing a
// tool reads comes near them, and a value nested without end would crash whatever copies it.
inline constexpr std::size_t kMaxToolArgumentBytes = 1024 * 1024;
inline constexpr std::size_t kMaxToolArgumentDepth = 512;

// The model's request as the call that is run: the argument text parsed as one JSON document
// (null when it does not parse, or when it is refused).
ToolCall map_ai_toolcall(const ToolCallRequest& request);

struct CheckedToolCall {
    ToolCall call;
    bool parsed = false;                 // the text was one JSON document within the bounds
    std::optional<std::string> refusal;  // why the call must not run: its arguments are out of bounds
};
CheckedToolCall check_ai_toolcall(const ToolCallRequest& request);

// Tools that need the user's yes before they run: those that change something, and those that
// send local files to the remote service.
bool is_dangerous_tool(std::string_view name);

// What the user is asked to allow: the action and what it acts on, whole, so that no other
// argument can stand in front of it. For the file tools the target is the path the tool will
// really open (links, "." and ".." resolved), not the text the model wrote.
struct ConfirmationText {
    std::string description;            // "Read file /home/u/notes.txt"
    std::optional<std::string> target;  // none when the call names no target
};
ConfirmationText describe_confirmation(std::string_view tool, const nlohmann::json& args);

}  // namespace dravik::ai
