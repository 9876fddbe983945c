#pragma once
// The assistant's commands: the chat exchange (plain and streamed), the dangerous-tool
// confirmation, running one tool for the pages, the chat session commands and the code sample.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat_sessions.h"
#include "ai/protocol.h"
#include "ai/tools.h"
#include "error/dravik_error.h"
#include "ipc/reply.h"
#include "json/record.h"
#include "runtime/guarded.h"
#include "state/forward.h"
#include "util/result.h"

namespace dravik::ipc {
template <typename T>
class Answer;
}

namespace dravik::signer {
class AccountSessions;
}

namespace dravik::commands {

// ---- what the page sees, sent with every message ----

struct OpenFileContext {
    std::string path;
    std::string language;
    std::uint64_t line_count = 0;
    std::optional<std::string> selected_text;
    std::optional<std::uint64_t> cursor_line;

    static constexpr std::string_view record_name = "OpenFileContext";
    static constexpr auto fields() {
        using O = OpenFileContext;
        return std::tuple{json::field("path", &O::path), json::field("language", &O::language),
                          json::field("lineCount", &O::line_count),
                          json::field("selectedText", &O::selected_text),
                          json::field("cursorLine", &O::cursor_line)};
    }
};

struct BuildErrorContext {
    std::string file;
    std::uint32_t line = 0;
    std::string message;
    std::string severity;

    static constexpr std::string_view record_name = "BuildErrorContext";
    static constexpr auto fields() {
        using B = BuildErrorContext;
        return std::tuple{json::field("file", &B::file), json::field("line", &B::line),
                          json::field("message", &B::message), json::field("severity", &B::severity)};
    }
};

struct ContextEvent {
    std::string kind;
    std::string message;
    std::string timestamp;

    static constexpr std::string_view record_name = "ContextEvent";
    static constexpr auto fields() {
        return std::tuple{json::field("kind", &ContextEvent::kind),
                          json::field("message", &ContextEvent::message),
                          json::field("timestamp", &ContextEvent::timestamp)};
    }
};

struct AppContextSnapshot {
    std::string current_route;
    std::optional<std::string> wallet_pubkey;
    std::string cluster;
    std::string signer_status;
    std::uint32_t agent_count = 0;
    std::vector<std::string> active_agent_ids;
    std::vector<std::string> sidecar_ids;
    std::uint32_t pending_payments = 0;
    std::uint32_t pending_receipts = 0;
    std::string runtime_status;
    std::vector<OpenFileContext> open_files;
    std::optional<std::string> selected_text;
    std::vector<BuildErrorContext> build_errors;
    std::vector<ContextEvent> recent_events;

    static constexpr std::string_view record_name = "AppContextSnapshot";
    static constexpr auto fields() {
        using A = AppContextSnapshot;
        return std::tuple{json::field("currentRoute", &A::current_route),
                          json::field("walletPubkey", &A::wallet_pubkey),
                          json::field("cluster", &A::cluster),
                          json::field("signerStatus", &A::signer_status),
                          json::field("agentCount", &A::agent_count),
                          json::field("activeAgentIds", &A::active_agent_ids),
                          json::field("sidecarIds", &A::sidecar_ids),
                          json::field("pendingPayments", &A::pending_payments),
                          json::field("pendingReceipts", &A::pending_receipts),
                          json::field("runtimeStatus", &A::runtime_status),
                          json::field("openFiles", &A::open_files),
                          json::field("selectedText", &A::selected_text),
                          json::field("buildErrors", &A::build_errors),
                          json::field("recentEvents", &A::recent_events)};
    }
};

struct SendMessageInput {
    std::string session_id;
    std::string content;
    AppContextSnapshot context_snapshot;
    bool enable_tools = true;
    bool enable_code = true;  // accepted, not used
    std::optional<std::string> model;

    static constexpr std::string_view record_name = "SendMessageInput";
    static constexpr auto fields() {
        using S = SendMessageInput;
        return std::tuple{json::field("sessionId", &S::session_id),
                          json::field("content", &S::content),
                          json::field("contextSnapshot", &S::context_snapshot),
                          json::field_or(
                              "enableTools", &S::enable_tools, +[] { return true; }),
                          json::field_or(
                              "enableCode", &S::enable_code, +[] { return true; }),
                          json::field("model", &S::model)};
    }
};

// The one system message that opens every request of an exchange.
ai::ChatMessage build_system_message(const AppContextSnapshot& snapshot);

// ---- events of a streamed exchange ----

// "chat_stream_event": a piece of the answer, the closing or error event, or one tool's result.
struct ChatStreamEvent {
    std::string session_id;
    std::string message_id;  // the id the answer is stored under
    std::string chunk;       // empty in the closing and tool-result events
    bool done = false;
    std::optional<std::vector<ai::ToolResult>> tool_results;  // only in a tool-result event: one

