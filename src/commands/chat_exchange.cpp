// The chat exchange: plain (chat_send_message) and streamed with the user's confirmation of
// dangerous tools (chat_send_message_streaming).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>

#include "ai/llm.h"
#include "commands/chat.h"
#include "commands/chat_tools.h"
#include "ipc/dispatcher.h"
#include "ipc/event.h"
#include "runtime/runtime.h"
#include "signer/account_session.h"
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
// `full_bytes` and where the rest is; the stored message stays whole.
std::string cut_for_request(std::string_view content, std::size_t limit, std::size_t full_bytes,
                            std::string_view rest = "are in the stored conversation") {
    if (full_bytes <= limit && content.size() == full_bytes) return std::string(content);
    std::string cut(utf8_prefix(content, limit));
    cut += "\n[cut for this request: " + std::to_string(full_bytes - cut.size()) + " more bytes ";
    cut += rest;
    cut += "]";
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

// What one turn's tool results carry back to the chat service: a tool may answer megabytes (a
// sidecar's logs, a file read whole), and eight of them made one request of 100 MiB. Bounded as
// the history is and for the same reason, the model's context: all of them within
// kToolResultsBytes, each within a quarter of it and within its share of what is left, so that
// one large answer does not push out the others. Small answers leave their share to the rest.
constexpr std::size_t kToolResultsBytes = kHistoryBytes;
constexpr std::size_t kToolResultBytes = kToolResultsBytes / 4;
constexpr std::string_view kToolResultRest = "of this tool's answer were left out";

// The account an exchange acts for, and the session it began in: nothing acts for the account
// once it has locked. A store runs while the session is held. A tool's run cannot be: a lock
// may be taken under the settings' write lock, which the tools read, so a held run would wait
// for it forever; a run is checked before and after instead, and the outcome of one the lock
// overtook is dropped unread.
struct Tie {
    ChatAccount account;
    std::optional<signer::AccountSessions::Hold> hold() const {
        return account.sessions->hold(account.session);
    }
    bool open() const { return hold().has_value(); }

    template <typename Run>
    std::optional<ai::ToolResult> run_in_session(Run&& run) const {
        if (!open()) return std::nullopt;
        ai::ToolResult result = run();
        if (!open()) return std::nullopt;
        return result;
    }
};

// Makes the change on the locked store, then waits, with the store's lock released so that the
// pages' commands never wait for a disk, until the change is on disk. The account's session is
// held throughout: false, and nothing changed, once the account has locked.
template <typename Change>
bool change_on_disk(AppState& state, const Tie& tie, Change&& change) {
    auto held = tie.hold();
    if (!held) return false;
    ai::WriteTicket written;
    {
        auto store = lock_sessions(state, tie.account.owner);
        change(*store);
        written = store->last_write();
    }
    written.wait();
    return true;
}

struct Exchange {
    Tie tie;                                // the account whose session it is, fixed at the start
    std::vector<ai::ChatMessage> messages;  // system, history, the user's message
    std::unique_ptr<ai::LlmBackend> backend;
    std::optional<std::vector<ai::ToolDefinition>> tools;
};

// What both send commands refuse before anything runs: an id the store cannot keep, and a
// message while no account is open (it would belong to no one).
Result<ChatAccount, DravikError> check_exchange(const SendMessageInput& input, AppState& state) {
    DRAVIK_TRY(check_session_id(state, input.session_id));
    auto account = open_chat_account(state);
    if (!account) return fail(no_open_account());
    return std::move(*account);
}

// Session, user message, message list, back end and tools: shared by both send commands. None
// when the account locked before the user's message was stored.
std::optional<Exchange> prepare(const SendMessageInput& input, ChatAccount account, AppState& state,
                                runtime::Runtime& runtime, bool streaming) {
    Exchange exchange;
    exchange.tie.account = std::move(account);
    std::vector<ai::ChatMessage> history_sent;
    std::vector<ai::ChatSessionManager::RecentText> history;
    // The user's message is on disk before anything is asked of the service.
    const bool stored = change_on_disk(state, exchange.tie, [&](ai::ChatSessionManager& store) {
        if (!store.has_session(input.session_id) && ai::is_usable_session_id(input.session_id))
            store.create_session_with_id(input.session_id);
        // Copied only as far as a request can carry them.
        history = store.recent_texts(input.session_id, kHistoryMessages, kHistoryMessageBytes);
        store.add_message(input.session_id, ai::StoredMessage{uuid_v4(), "user", input.content, std::nullopt,
                                                              std::nullopt, rfc3339_now()});
    });
    if (!stored) return std::nullopt;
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
    std::size_t budget = kToolResultsBytes;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::string full = tool_message_content(results[i]);
        const std::size_t share = std::min(kToolResultBytes, budget / (results.size() - i));
        std::string sent = cut_for_request(full, share, full.size(), kToolResultRest);
        budget -= std::min(budget, sent.size());
        messages.push_back(ai::ChatMessage{"tool", std::move(sent), std::nullopt, results[i].id});
    }
    return messages;
}

