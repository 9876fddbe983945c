// The chat exchange: plain (chat_send_message) and streamed with the user's confirmation of
// dangerous tools (chat_send_message_streaming).

#include <algorithm>
#include <atomic>
#include <chrono>

#include "ai/llm.h"
#include "commands/chat.h"
#include "commands/chat_tools.h"
#include "ipc/dispatcher.h"
#include "ipc/event.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/json_text.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dravik::commands {
namespace {

using nlohmann::json;

constinit log::Target logger{"quorvel_dravik_lib::commands::chat"};
constexpr std::size_t kHistoryMessages = 20;
constexpr std::string_view kLlmErrorPrefix = "LLM error: ";
// What one request carries back of the conversation: an answer of the model may be megabytes,
// and each request would carry every one of them again. About 32k tokens of history, which the
// common models' context windows hold beside the tools and the answer; a message is cut at a
// quarter of it, so that one long answer does not push out everything said before it.
constexpr std::size_t kHistoryBytes = 128 * 1024;
constexpr std::size_t kHistoryMessageBytes = kHistoryBytes / 4;
// Less than this left of the budget: the older messages are left out rather than sent as scraps.
constexpr std::size_t kHistoryScrapBytes = 1024;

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

// A message's text for one request, cut to `limit` bytes with a note of what was left out of its
// `full_bytes`; the stored message stays whole.
std::string cut_for_request(std::string_view content, std::size_t limit, std::size_t full_bytes) {
    if (full_bytes <= limit && content.size() == full_bytes) return std::string(content);
    std::string cut(utf8_prefix(content, limit));
    cut += "\n[cut for this request: " + std::to_string(full_bytes - cut.size()) +
           " more bytes are in the stored conversation]";
    return cut;
}

// The earlier messages as the chat service is sent them: newest first within kHistoryBytes,
// each cut to kHistoryMessageBytes. An error stored before errors were masked names its endpoint
// masked here, as a new one does.
std::vector<ai::ChatMessage> history_for_request(
    const std::vector<ai::ChatSessionManager::RecentText>& stored) {
    std::vector<ai::ChatMessage> history;
    std::size_t budget = kHistoryBytes;
    for (auto it = stored.rbegin(); it != stored.rend() && budget >= kHistoryScrapBytes; ++it) {
        const std::string content = it->role == "assistant" && it->content.rfind(kLlmErrorPrefix, 0) == 0
                                        ? ai::mask_endpoint_in_error(it->content)
                                        : it->content;
        // A masked error is another length: it is cut as the text it now is.
        const std::size_t full = content.size() == it->content.size() ? it->full_bytes : content.size();
        std::string sent = cut_for_request(content, std::min(budget, kHistoryMessageBytes), full);
        budget -= std::min(budget, sent.size());
        history.push_back(ai::ChatMessage{it->role, std::move(sent), std::nullopt, std::nullopt});
    }
    std::reverse(history.begin(), history.end());
    return history;
}

// Makes the change on the locked store, then waits, with the lock released so that the pages'
// commands never wait for a disk, until the change is on disk.
template <typename Change>
void change_on_disk(AppState& state, const std::string& owner, Change&& change) {
    ai::WriteTicket written;
    {
        auto store = lock_sessions(state, owner);
        change(*store);
        written = store->last_write();
    }
    written.wait();
}

struct Exchange {
    std::string owner;                      // the account whose session it is, fixed at the start
    std::vector<ai::ChatMessage> messages;  // system, history, the user's message
    std::unique_ptr<ai::LlmBackend> backend;
    std::optional<std::vector<ai::ToolDefinition>> tools;
};

// What both send commands refuse before anything runs: an id the store cannot keep, and a
// message while no account is open (it would belong to no one). The owner is the open account's.
Result<std::string, DravikError> check_exchange(const SendMessageInput& input, AppState& state) {
    DRAVIK_TRY(check_session_id(state, input.session_id));
    auto owner = open_chat_owner(state);
    if (!owner) return fail(no_open_account());
    return std::move(*owner);
}

// Session, user message, message list, back end and tools: shared by both send commands.
Exchange prepare(const SendMessageInput& input, std::string owner, AppState& state, runtime::Runtime& runtime,
                 bool streaming) {
    Exchange exchange;
    exchange.owner = std::move(owner);
    std::vector<ai::ChatSessionManager::RecentText> history;
    // The user's message is on disk before anything is asked of the service.
    change_on_disk(state, exchange.owner, [&](ai::ChatSessionManager& store) {
        if (!store.has_session(input.session_id) && ai::is_usable_session_id(input.session_id))
            store.create_session_with_id(input.session_id);
        // Copied only as far as a request can carry them.
        history = store.recent_texts(input.session_id, kHistoryMessages, kHistoryMessageBytes);
        store.add_message(input.session_id, ai::StoredMessage{uuid_v4(), "user", input.content, std::nullopt,
                                                              std::nullopt, rfc3339_now()});
    });
    exchange.messages.push_back(build_system_message(input.context_snapshot));
    for (auto& message : history_for_request(history)) exchange.messages.push_back(std::move(message));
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
    exchange.backend = std::make_unique<ai::OpenAiBackend>(std::move(config), runtime);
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
    // This turn's first answer goes back with its calls, cut like an earlier one.
    messages.push_back(ai::ChatMessage{"assistant",
                                       cut_for_request(content, kHistoryMessageBytes, content.size()),
                                       std::move(calls), std::nullopt});
    for (const auto& result : results)
        messages.push_back(ai::ChatMessage{"tool", tool_message_content(result), std::nullopt, result.id});
    return messages;
}

// Into the session of the account the exchange began in, even when another is open by now.
void store_answer(AppState& state, const Exchange& exchange, const std::string& session_id,
                  ai::StoredMessage answer) {
    // Answered only once the answer is on disk.
    change_on_disk(state, exchange.owner, [&](ai::ChatSessionManager& store) {
        store.add_message(session_id, std::move(answer));
        store.apply_title_rule(session_id);
    });
}

ai::ToolResult refused(const ai::ToolCall& call, std::string_view reason) {
    return ai::ToolResult{call.id, call.tool, false, nullptr, std::string(reason), 0};
}

// ---- the streamed exchange ----

class StreamedExchange {
public:
    StreamedExchange(SendMessageInput input, std::string owner, AppState& state, runtime::Runtime& runtime,
                     std::shared_ptr<ipc::EventSink> events)
        : m_input(std::move(input)),
          m_owner(std::move(owner)),
          m_state(state),
          m_runtime(runtime),
          m_events(std::move(events)) {}

