// The chat exchange: plain (chat_send_message) and streamed with the user's confirmation of
// dangerous tools (chat_send_message_streaming).

#include <atomic>
#include <chrono>
#include <thread>

#include "ai/llm.h"
#include "commands/chat.h"
#include "commands/chat_tools.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/json_text.h"
#include "util/uuid.h"

namespace dravik::commands {
namespace {

using nlohmann::json;

constexpr std::size_t kHistoryMessages = 20;
constexpr std::string_view kLlmErrorPrefix = "LLM error: ";

std::atomic<std::int64_t> g_confirmation_timeout_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kConfirmationWindow).count()};

// "LLM error: {}" once, also when the back end's own text already carries the prefix.
std::string llm_error_text(const std::string& error) {
    if (error.rfind(kLlmErrorPrefix, 0) == 0) return error;
    return std::string(kLlmErrorPrefix) + error;
}

ai::StoredMessage assistant_message(std::string id, std::string content) {
    return ai::StoredMessage{std::move(id), "assistant",  std::move(content),
                             std::nullopt,  std::nullopt, rfc3339_now()};
}

struct Exchange {
    std::vector<ai::ChatMessage> messages;  // system, history, the user's message
    std::unique_ptr<ai::LlmBackend> backend;
    std::optional<std::vector<ai::ToolDefinition>> tools;
};

// Session, user message, message list, back end and tools: shared by both send commands.
Exchange prepare(const SendMessageInput& input, AppState& state, bool streaming) {
    Exchange exchange;
    std::vector<ai::StoredMessage> history;
    {
        auto store = lock_sessions(state);
        if (!store->has_session(input.session_id) && ai::is_usable_session_id(input.session_id))
            store->create_session_with_id(input.session_id);
        history = store->recent_messages(input.session_id, kHistoryMessages);
        store->add_message(input.session_id, ai::StoredMessage{uuid_v4(), "user", input.content, std::nullopt,
                                                               std::nullopt, rfc3339_now()});
    }
    exchange.messages.push_back(build_system_message(input.context_snapshot));
    for (auto& message : history)
        exchange.messages.push_back(
            ai::ChatMessage{std::move(message.role), std::move(message.content), std::nullopt, std::nullopt});
    exchange.messages.push_back(ai::ChatMessage{"user", input.content, std::nullopt, std::nullopt});
    ai::LlmConfig config = ai::default_llm_config();
    if (input.model) {
        if (streaming) {
            console::out_line("[chat_send_message_streaming] Using model from input: " + *input.model);
        }
        // Only the model comes from the page; everything else from the plain defaults.
        config = ai::LlmConfig::default_config();
        config.model = *input.model;
    }
    exchange.backend = std::make_unique<ai::OpenAiBackend>(std::move(config));
    if (input.enable_tools) exchange.tools = build_quorvel_tools();
    return exchange;
}

// What the model reads for a tool's outcome: its data, or the error text of a failed call.
std::string tool_message_content(const ai::ToolResult& result) {
    if (!result.success && result.error) return *result.error;
    return json_text(result.data);
}

std::vector<ai::ChatMessage> follow_up_messages(std::vector<ai::ChatMessage> messages, std::string content,
                                                std::vector<ai::ToolCallRequest> calls,
                                                const std::vector<ai::ToolResult>& results) {
    messages.push_back(ai::ChatMessage{"assistant", std::move(content), std::move(calls), std::nullopt});
    for (const auto& result : results)
        messages.push_back(ai::ChatMessage{"tool", tool_message_content(result), std::nullopt, result.id});
    return messages;
}

void store_answer(AppState& state, const std::string& session_id, ai::StoredMessage answer) {
    auto store = lock_sessions(state);
    store->add_message(session_id, std::move(answer));
    store->apply_title_rule(session_id);
}

ai::ToolResult refused(const ai::ToolCall& call, std::string_view reason) {
    return ai::ToolResult{call.id, call.tool, false, nullptr, std::string(reason), 0};
}

// ---- the streamed exchange ----

class StreamedExchange {
public:
    StreamedExchange(SendMessageInput input, AppState& state, std::shared_ptr<ipc::EventSink> events)
        : m_input(std::move(input)), m_state(state), m_events(std::move(events)) {}

    void run() {
        Exchange exchange = prepare(m_input, m_state, true);
        m_message_id = uuid_v4();
        auto first = exchange.backend->chat_stream(exchange.messages, exchange.tools);
        if (first.is_error()) {
            emit_chunk(llm_error_text(first.error()), true);
            return;
        }
        std::optional<std::vector<ai::ToolCallRequest>> calls;
        std::string text = read(first.value(), &calls);
        std::optional<std::vector<ai::ToolCall>> stored_calls;
        if (!calls) {
            emit_chunk("", true);
        } else {
            stored_calls.emplace();
            std::vector<ai::ToolResult> results;
            for (const auto& request : *calls) {
                ai::CheckedToolCall checked = ai::check_ai_toolcall(request);
                stored_calls->push_back(checked.call);
                results.push_back(checked.refusal ? refused(checked.call, *checked.refusal)
                                  : is_dangerous_tool(request.function.name)
                                      ? confirm_and_run(request, checked)
                                      : run_tool(checked.call, m_state));
                emit(json{{"sessionId", m_input.session_id},
                          {"messageId", m_message_id},
                          {"chunk", ""},
                          {"done", false},
                          {"toolResults", json::array({dravik::json::to_sorted(results.back())})}});
            }
            auto follow = exchange.backend->chat_stream(
                follow_up_messages(exchange.messages, text, *calls, results), std::nullopt);
            if (follow.is_error()) {
                // The page is waiting for an end: it gets one, with the reason, and the stored
                // answer holds what the page shows.
                const std::string error = llm_error_text(follow.error());
                emit_chunk(error, true);
                text += error;
            } else {
                text = read(follow.value(), nullptr);
            }
        }
        auto answer = assistant_message(m_message_id, std::move(text));
        answer.tool_calls = std::move(stored_calls);
        store_answer(m_state, m_input.session_id, std::move(answer));
    }

private:
    // Forwards every chunk as its own event until the done chunk or the channel's end.
    std::string read(ai::ChunkReceiver& receiver, std::optional<std::vector<ai::ToolCallRequest>>* calls) {
        std::string text;
        while (auto chunk = receiver.receive()) {
            text += chunk->content;
            if (calls && chunk->tool_calls) *calls = std::move(chunk->tool_calls);
            emit_chunk(chunk->content, chunk->done);
            if (chunk->done) break;
        }
        return text;
    }

