#pragma once
// The chat session store (one JSON file per session under chat_sessions/) and the pending
// confirmations of the assistant's dangerous tools.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/record.h"
#include "runtime/channel.h"

namespace dravik::ai {

struct ChatSession {
    std::string id;
    std::string title;
    std::string created_at;
    std::string updated_at;
    // The messages as stored; the chat exchange gives them their typed form.
    std::vector<json::Value> messages;

    static constexpr std::string_view record_name = "ChatSession";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &ChatSession::id), json::field("title", &ChatSession::title),
                          json::field("createdAt", &ChatSession::created_at),
                          json::field("updatedAt", &ChatSession::updated_at),
                          json::field("messages", &ChatSession::messages)};
    }
};

class ChatSessionManager {
public:
    // The folder $HOME/.config/quorvel-dravik/chat_sessions, created if needed; every .json file
    // in it that reads as a session is loaded, the others are skipped.
    static ChatSessionManager create();
    static ChatSessionManager create_in(std::filesystem::path sessions_dir);

    const std::filesystem::path& sessions_dir() const { return m_sessions_dir; }
    const std::map<std::string, ChatSession>& sessions() const { return m_sessions; }

private:
    std::filesystem::path m_sessions_dir;
    std::map<std::string, ChatSession> m_sessions;
};

// Tool call id -> the one-shot sender of the user's yes or no. Registering an id again drops
// the earlier sender, so whoever waits on it sees the channel closed.
class ToolConfirmationManager {
public:
    void register_sender(const std::string& tool_call_id, runtime::OneShotSender<bool> sender) {
        m_pending.insert_or_assign(tool_call_id, std::move(sender));
    }
    std::optional<runtime::OneShotSender<bool>> take(const std::string& tool_call_id) {
        auto it = m_pending.find(tool_call_id);
        if (it == m_pending.end()) return std::nullopt;
        auto sender = std::move(it->second);
        m_pending.erase(it);
        return sender;
    }

private:
    std::map<std::string, runtime::OneShotSender<bool>> m_pending;
};

}  // namespace dravik::ai
