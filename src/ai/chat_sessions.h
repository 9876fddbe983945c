#pragma once
// The chat session store (one JSON file per session under chat_sessions/) and the pending
// confirmations of the assistant's dangerous tools.

#include <compare>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/tools.h"
#include "json/record.h"
#include "runtime/channel.h"

namespace dravik::ai {

class SessionWriter;

// A change's place in the store's writer queue: wait() returns once the change is on disk (or its
// write failed, which is logged). Wait without the store's lock.
struct WriteTicket {
    std::shared_ptr<SessionWriter> writer;
    std::uint64_t sequence = 0;
    void wait() const;
};

// One stored message of a session (the provider's request form is ai::ChatMessage).
struct StoredMessage {
    std::string id;
    std::string role;
    std::string content;
    std::optional<std::vector<ai::ToolCall>> tool_calls;
    std::optional<std::vector<ai::ToolResult>> tool_results;
    std::string timestamp;

    static constexpr std::string_view record_name = "ChatMessage";
    static constexpr auto fields() {
        using M = StoredMessage;
        return std::tuple{json::field("id", &M::id),
                          json::field("role", &M::role),
                          json::field("content", &M::content),
                          json::field("toolCalls", &M::tool_calls),
                          json::field("toolResults", &M::tool_results),
                          json::field("timestamp", &M::timestamp)};
    }
};

struct ChatSession {
    std::string id;
    std::string title;
    std::string created_at;
    std::string updated_at;
    std::vector<ai::StoredMessage> messages;

    static constexpr std::string_view record_name = "ChatSession";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &ChatSession::id), json::field("title", &ChatSession::title),
                          json::field("createdAt", &ChatSession::created_at),
                          json::field("updatedAt", &ChatSession::updated_at),
                          json::field("messages", &ChatSession::messages)};
    }
};

// A session whose messages are shared and never changed once stored: a copy costs one pointer
// per message, so a reader takes one under the store's lock and copies or writes it outside.
struct SharedSession {
    std::string id;
    std::string title;
    std::string created_at;
    std::string updated_at;
    std::vector<std::shared_ptr<const StoredMessage>> messages;

    static SharedSession from(ChatSession session);
    ChatSession to_session() const;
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

inline constexpr std::string_view kNewSessionTitle = "Nuova Chat";
inline constexpr std::string_view kSessionFileExtension = ".json";

struct StoreLimits {
    // Larger session files are not read at start (a warning names them): reading one costs
    // about a second per 100 MB, paid at every start.
    std::uint64_t max_file_bytes = 64ull * 1024 * 1024;
    // Nesting of a stored value (a tool call's arguments, a tool's data), as the pages' arguments.
    std::size_t max_value_depth = 512;
    // Compact size of one stored value; a larger one is kept as a note of what was left out.
    std::size_t max_value_bytes = 4 * 1024 * 1024;
};

// A session file's text as one session; the error names why it was not loaded.
Result<ChatSession, std::string> parse_session_file(std::string_view text, const StoreLimits& limits = {});

// The session as its file holds it: two-space indentation, one member per line, down to a depth
// past which values are written compact, so a deeply nested value cannot make the file grow with
// the square of its depth.
std::string session_file_text(const ChatSession& session);

// Whether the id can name a file inside the sessions folder: not empty, no slash, backslash or
// NUL, not "." or "..".
bool is_usable_session_id(std::string_view id);

// Not thread-safe: the caller holds AppState's chat_manager lock for every operation. No operation
// writes to disk itself: each change is queued to the store's writer (a session's file written
// whole when made, a line appended to its journal for a message or a new title, a file or an
// account's folder removed, files moved), so holding the lock never means waiting for a disk.
// last_write() tells the caller what to wait for, after the lock is released, when a change must
// be on disk before it goes on; when_written() runs an answer once it is.
//
// As the store goes (a quit), every journal is folded into its session's file, and a session whose
// write failed is written whole, so the folder at rest holds each conversation in its file.
//
// Sessions belong to an account: select_owner() names the account the next operations act for,
// and each account's sessions live in a folder of its own under the sessions folder. Sessions of
// the folder itself (stored before accounts had folders, or with no owner selected) move to the
// first account selected, so nothing stored earlier is lost.
class ChatSessionManager {
public:
    // The folder $HOME/.config/quorvel-dravik/chat_sessions, created if needed; every .json file
    // in it (and in each account's folder) that reads as a session is loaded, the others are
    // skipped and left untouched.
    static ChatSessionManager create();
    static ChatSessionManager create_in(std::filesystem::path sessions_dir, StoreLimits limits = {});
    ChatSessionManager(ChatSessionManager&&) noexcept = default;
    ChatSessionManager& operator=(ChatSessionManager&&) = delete;
    ~ChatSessionManager();