// Into the session of the account the exchange began in, even when another is open by now, and
// only while that account's session lasts: false, and nothing stored, once it has locked.
bool store_answer(AppState& state, const Exchange& exchange, const std::string& session_id,
                  ai::StoredMessage answer) {
    // Answered only once the answer is on disk.
    return change_on_disk(state, exchange.tie, [&](ai::ChatSessionManager& store) {
        store.add_message(session_id, std::move(answer));
        store.apply_title_rule(session_id);
    });
}

ai::ToolResult refused(const ai::ToolCall& call, std::string_view reason) {
    return ai::ToolResult{call.id, call.tool, false, nullptr, std::string(reason), 0};
}

// A call that runs without the user's yes, within the account's session.
std::optional<ai::ToolResult> run_held(const Tie& tie, const ai::ToolCall& call, AppState& state) {
    return tie.run_in_session([&] { return run_tool(call, state); });
}

// ---- the streamed exchange ----

// What the account's lock ends at once in a streamed exchange: its calls waiting for the user
// (their cards can no longer be answered) and the stream it reads.
struct Stoppable {
    std::shared_ptr<runtime::Guarded<ai::ToolConfirmationManager>> confirmations;
    std::string exchange;
    runtime::Guarded<std::function<void()>> stop_reading;

    void stop() {
        confirmations->lock()->withdraw(exchange);
        if (auto reading = stop_reading.lock(); *reading) (*reading)();
    }
};

class StreamedExchange {
public:
    StreamedExchange(SendMessageInput input, ChatAccount account, AppState& state, runtime::Runtime& runtime,
                     std::shared_ptr<ipc::EventSink> events)
        : m_input(std::move(input)),
          m_account(std::move(account)),
          m_state(state),
          m_runtime(runtime),
          m_events(std::move(events)) {}

