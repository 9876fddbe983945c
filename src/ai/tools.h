#pragma once
// The records of one tool call and its outcome, which the chat flow passes around, sends in events
// and stores in sessions, and the reading of the model's call. The tools themselves are the rows
// of commands/chat_tools.h.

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

// A turn's calls: every dangerous one asks the user on a card and may hold the exchange for the
// whole confirmation wait, so an answer with hundreds of calls would ask hundreds of cards in a
// row. A turn needs a few (the catalogue has 13 tools); the calls past this many are refused.
inline constexpr std::size_t kMaxToolCallsPerTurn = 8;

// Each of the turn's calls checked, in order. Beside the argument bounds, a call is refused past
// kMaxToolCallsPerTurn, and when an earlier call of the turn has the same id: the page keeps one
// card per id, so a second call of that id would be answered by the first one's confirmation.
std::vector<CheckedToolCall> check_ai_toolcalls(const std::vector<ToolCallRequest>& requests);

}  // namespace dravik::ai