    const std::filesystem::path& sessions_dir() const { return m_sessions_dir; }

    // Whether the store can keep a session of this id in a file of its own: the id must name a
    // file (is_usable_session_id) and, with ".json", fit the name limit of the folder's file
    // system. The error says why not.
    Status<std::string> check_session_id(std::string_view id) const;

    // The folder name of an account: its id when that can name a folder, else a digest of it;
    // "master" for no account (the master keystore).
    static std::string owner_folder(const std::optional<std::string>& account_id);
    void select_owner(std::string owner_folder);
    // Forgets an account's sessions and queues the removal of its folder with everything in it (the
    // account is being deleted). wait() gives the system's error text, once the folder is gone;
    // call it without the store's lock.
    struct Removal {
        WriteTicket written;
        std::shared_ptr<Status<std::string>> result;
        Status<std::string> wait() const;
    };
    Removal remove_owner(const std::string& owner_folder);

    ChatSession create_session();
    // A new session under the caller's id (the chat exchange for an id the store does not know).
    ChatSession create_session_with_id(std::string id);
    std::optional<ChatSession> get_session(const std::string& id) const;
    // The session with its messages shared: cheap enough to take under the lock at any length.
    std::optional<SharedSession> snapshot(const std::string& id) const;
    bool has_session(const std::string& id) const { return m_sessions.count(key(id)) != 0; }
    // The newest `count` messages before the end, oldest first, as role and text only, each text
    // copied up to `max_bytes` (on a character boundary): what a request is sent of the history,
    // without copying answers of megabytes.
    struct RecentText {
        std::string role;
        std::string content;
        std::size_t full_bytes = 0;  // the stored content's length
    };
    std::vector<RecentText> recent_texts(const std::string& id, std::size_t count,
                                         std::size_t max_bytes) const;
    std::vector<ChatSessionListItem> list_sessions() const;
    bool add_message(const std::string& id, ai::StoredMessage message);
    bool rename_session(const std::string& id, std::string title);
    bool delete_session(const std::string& id);
    // The title rule after an answer: a session still titled "Nuova Chat" with at least two
    // messages takes its first user message (cut to 30 bytes on a character boundary, "...").
    void apply_title_rule(const std::string& id);

    // The newest change queued so far.
    WriteTicket last_write() const { return {m_writer, m_last_write}; }
    // Runs `done` on the writer's thread once every change queued so far is on disk (or its
    // write failed, which is logged): an answer that follows the write it reports.
    void when_written(std::function<void()> done);
    // Waits until every change queued so far is on disk, the folds the writer added included.
    void flush() const;

private:
    ChatSessionManager() = default;
    using Key = std::pair<std::string, std::string>;  // owner folder ("" for none), session id
    Key key(const std::string& id) const { return {m_owner, id}; }
    std::filesystem::path file_of(const std::string& owner, const std::string& id) const;
    void load_folder(const std::filesystem::path& dir, const std::string& owner);
    // The session's journal, if it has one, replayed onto it and queued to be folded into its file.
    void replay_and_fold(const std::filesystem::path& file, ChatSession& session);
    void claim_unowned();
    // Keeps every stored value within the limits, so that copies and writes stay bounded.
    void bound_values(ai::StoredMessage& message) const;
    void persist(const std::string& owner, const SharedSession& session);
    // Folds every journal of this run and writes whole what a failed write left behind.
    void close();
    // The change as one journal line, or the whole session when the journal cannot serve.
    void persist_change(const SharedSession& session, std::string line);
    void queue(std::function<void(SessionWriter&)> job);

