/*
 * Builds the JSON text of a chat request and reads tool calls and whole replies back. On the way
 * out, build_request_body() assembles the to_json() overloads and prints the result with
 * json_text(). On the way in, parse_single_reply() fails only for a body that does not parse;
 * missing or mistyped parts leave their defaults in the message. One unreadable tool call costs
 * read_tool_call_list() the whole list, but parse_single_reply() just that call.
 */
#include "ai/protocol.h"

#include <cmath>

#include "json/bounded.h"
#include "util/json_text.h"

namespace dravik::ai {

namespace {
// Nesting levels, not bytes: the byte limit passed beside it is the body's own size.
constexpr std::size_t kMaxReplyDepth = 512;
}  // namespace

// The arguments stay a string holding JSON text: {"a":1} travels as "{\"a\":1}", not as a nested
// object.
nlohmann::json to_json(const ToolCallRequest& call) {
    return {{"id", call.id},
            {"type", call.type},
            {"function", {{"name", call.function.name}, {"arguments", call.function.arguments}}}};
}

nlohmann::json to_json(const ChatMessage& message) {
    nlohmann::json out = {{"role", message.role}, {"content", message.content}};
    // Absent optionals leave their key out altogether, while a present but empty list is sent as
    // [].
    if (message.tool_calls) {
        nlohmann::json calls = nlohmann::json::array();
        for (const auto& call : *message.tool_calls) calls.push_back(to_json(call));
        out["tool_calls"] = std::move(calls);
    }
    if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
    return out;
}

nlohmann::json to_json(const ToolDefinition& tool) {
    return {{"type", tool.type},
            {"function",
             {{"name", tool.function.name},
              {"description", tool.function.description},
              {"parameters", tool.function.parameters}}}};
}

std::string build_request_body(const RequestSettings& settings, const std::vector<ChatMessage>& messages,
                               const std::optional<std::vector<ToolDefinition>>& tools, bool stream) {
    nlohmann::json body = nlohmann::json::object();
    body["model"] = settings.model;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& message : messages) list.push_back(to_json(message));
    body["messages"] = std::move(list);
    // The 32-bit setting travels as the double of equal value (0.7 -> 0.699999988079071).
    const double temperature = static_cast<double>(settings.temperature);
    // JSON has no form for NaN or infinity, so such a setting is sent as null.
    body["temperature"] = std::isfinite(temperature) ? nlohmann::json(temperature) : nlohmann::json(nullptr);
    body["max_tokens"] = settings.max_tokens;
    body["stream"] = stream;
    if (tools) {
        nlohmann::json offered = nlohmann::json::array();
        for (const auto& tool : *tools) offered.push_back(to_json(tool));
        body["tools"] = std::move(offered);
    } else {
        body["tools"] = nullptr;
    }
    body["tool_choice"] = "auto";
    return json_text(body);
}

// An empty array gives an empty list, which callers can tell from the none of a value that is no
// array.
std::optional<std::vector<ToolCallRequest>> read_tool_call_list(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<ToolCallRequest> calls;
    calls.reserve(value.size());
    for (const auto& element : value) {
        auto call = json::read<ToolCallRequest>(element);
        if (call.is_error()) return std::nullopt;
        calls.push_back(call.release_value());
    }
    return calls;
}

Result<ChatMessage, std::string> parse_single_reply(std::string_view body) {
    // A reply is a few levels deep; one nested without end is not built at all.
    auto parsed = json::parse_bounded(body, {body.size(), kMaxReplyDepth});
    if (parsed.outcome != json::ParseOutcome::Ok) return fail(std::string("error decoding response body"));
    const nlohmann::json& reply = parsed.value;
    ChatMessage message{"assistant", "", std::nullopt, std::nullopt};
    // Points into `parsed`, which must outlive it.
    const nlohmann::json* first = nullptr;
    if (reply.is_object()) {
        auto choices = reply.find("choices");
        // Emptiness is checked first, as indexing past the end of a const array is undefined.
        if (choices != reply.end() && choices->is_array() && !choices->empty()) first = &(*choices)[0];
    }
    if (first == nullptr || !first->is_object()) return message;
    auto found = first->find("message");
    if (found == first->end() || !found->is_object()) return message;
    auto content = found->find("content");
    // A null content, or none at all, leaves the text empty.
    if (content != found->end() && content->is_string()) message.content = content->get<std::string>();
    auto calls = found->find("tool_calls");
    if (calls != found->end() && calls->is_array()) {
        std::vector<ToolCallRequest> kept;
        for (const auto& element : *calls) {
            auto call = json::read<ToolCallRequest>(element);
            if (call.is_ok()) kept.push_back(call.release_value());
        }
        // Set even when nothing was kept: of three calls with one unreadable, two remain, and of
        // one unreadable call an empty list. Without a "tool_calls" array the field stays none.
        message.tool_calls = std::move(kept);
    }
    return message;
}

}  // namespace dravik::ai