    void run() {
        Exchange exchange = prepare(m_input, std::move(m_owner), m_state, m_runtime, true);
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
            auto checked_calls = ai::check_ai_toolcalls(*calls);
            for (std::size_t i = 0; i < calls->size(); ++i) {
                const ai::ToolCallRequest& request = (*calls)[i];
                const ai::CheckedToolCall& checked = checked_calls[i];
                stored_calls->push_back(checked.call);
                results.push_back(checked.refusal ? refused(checked.call, *checked.refusal)
                                  : is_dangerous_tool(request.function.name)
                                      ? confirm_and_run(request, checked)
                                      : run_tool(checked.call, m_state));
                emit(ChatStreamEvent{m_input.session_id, m_message_id, "", false,
                                     std::vector<ai::ToolResult>{results.back()}});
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
        store_answer(m_state, exchange, m_input.session_id, std::move(answer));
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
        if (m_events)
            ipc::emit(*m_events,
                      ToolConfirmationEvent{request.id, request.function.name, std::move(args), true,
                                            std::move(text.description), std::move(text.target)});
        bool confirmed = false;
        const auto status =
            receiver.receive_for(std::chrono::milliseconds(g_confirmation_timeout_ms.load()), confirmed);
        // A late answer still finds the entry, answers null and changes nothing.
        m_state.tool_confirmations->lock()->expire(request.id, ticket);
        if (status != runtime::ReceiveStatus::Value || !confirmed) return refused(call, kUserRejectedText);
        return run_confirmed_tool(call, m_state, text);
    }

    void emit_chunk(const std::string& chunk, bool done) {
        emit(ChatStreamEvent{m_input.session_id, m_message_id, chunk, done, std::nullopt});
    }
    void emit(const ChatStreamEvent& event) {
        if (m_events) ipc::emit(*m_events, event);
    }

    SendMessageInput m_input;
    std::string m_owner;
    AppState& m_state;
    runtime::Runtime& m_runtime;
    std::shared_ptr<ipc::EventSink> m_events;
    std::string m_message_id;
};

}  // namespace

void set_confirmation_timeout(std::chrono::milliseconds timeout) {
    g_confirmation_timeout_ms.store(timeout.count());
}

Result<ai::StoredMessage, DravikError> chat_send_message(SendMessageInput input, AppState& state,
                                                         runtime::Runtime& runtime) {
    auto owner = DRAVIK_TRY(check_exchange(input, state));
    Exchange exchange = prepare(input, std::move(owner), state, runtime, false);
    auto first = exchange.backend->chat_single(exchange.messages, exchange.tools);
    if (first.is_error()) {
        auto answer = assistant_message(uuid_v4(), llm_error_text(first.error()));
        change_on_disk(state, exchange.owner,
                       [&](ai::ChatSessionManager& store) { store.add_message(input.session_id, answer); });
        return answer;
    }
    ai::ChatMessage reply = first.release_value();
    std::string content = reply.content;
    std::optional<std::vector<ai::ToolCall>> calls;
    std::optional<std::vector<ai::ToolResult>> results;
    if (reply.tool_calls) {
        calls.emplace();
        std::vector<std::optional<std::string>> refusals;
        for (auto& checked : ai::check_ai_toolcalls(*reply.tool_calls)) {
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
    store_answer(state, exchange, input.session_id, answer);
    return answer;
}

void chat_send_message_streaming(SendMessageInput input, AppState& state, runtime::Runtime& runtime,
                                 const std::shared_ptr<ipc::EventSink>& events, ipc::Resolver answer) {
    auto owner = check_exchange(input, state);
    if (owner.is_error()) {
        answer(ipc::Reply::failure(owner.error().to_json_text()));
        return;
    }
    // The exchange waits on the network, on a full or empty channel and on the user: it runs on
    // the pool for waiting work, so that no task-pool thread waits with it and a quit waits for
    // it before the state goes. Once the runtime has stopped nothing starts.
    auto exchange =
        std::make_shared<StreamedExchange>(std::move(input), owner.release_value(), state, runtime, events);
    const bool started = runtime.spawn_waiting([exchange, answer = std::move(answer)]() mutable {
        ipc::run_guarded("chat_send_message_streaming", std::move(answer), [&](ipc::Resolver resolve) {
            exchange->run();
            resolve(ipc::Reply::success("null"));
        });
    });
    if (!started) logger()->info("A streamed chat message arrived while quitting; nothing was sent");
}

}  // namespace dravik::commands