    std::filesystem::path m_sessions_dir;
    StoreLimits m_limits;
    std::size_t m_max_name_bytes = 255;  // of a file name in the sessions folder
    std::string m_owner;
    std::map<Key, SharedSession> m_sessions;
    std::set<std::filesystem::path> m_unread_files;      // too large to read at start
    std::vector<std::filesystem::path> m_unowned_files;  // read from the folder itself
    // The files known to hold their session whole under its id's name (read at start or written
    // whole since): a change of another session is written whole first, then journaled.
    std::set<std::filesystem::path> m_whole_files;
    // The files whose journal took a line since the file was last written whole: folded at close.
    std::set<std::filesystem::path> m_journaled;
    std::shared_ptr<SessionWriter> m_writer;
    std::uint64_t m_last_write = 0;
};

// Tool call id -> the one-shot sender of the user's yes or no. Registering an id again drops
// the earlier sender, so whoever waits on it sees the channel closed. A wait that ends unanswered
// leaves its entry, without a sender, so that an answer arriving after it is still taken (and
// changes nothing); the newest kKeptExpired of those are kept.
class ToolConfirmationManager {
public:
    static constexpr std::size_t kKeptExpired = 256;

    // A waiting call is known by its exchange (the answer's message id) and the model's id for
    // it: the model numbers its calls per answer, so two exchanges may wait on the same id, and
    // an answer must reach the call whose card it was given for.
    struct Key {
        std::string exchange;
        std::string tool_call_id;
        auto operator<=>(const Key&) const = default;
    };

    // Returns the registration's ticket, which expire() needs so that a waiter that gives up
    // ends its own entry and never a newer one of the same key. Once closed, the sender is
    // dropped at once: its waiter sees the channel closed (a no).
    std::uint64_t register_sender(const Key& key, runtime::OneShotSender<bool> sender) {
        const std::uint64_t ticket = ++m_last_ticket;
        if (m_closed) return ticket;
        m_pending.insert_or_assign(key, Entry{std::move(sender), ticket});
        return ticket;
    }
    enum class Taken { None, Waiting, Expired };
    // Takes the entry out; `sender` receives the waiter's end when someone still waits.
    Taken take(const Key& key, std::optional<runtime::OneShotSender<bool>>& sender) {
        auto it = m_pending.find(key);
        if (it == m_pending.end()) return Taken::None;
        const bool waiting = it->second.sender.has_value();
        sender = std::move(it->second.sender);
        m_pending.erase(it);
        return waiting ? Taken::Waiting : Taken::Expired;
    }
    void expire(const Key& key, std::uint64_t ticket) {
        auto it = m_pending.find(key);
        if (it == m_pending.end() || it->second.ticket != ticket) return;
        it->second.sender.reset();
        m_expired.push_back({key, ticket});
        while (m_expired.size() > kKeptExpired) {
            auto [old_key, old_ticket] = std::move(m_expired.front());
            m_expired.pop_front();
            auto old = m_pending.find(old_key);
            if (old != m_pending.end() && old->second.ticket == old_ticket && !old->second.sender)
                m_pending.erase(old);
        }
    }
    // Every call of the exchange is withdrawn: its waiter sees the channel closed (a no) and a
    // later answer finds nothing.
    void withdraw(const std::string& exchange) {
        std::erase_if(m_pending, [&](const auto& entry) { return entry.first.exchange == exchange; });
    }
    // At quit: every waiter sees its channel closed (a no), and so does every later one.
    void close() {
        m_closed = true;
        m_pending.clear();
        m_expired.clear();
    }
    std::size_t pending_count() const { return m_pending.size(); }

private:
    struct Entry {
        std::optional<runtime::OneShotSender<bool>> sender;
        std::uint64_t ticket = 0;
    };
    std::map<Key, Entry> m_pending;
    std::deque<std::pair<Key, std::uint64_t>> m_expired;
    std::uint64_t m_last_ticket = 0;
    bool m_closed = false;
};

}  // namespace dravik::ai
