#include "ai/chat_sessions.h"

#include <algorithm>

#include "util/clock.h"
#include "util/files.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dravik::ai {
namespace {

constexpr std::size_t k_title_bytes = 30;

// The longest prefix of at most `limit` bytes that does not split a UTF-8 character.
std::string_view cut_on_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The store reports success whatever the disk says; a failed write is only logged.
void warn_store_failure(std::string_view what, const std::filesystem::path& path, const std::string& cause) {
    log::get("quorvel_dravik_lib::commands::chat")->warn("{} {}: {}", what, quote_path(path), cause);
}

}  // namespace

Result<ChatSession, std::string> parse_session_file(std::string_view text) {
    if (!is_valid_utf8(text)) return fail(std::string("stream did not contain valid UTF-8"));
    const auto value = DRAVIK_TRY(json::parse_text(text));
    return json::read<ChatSession>(value);
}

bool is_usable_session_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

ChatSessionManager ChatSessionManager::create() {
    // Built from HOME as it is; an empty HOME counts as unset like everywhere else.
    return create_in(home_dir() / ".config/quorvel-dravik/chat_sessions");
}

ChatSessionManager ChatSessionManager::create_in(std::filesystem::path sessions_dir) {
    ChatSessionManager manager;
    manager.m_sessions_dir = std::move(sessions_dir);
    if (auto made = ensure_dir(manager.m_sessions_dir, k_private_dir_mode); made.is_error())
        warn_store_failure("Failed to create the chat sessions folder", manager.m_sessions_dir, made.error());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(manager.m_sessions_dir, ec)) {
        if (entry.path().extension() != ".json") continue;
        auto text = read_file(entry.path());
        if (text.is_error()) continue;
        auto session = parse_session_file(text.value());
        if (session.is_error()) continue;
        auto id = session.value().id;
        manager.m_sessions.insert_or_assign(std::move(id), session.release_value());
    }
    return manager;
}

ChatSession ChatSessionManager::create_session() {
    return create_session_with_id(uuid_v4());
}

ChatSession ChatSessionManager::create_session_with_id(std::string id) {
    const std::string now = rfc3339_now();
    ChatSession session{id, std::string(k_new_session_title), now, now, {}};
    m_sessions.insert_or_assign(std::move(id), session);
    persist(session);
    return session;
}

std::optional<ChatSession> ChatSessionManager::get_session(const std::string& id) const {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return std::nullopt;
    return it->second;
}

std::vector<chat::ChatMessage> ChatSessionManager::recent_messages(const std::string& id,
                                                                   std::size_t count) const {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return {};
    const auto& messages = it->second.messages;
    const std::size_t first = messages.size() > count ? messages.size() - count : 0;
    return {messages.begin() + static_cast<std::ptrdiff_t>(first), messages.end()};
}

std::vector<ChatSessionListItem> ChatSessionManager::list_sessions() const {
    std::vector<ChatSessionListItem> items;
    items.reserve(m_sessions.size());
    for (const auto& [id, session] : m_sessions)
        items.push_back(
            {session.id, session.title, session.created_at, session.updated_at, session.messages.size()});
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    return items;
}

bool ChatSessionManager::add_message(const std::string& id, chat::ChatMessage message) {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return false;
    it->second.messages.push_back(std::move(message));
    it->second.updated_at = rfc3339_now();
    persist(it->second);
    return true;
}

bool ChatSessionManager::rename_session(const std::string& id, std::string title) {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return false;
    it->second.title = std::move(title);
    it->second.updated_at = rfc3339_now();
    persist(it->second);
    return true;
}

bool ChatSessionManager::delete_session(const std::string& id) {
    if (is_usable_session_id(id)) {
        std::error_code ignored;
        std::filesystem::remove(m_sessions_dir / (id + ".json"), ignored);
    }
    return m_sessions.erase(id) != 0;
}

void ChatSessionManager::apply_title_rule(const std::string& id) {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return;
    const ChatSession& session = it->second;
    if (session.title != k_new_session_title || session.messages.size() < 2) return;
    auto user = std::find_if(session.messages.begin(), session.messages.end(),
                             [](const auto& message) { return message.role == "user"; });
    if (user == session.messages.end()) return;
    std::string_view content = user->content;
    std::string title = content.size() <= k_title_bytes
                            ? std::string(content)
                            : std::string(cut_on_boundary(content, k_title_bytes)) + "...";
    rename_session(id, std::move(title));
}

void ChatSessionManager::persist(const ChatSession& session) const {
    if (!is_usable_session_id(session.id)) return;
    // Owner-only and through a temporary file: a crash mid-write keeps the previous session.
    const auto path = m_sessions_dir / (session.id + ".json");
    if (auto written = write_file_atomic(path, json::to_pretty(session), k_private_file_mode);
        written.is_error())
        warn_store_failure("Failed to save chat session to", path, written.error());
}

}  // namespace dravik::ai
