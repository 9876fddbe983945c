#pragma once
// The chat session store (one JSON file per session under chat_sessions/) and the pending
// confirmations of the assistant's dangerous tools.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/tools.h"
#include "json/record.h"
#include "runtime/channel.h"

namespace dravik::chat {

// One stored message of a session (the provider's request form is ai::ChatMessage).
struct ChatMessage {
    std::string id;
    std::string role;
    std::string content;
    std::optional<std::vector<ai::ToolCall>> tool_calls;
    std::optional<std::vector<ai::ToolResult>> tool_results;
    std::string timestamp;

    static constexpr std::string_view record_name = "ChatMessage";
    static constexpr auto fields() {
        using M = ChatMessage;
        return std::tuple{json::field("id", &M::id),
                          json::field("role", &M::role),
                          json::field("content", &M::content),
                          json::field("toolCalls", &M::tool_calls),
                          json::field("toolResults", &M::tool_results),
                          json::field("timestamp", &M::timestamp)};
    }
};

}  // namespace dravik::chat

namespace dravik::ai {

struct ChatSession {
    std::string id;
    std::string title;
    std::string created_at;
    std::string updated_at;
    std::vector<chat::ChatMessage> messages;

    static constexpr std::string_view record_name = "ChatSession";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &ChatSession::id), json::field("title", &ChatSession::title),
                          json::field("createdAt", &ChatSession::created_at),
                          json::field("updatedAt", &ChatSession::updated_at),
                          json::field("messages", &ChatSession::messages)};
    }
};

struct ChatSessionListItem {
    std::string id;
    std::string title;
    std::string created_at;
    std::string updated_at;
    std::uint64_t message_count = 0;

    static constexpr std::string_view record_name = "ChatSessionListItem";
    static constexpr auto fields() {
        using L = ChatSessionListItem;
        return std::tuple{json::field("id", &L::id), json::field("title", &L::title),
                          json::field("createdAt", &L::created_at), json::field("updatedAt", &L::updated_at),
                          json::field("messageCount", &L::message_count)};
    }
};

inline constexpr std::string_view k_new_session_title = "Nuova Chat";

// A session file's text as one session; the error names why it was not loaded.
Result<ChatSession, std::string> parse_session_file(std::string_view text);

// Whether the id can name a file inside the sessions folder: not empty, no slash, backslash or
// NUL, not "." or "..".
bool is_usable_session_id(std::string_view id);

// Not thread-safe: the caller holds AppState's chat_manager lock for every operation.
class ChatSessionManager {
public:
    // The folder $HOME/.config/quorvel-dravik/chat_sessions, created if needed; every .json file
    // in it that reads as a session is loaded, the others are skipped and left untouched.
    static ChatSessionManager create();
    static ChatSessionManager create_in(std::filesystem::path sessions_dir);

    const std::filesystem::path& sessions_dir() const { return m_sessions_dir; }

    ChatSession create_session();
    // A new session under the caller's id (the chat exchange for an id the store does not know).
    ChatSession create_session_with_id(std::string id);
    std::optional<ChatSession> get_session(const std::string& id) const;
    bool has_session(const std::string& id) const { return m_sessions.count(id) != 0; }
    // The newest `count` messages before the end, oldest first.
    std::vector<chat::ChatMessage> recent_messages(const std::string& id, std::size_t count) const;
    std::vector<ChatSessionListItem> list_sessions() const;
    bool add_message(const std::string& id, chat::ChatMessage message);
    bool rename_session(const std::string& id, std::string title);
    bool delete_session(const std::string& id);
    // The title rule after an answer: a session still titled "Nuova Chat" with at least two
    // messages takes its first user message (cut to 30 bytes on a character boundary, "...").
    void apply_title_rule(const std::string& id);

private:
    void persist(const ChatSession& session) const;

    std::filesystem::path m_sessions_dir;
    std::map<std::string, ChatSession> m_sessions;
};

// Tool call id -> the one-shot sender of the user's yes or no. Registering an id again drops
// the earlier sender, so whoever waits on it sees the channel closed.
class ToolConfirmationManager {
public:
    // Returns the registration's ticket, which remove() needs so that a waiter that gives up
    // removes its own entry and never a newer one of the same id.
    std::uint64_t register_sender(const std::string& tool_call_id, runtime::OneShotSender<bool> sender) {
        const std::uint64_t ticket = ++m_last_ticket;
        m_pending.insert_or_assign(tool_call_id, Entry{std::move(sender), ticket});
        return ticket;
    }
    std::optional<runtime::OneShotSender<bool>> take(const std::string& tool_call_id) {
        auto it = m_pending.find(tool_call_id);
        if (it == m_pending.end()) return std::nullopt;
        auto sender = std::move(it->second.sender);
        m_pending.erase(it);
        return sender;
    }
    void remove(const std::string& tool_call_id, std::uint64_t ticket) {
        auto it = m_pending.find(tool_call_id);
        if (it != m_pending.end() && it->second.ticket == ticket) m_pending.erase(it);
    }
    // At quit: every waiter sees its channel closed (a no).
    void clear() { m_pending.clear(); }
    std::size_t pending_count() const { return m_pending.size(); }

private:
    struct Entry {
        runtime::OneShotSender<bool> sender;
        std::uint64_t ticket = 0;
    };
    std::map<std::string, Entry> m_pending;
    std::uint64_t m_last_ticket = 0;
};

}  // namespace dravik::ai