    ai::ToolResult confirm_and_run(const ai::ToolCallRequest& request, const ai::CheckedToolCall& checked) {
        // A call whose arguments are out of bounds was refused before it came here: the user is
        // only ever asked about arguments that can be shown (and copied) safely.
        const ai::ToolCall& call = checked.call;
        auto [sender, receiver] = runtime::one_shot<bool>();
        const std::uint64_t ticket =
            m_state.tool_confirmations->lock()->register_sender(request.id, std::move(sender));
        json args = checked.parsed ? call.arguments : json::object();
        ConfirmationText text = describe_confirmation(request.function.name, args);
        json payload{{"toolCallId", request.id},
                     {"tool", request.function.name},
                     {"args", std::move(args)},
                     {"dangerous", true},
                     {"description", std::move(text.description)}};
        if (text.target) payload["target"] = std::move(*text.target);
        if (m_events) m_events->emit("tool_confirmation", payload);
        bool confirmed = false;
        const auto status =
            receiver.receive_for(std::chrono::milliseconds(g_confirmation_timeout_ms.load()), confirmed);
        // A late answer still finds the entry, answers null and changes nothing.
        m_state.tool_confirmations->lock()->expire(request.id, ticket);
        if (status != runtime::ReceiveStatus::Value || !confirmed) return refused(call, kUserRejectedText);
        return run_tool(call, m_state);
    }

    void emit_chunk(const std::string& chunk, bool done) {
        emit(json{{"sessionId", m_input.session_id},
                  {"messageId", m_message_id},
                  {"chunk", chunk},
                  {"done", done}});
    }
    void emit(const json& payload) {
        if (m_events) m_events->emit("chat_stream_event", payload);
    }

    SendMessageInput m_input;
    AppState& m_state;
    std::shared_ptr<ipc::EventSink> m_events;
    std::string m_message_id;
};

}  // namespace

void set_confirmation_timeout(std::chrono::milliseconds timeout) {
    g_confirmation_timeout_ms.store(timeout.count());
}

Result<ai::StoredMessage, DravikError> chat_send_message(SendMessageInput input, AppState& state) {
    DRAVIK_TRY(check_session_id(input.session_id));
    Exchange exchange = prepare(input, state, false);
    auto first = exchange.backend->chat_single(exchange.messages, exchange.tools);
    if (first.is_error()) {
        auto answer = assistant_message(uuid_v4(), llm_error_text(first.error()));
        lock_sessions(state)->add_message(input.session_id, answer);
        return answer;
    }
    ai::ChatMessage reply = first.release_value();
    std::string content = reply.content;
    std::optional<std::vector<ai::ToolCall>> calls;
    std::optional<std::vector<ai::ToolResult>> results;
    if (reply.tool_calls) {
        calls.emplace();
        std::vector<std::optional<std::string>> refusals;
        for (const auto& request : *reply.tool_calls) {
            auto checked = ai::check_ai_toolcall(request);
            calls->push_back(std::move(checked.call));
            refusals.push_back(std::move(checked.refusal));
        }
        if (!calls->empty()) {
            results.emplace();
            // This path cannot ask the user, so it never runs a tool that needs a yes.
            for (std::size_t i = 0; i < calls->size(); ++i) {
                const ai::ToolCall& call = (*calls)[i];
                results->push_back(refusals[i]                    ? refused(call, *refusals[i])
                                   : is_dangerous_tool(call.tool) ? refused(call, kNeedsConfirmationText)
                                                                  : run_tool(call, state));
            }
            auto follow = exchange.backend->chat_single(
                follow_up_messages(exchange.messages, reply.content, *reply.tool_calls, *results),
                std::nullopt);
            if (follow.is_ok()) content = follow.value().content;
        }
    }
    auto answer = assistant_message(uuid_v4(), std::move(content));
    answer.tool_calls = std::move(calls);
    answer.tool_results = std::move(results);
    store_answer(state, input.session_id, answer);
    return answer;
}

void chat_send_message_streaming(SendMessageInput input, AppState& state,
                                 const std::shared_ptr<ipc::EventSink>& events, ipc::Resolver answer) {
    if (auto checked = check_session_id(input.session_id); checked.is_error()) {
        answer(ipc::Reply::failure(checked.error().to_json_text()));
        return;
    }
    // The exchange waits on the network, on a full or empty channel and on the user; it has its
    // own thread so that no task-pool thread waits with it.
    std::thread([exchange = std::make_shared<StreamedExchange>(std::move(input), state, events),
                 answer = std::move(answer)]() {
        exchange->run();
        answer(ipc::Reply::success("null"));
    }).detach();
}

}  // namespace dravik::commands