    static constexpr std::string_view record_name = "ChatStreamEvent";
    static constexpr std::string_view event_name = "chat_stream_event";
    static constexpr auto fields() {
        using E = ChatStreamEvent;
        return std::tuple{json::field("sessionId", &E::session_id), json::field("messageId", &E::message_id),
                          json::field("chunk", &E::chunk), json::field("done", &E::done),
                          json::field_if_set("toolResults", &E::tool_results)};
    }
};

// "tool_confirmation": a dangerous call waiting for the user's yes.
struct ToolConfirmationEvent {
    std::string message_id;    // the exchange's: the answer's id, as in its chat_stream_event
    std::string tool_call_id;  // with message_id, the key the answer is awaited under
    std::string tool;
    json::Value args;  // an empty object when the model's text was not JSON
    bool dangerous = true;
    std::string description;
    // What the call acts on as the tool will use it (for the file tools the resolved path); left
    // out when the call names none.
    std::optional<std::string> target;

    static constexpr std::string_view record_name = "ToolConfirmationEvent";
    static constexpr std::string_view event_name = "tool_confirmation";
    static constexpr auto fields() {
        using E = ToolConfirmationEvent;
        return std::tuple{json::field("messageId", &E::message_id),
                          json::field("toolCallId", &E::tool_call_id),
                          json::field("tool", &E::tool),
                          json::field("args", &E::args),
                          json::field("dangerous", &E::dangerous),
                          json::field("description", &E::description),
                          json::field_if_set("target", &E::target)};
    }
};

// ---- tools ----

// Runs one tool against the application; the value is the tool's answer, the error its text.
Result<nlohmann::json, std::string> execute_tool_call(const ai::ToolCall& call, AppState& state);

// Runs the call and times it.
ai::ToolResult run_tool(const ai::ToolCall& call, AppState& state);

// The text the plain exchange gives a dangerous tool, which it never runs.
inline constexpr std::string_view kNeedsConfirmationText =
    "Confirmation required: this tool runs only from the streamed chat, after the user confirms it";
inline constexpr std::string_view kUserRejectedText = "User rejected";

// ---- commands ----

Result<ai::StoredMessage, DravikError> chat_send_message(SendMessageInput input, AppState& state,
                                                         runtime::Runtime& runtime);
// Answers through `answer` (null) once the exchange is over, after its last event; the
// exchange runs on the runtime's pool for waiting work, so that its waits hold no task-pool
// thread and a quit waits for it.
void chat_send_message_streaming(SendMessageInput input, AppState& state, runtime::Runtime& runtime,
                                 const std::shared_ptr<ipc::EventSink>& events, ipc::Resolver answer);
// The answer to the card of `tool_call_id` in the exchange whose answer is `message_id`.
Result<std::nullptr_t, DravikError> chat_send_tool_confirmation(std::string message_id,
                                                                std::string tool_call_id, bool confirmed,
                                                                AppState& state);
// Refused, as a new exchange is, while no account is open.
Result<ai::ToolResult, DravikError> chat_invoke_tool(ai::ToolCall tool_call, AppState& state);

// The changes answer once they are on disk, from the store's writer: the main loop does not wait
// for the disk, and a crash after an answer loses nothing it acknowledged.
void chat_create_session(AppState& state, ipc::Answer<ai::ChatSession> answer);
// The readers run as tasks: a long conversation or list is copied and written off the main loop.
std::vector<ai::ChatSessionListItem> chat_list_sessions(AppState& state);
Result<ai::ChatSession, DravikError> chat_get_session(std::string session_id, AppState& state);
void chat_delete_session(std::string session_id, AppState& state, ipc::Answer<std::nullptr_t> answer);
void chat_rename_session(std::string session_id, std::string title, AppState& state,
                         ipc::Answer<std::nullptr_t> answer);
std::string chat_generate_code(std::string description, std::string language);

// The chat folder of the account that is open, whose sessions the chat commands act on: the
// signer's current user while its keystore is unlocked and config.toml names that user active
// (so not once locked, by hand or by the auto-lock, nor after a logout, nor while a switch is
// under way); "master", the master keystore's, while there are no accounts at all. None: no
// account is open and no account's chats are reachable.
std::optional<std::string> open_chat_owner(AppState& state);

// The open account together with its session: work for it (an exchange, a tool's run) holds the
// session for each step and ends when the session does, at the account's lock.
struct ChatAccount {
    std::string owner;  // as open_chat_owner() names it
    std::shared_ptr<signer::AccountSessions> sessions;
    std::uint64_t session = 0;
};
std::optional<ChatAccount> open_chat_account(AppState& state);

// What a tool the account's lock stopped answers.
inline constexpr std::string_view kAccountLockedText = "The account was locked: the exchange ended";

// The session store, locked, acting for the owner open_chat_owner() named: an exchange keeps the
// owner it started with, so that its answer goes to that account whatever happens meanwhile.
runtime::Guard<ai::ChatSessionManager, std::unique_lock<std::mutex>> lock_sessions(AppState& state,
                                                                                   const std::string& owner);

// The refusal of a command that needs an open account.
DravikError no_open_account();

// A session id the exchange can keep: one the store cannot hold as a file is refused before
// anything runs.
Status<DravikError> check_session_id(AppState& state, const std::string& session_id);

// How long a dangerous tool waits for the user's answer (60 s; tests shorten it).
void set_confirmation_timeout(std::chrono::milliseconds timeout);

// At quit: every confirmation wait ends (each counts as a no), and one that would begin later
// ends at once.
void cancel_pending_confirmations(AppState& state);

}  // namespace dravik::commands
