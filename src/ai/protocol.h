#pragma once
// The records of the chat-completion protocol (OpenAI-compatible) and the request body that both
// the plain and the streamed exchange send.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "util/result.h"

namespace dravik::ai {

struct FunctionCall {
    std::string name;
    std::string arguments;  // the arguments as JSON text, as the model wrote them

    static constexpr std::string_view record_name = "FunctionCall";
    static constexpr auto fields() {
        return std::tuple{json::field("name", &FunctionCall::name),
                          json::field("arguments", &FunctionCall::arguments)};
    }
};

// One tool call chosen by the model.
struct ToolCallRequest {
    std::string id;
    std::string type;
    FunctionCall function;

    static constexpr std::string_view record_name = "ToolCallRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &ToolCallRequest::id),
                          json::field("type", &ToolCallRequest::type),
                          json::field("function", &ToolCallRequest::function)};
    }
};

// One message in the form the provider expects (not the stored form of a chat session).
struct ChatMessage {
    std::string role;
    std::string content;
    std::optional<std::vector<ToolCallRequest>> tool_calls;
    std::optional<std::string> tool_call_id;
};

struct FunctionDefinition {
    std::string name;
    std::string description;
    nlohmann::json parameters;  // a JSON Schema object
};

struct ToolDefinition {
    std::string type = "function";
    FunctionDefinition function;
};

// One piece of a streamed answer.
struct StreamChunk {
    std::string content;
    std::optional<std::vector<ToolCallRequest>> tool_calls;
    bool done = false;
};

struct RequestSettings {
    std::string model;
    float temperature = 0.7f;
    std::uint32_t max_tokens = 4096;
};

nlohmann::json to_json(const ToolCallRequest& call);
nlohmann::json to_json(const ChatMessage& message);
nlohmann::json to_json(const ToolDefinition& tool);

// The compact JSON text of a chat-completions request: exactly model, messages, temperature,
// max_tokens, stream, tools (null when none), tool_choice "auto".
std::string build_request_body(const RequestSettings& settings, const std::vector<ChatMessage>& messages,
                               const std::optional<std::vector<ToolDefinition>>& tools, bool stream);

// Reads a whole tool-call list; none when any element does not read.
std::optional<std::vector<ToolCallRequest>> read_tool_call_list(const nlohmann::json& value);

// The assistant message of a non-streamed reply body; the error is the body's parse failure.
Result<ChatMessage, std::string> parse_single_reply(std::string_view body);

}  // namespace dravik::ai