    // False when the account locked before the user's message was stored: nothing happened.
    bool run() {
        auto prepared = prepare(m_input, std::move(m_account), m_state, m_runtime, true);
        if (!prepared) return false;
        Exchange& exchange = *prepared;
        m_tie = exchange.tie;
        m_message_id = uuid_v4();
        auto stoppable = std::make_shared<Stoppable>();
        stoppable->confirmations = m_state.tool_confirmations;
        stoppable->exchange = m_message_id;
        m_stoppable = stoppable;
        const auto watch =
            m_tie.account.sessions->watch(m_tie.account.session, [stoppable] { stoppable->stop(); });

        auto first = exchange.backend->chat_stream(exchange.messages, exchange.tools);
        if (first.is_error()) {
            emit_chunk(llm_error_text(first.error()), true);
            return true;
        }
        std::optional<std::vector<ai::ToolCallRequest>> calls;
        std::string text = read(first.value(), &calls);
        if (!m_tie.open()) return end_at_lock();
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
                std::optional<ai::ToolResult> result =
                    checked.refusal                            ? refused(checked.call, *checked.refusal)
                    : is_dangerous_tool(request.function.name) ? confirm_and_run(request, checked)
                                                               : run_held(m_tie, checked.call, m_state);
                if (!result) {
                    // The lock withdrew the card: the page hears that this call will not run.
                    emit(ChatStreamEvent{
                        m_input.session_id, m_message_id, "", false,
                        std::vector<ai::ToolResult>{refused(checked.call, kAccountLockedText)}});
                    return end_at_lock();
                }
                results.push_back(std::move(*result));
                emit(ChatStreamEvent{m_input.session_id, m_message_id, "", false,
                                     std::vector<ai::ToolResult>{results.back()}});
            }
            // What the tools read goes out only while the account is open.
            if (!m_tie.open()) return end_at_lock();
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
                if (!m_tie.open()) return end_at_lock();
            }
        }
        auto answer = assistant_message(m_message_id, std::move(text));
        answer.tool_calls = std::move(stored_calls);
        if (!store_answer(m_state, exchange, m_input.session_id, std::move(answer))) return end_at_lock();
        return true;
    }

private:
    // Forwards every chunk as its own event until the done chunk, the channel's end or the
    // account's lock.
    std::string read(ai::ChunkReceiver& receiver, std::optional<std::vector<ai::ToolCallRequest>>* calls) {
        *m_stoppable->stop_reading.lock() = receiver.stopper();
        std::string text;
        // A lock that came before the stopper was set finds nothing to stop: it is seen here.
        while (m_tie.open()) {
            auto chunk = receiver.receive();
            if (!chunk || !m_tie.open()) break;
            text += chunk->content;
            if (calls && chunk->tool_calls) *calls = std::move(chunk->tool_calls);
            emit_chunk(chunk->content, chunk->done);
            if (chunk->done) break;
        }
        *m_stoppable->stop_reading.lock() = nullptr;
        return text;
    }

    // The account locked: no tool runs, nothing is sent or stored; the page gets its end.
    bool end_at_lock() {
        logger()->info("The account locked during an exchange: it ends with nothing sent or stored");
        emit_chunk("", true);
        return true;
    }

    // None: the account locked before the call could run.
    std::optional<ai::ToolResult> confirm_and_run(const ai::ToolCallRequest& request,
                                                  const ai::CheckedToolCall& checked) {
        // A call whose arguments are out of bounds was refused before it came here: the user is
        // only ever asked about arguments that can be shown (and copied) safely.
        const ai::ToolCall& call = checked.call;
        const ai::ToolConfirmationManager::Key key{m_message_id, request.id};
        auto [sender, receiver] = runtime::one_shot<bool>();
        const std::uint64_t ticket =
            m_state.tool_confirmations->lock()->register_sender(key, std::move(sender));
        // The lock withdraws what is registered when it comes; one before the registration is seen here.
        if (!m_tie.open()) {
            m_state.tool_confirmations->lock()->withdraw(m_message_id);
            return std::nullopt;
        }
        json args = checked.parsed ? call.arguments : json::object();
        ConfirmationText text = describe_confirmation(request.function.name, args);
        if (m_events)
            ipc::emit(*m_events,
                      ToolConfirmationEvent{m_message_id, request.id, request.function.name, std::move(args),
                                            true, std::move(text.description), std::move(text.target)});
        bool confirmed = false;
        const auto status =
            receiver.receive_for(std::chrono::milliseconds(g_confirmation_timeout_ms.load()), confirmed);
        // A late answer still finds the entry, answers null and changes nothing.
        m_state.tool_confirmations->lock()->expire(key, ticket);
        if (!m_tie.open()) return std::nullopt;
        if (status != runtime::ReceiveStatus::Value || !confirmed) return refused(call, kUserRejectedText);
        return m_tie.run_in_session([&] { return run_confirmed_tool(call, m_state, text); });
    }

    void emit_chunk(const std::string& chunk, bool done) {
        emit(ChatStreamEvent{m_input.session_id, m_message_id, chunk, done, std::nullopt});
    }
    void emit(const ChatStreamEvent& event) {
        if (m_events) ipc::emit(*m_events, event);
    }

    SendMessageInput m_input;
    ChatAccount m_account;  // handed to the preparation
    Tie m_tie;
    AppState& m_state;
    runtime::Runtime& m_runtime;
    std::shared_ptr<ipc::EventSink> m_events;
    std::string m_message_id;
    std::shared_ptr<Stoppable> m_stoppable;
};

}  // namespace

void set_confirmation_timeout(std::chrono::milliseconds timeout) {
    g_confirmation_timeout_ms.store(timeout.count());
}

Result<ai::StoredMessage, DravikError> chat_send_message(SendMessageInput input, AppState& state,
                                                         runtime::Runtime& runtime) {
    auto account = DRAVIK_TRY(check_exchange(input, state));
    // From the account's lock on nothing runs, goes out or is stored: the page hears it as it
    // would a message sent while locked.
    auto prepared = prepare(input, std::move(account), state, runtime, false);
    if (!prepared) return fail(no_open_account());
    Exchange& exchange = *prepared;
    auto first = exchange.backend->chat_single(exchange.messages, exchange.tools);
    if (first.is_error()) {
        auto answer = assistant_message(uuid_v4(), llm_error_text(first.error()));
        if (!change_on_disk(state, exchange.tie, [&](ai::ChatSessionManager& store) {
                store.add_message(input.session_id, answer);
            }))
            return fail(no_open_account());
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
                if (refusals[i]) {
                    results->push_back(refused(call, *refusals[i]));
                } else if (is_dangerous_tool(call.tool)) {
                    results->push_back(refused(call, kNeedsConfirmationText));
                } else if (auto ran = run_held(exchange.tie, call, state)) {
                    results->push_back(std::move(*ran));
                } else {
                    return fail(no_open_account());
                }
            }
            if (!exchange.tie.open()) return fail(no_open_account());
            auto follow = exchange.backend->chat_single(
                follow_up_messages(exchange.messages, reply.content, *reply.tool_calls, *results),
                std::nullopt);
            if (follow.is_ok()) content = follow.value().content;
        }
    }
    auto answer = assistant_message(uuid_v4(), std::move(content));
    answer.tool_calls = std::move(calls);
    answer.tool_results = std::move(results);
    if (!store_answer(state, exchange, input.session_id, answer)) return fail(no_open_account());
    return answer;
}

void chat_send_message_streaming(SendMessageInput input, AppState& state, runtime::Runtime& runtime,
                                 const std::shared_ptr<ipc::EventSink>& events, ipc::Resolver answer) {
    auto account = check_exchange(input, state);
    if (account.is_error()) {
        answer(ipc::Reply::failure(account.error().to_json_text()));
        return;
    }
    // The exchange waits on the network, on a full or empty channel and on the user: it runs on
    // the pool for waiting work, so that no task-pool thread waits with it and a quit waits for
    // it before the state goes. Once the runtime has stopped nothing starts.
    auto exchange =
        std::make_shared<StreamedExchange>(std::move(input), account.release_value(), state, runtime, events);
    const bool started = runtime.spawn_waiting([exchange, answer = std::move(answer)]() mutable {
        ipc::run_guarded("chat_send_message_streaming", std::move(answer), [&](ipc::Resolver resolve) {
            if (exchange->run())
                resolve(ipc::Reply::success("null"));
            else
                resolve(ipc::Reply::failure(no_open_account().to_json_text()));
        });
    });
    if (!started) logger()->info("A streamed chat message arrived while quitting; nothing was sent");
}

}  // namespace dravik::commands
