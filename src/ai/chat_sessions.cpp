#include "ai/chat_sessions.h"

#include <unistd.h>

#include <algorithm>

#include "util/clock.h"
#include "util/files.h"
#include "util/json_text.h"
#include "util/log.h"
#include "util/sha256.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dravik::ai {
namespace {

constexpr std::size_t kTitleBytes = 30;
constinit log::Target logger{"quorvel_dravik_lib::commands::chat"};
// The folder of the sessions made while no account is current (the master keystore's).
constexpr std::string_view kMasterFolder = "master";
// Session, messages, message, tool call list, tool call: the levels above a stored value.
constexpr std::size_t kRecordLevels = 5;
// Levels of a session file written one member per line; deeper values are written compact.
constexpr std::size_t kPrettyLevels = 16;
// An account id longer than this names its folder by a digest.
constexpr std::size_t kMaxOwnerFolderBytes = 128;
// The temporary file of a session being written is named after this, not after the id, so that
// every id the folder can hold as a name can be written.
constexpr std::string_view kTempStem = "session";

void write_pretty(std::string& out, const json::Ordered& value, std::size_t level) {
    if (level >= kPrettyLevels || !value.is_structured() || value.empty()) {
        out += json_text(value);
        return;
    }
    const bool object = value.is_object();
    out += object ? "{\n" : "[\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        out.append(2 * (level + 1), ' ');
        if (object) {
            out += json_text(json::Ordered(it.key()));
            out += ": ";
        }
        write_pretty(out, it.value(), level + 1);
    }
    out += '\n';
    out.append(2 * level, ' ');
    out += object ? '}' : ']';
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 character.
std::string_view cut_on_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The store reports success whatever the disk says; a failed write is only logged.
void warn_store_failure(std::string_view what, const std::filesystem::path& path, const std::string& cause) {
    logger()->warn("{} {}: {}", what, quote_path(path), cause);
}

}  // namespace

Result<ChatSession, std::string> parse_session_file(std::string_view text, const StoreLimits& limits) {
    if (!is_valid_utf8(text)) return fail(std::string("stream did not contain valid UTF-8"));
    // The session's own records add a few levels above its stored values.
    if (json::text_deeper_than(text, limits.max_value_depth + kRecordLevels))
        return fail("nested more than " + std::to_string(limits.max_value_depth + kRecordLevels) +
                    " levels deep");
    const auto value = DRAVIK_TRY(json::parse_text(text));
    return json::read<ChatSession>(value);
}

std::string session_file_text(const ChatSession& session) {
    std::string out;
    write_pretty(out, json::to_value(session), 0);
    return out;
}

bool is_usable_session_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string ChatSessionManager::owner_folder(const std::optional<std::string>& account_id) {
    if (!account_id) return std::string(kMasterFolder);
    const std::string& id = *account_id;
    if (is_usable_session_id(id) && id.size() <= kMaxOwnerFolderBytes && id != kMasterFolder &&
        id.front() != '.')
        return id;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "account-";
    for (std::uint8_t byte : sha256(id)) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
    }
    return out;
}

Status<std::string> ChatSessionManager::check_session_id(std::string_view id) const {
    if (!is_usable_session_id(id))
        return fail("Session id " + quote_text(id) +
                    " cannot name a session file: it is empty, \".\" or \"..\", or holds a slash, a "
                    "backslash or a NUL");
    const std::size_t most = m_max_name_bytes - kSessionFileExtension.size();
    if (id.size() > most)
        return fail("Session id is " + std::to_string(id.size()) + " bytes long; at most " +
                    std::to_string(most) + " bytes can be stored");
    return ok();
}

ChatSessionManager ChatSessionManager::create() {
    // Built from HOME as it is; an empty HOME counts as unset like everywhere else.
    return create_in(home_dir() / ".config/quorvel-dravik/chat_sessions");
}

ChatSessionManager ChatSessionManager::create_in(std::filesystem::path sessions_dir, StoreLimits limits) {
    ChatSessionManager manager;
    manager.m_sessions_dir = std::move(sessions_dir);
    manager.m_limits = limits;
    if (auto made = ensure_dir(manager.m_sessions_dir, kPrivateDirMode); made.is_error())
        warn_store_failure("Failed to create the chat sessions folder", manager.m_sessions_dir, made.error());
    if (const long limit = ::pathconf(manager.m_sessions_dir.c_str(), _PC_NAME_MAX); limit > 0)
        manager.m_max_name_bytes = static_cast<std::size_t>(limit);
    manager.load_folder(manager.m_sessions_dir, "");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(manager.m_sessions_dir, ec)) {
        std::error_code type_ec;
        if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
        const std::string name = entry.path().filename().string();
        if (is_usable_session_id(name) && name.front() != '.') manager.load_folder(entry.path(), name);
    }
    return manager;
}

void ChatSessionManager::load_folder(const std::filesystem::path& dir, const std::string& owner) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".json") continue;
        std::error_code size_ec;
        const auto size = entry.file_size(size_ec);
        if (!size_ec && size > m_limits.max_file_bytes) {
            logger()->warn(
                "Chat session file {} holds {} bytes, more than the {} read at start; left unread on disk",
                quote_path(entry.path()), size, m_limits.max_file_bytes);
            m_unread_files.insert(entry.path());
            continue;
        }
        auto text = read_file(entry.path());
        if (text.is_error()) continue;
        auto session = parse_session_file(text.value(), m_limits);
        if (session.is_error()) continue;
        auto id = session.value().id;
        m_sessions.insert_or_assign(Key{owner, std::move(id)}, session.release_value());
        if (owner.empty()) m_unowned_files.push_back(entry.path());
    }
}

void ChatSessionManager::select_owner(std::string owner_folder) {
    m_owner = std::move(owner_folder);
    if (!m_owner.empty()) claim_unowned();
}

Status<std::string> ChatSessionManager::remove_owner(const std::string& owner_folder) {
    // Never the sessions folder itself, nor anything outside it.
    if (owner_folder.empty() || !is_usable_session_id(owner_folder)) return ok();
    std::erase_if(m_sessions, [&](const auto& entry) { return entry.first.first == owner_folder; });
    const auto dir = m_sessions_dir / owner_folder;
    std::erase_if(m_unread_files, [&](const auto& file) { return file.parent_path() == dir; });
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) return fail(ec.message());
    return ok();
}

void ChatSessionManager::claim_unowned() {
    // Keys sort by owner first, so sessions without one come first.
    const bool unowned_sessions = !m_sessions.empty() && m_sessions.begin()->first.first.empty();
    if (m_unowned_files.empty() && !unowned_sessions) return;
    // The files move as they are (a file's name need not be its session's id), so that the next
    // start reads them as this account's and no other account can take them.
    const auto dir = m_sessions_dir / m_owner;
    std::size_t moved = 0;
    if (!m_unowned_files.empty()) {
        if (auto made = ensure_dir(dir, kPrivateDirMode); made.is_error())
            warn_store_failure("Failed to create the chat sessions folder", dir, made.error());
    }
    for (const auto& file : m_unowned_files) {
        const auto target = dir / file.filename();
        std::error_code ec;
        if (std::filesystem::exists(target, ec)) {
            warn_store_failure("Chat session file kept where it is", file, "its name is taken in " + m_owner);
            continue;
        }
        std::filesystem::rename(file, target, ec);
        if (ec)
            warn_store_failure("Failed to move the chat session file", file, ec.message());
        else
            ++moved;
    }
    m_unowned_files.clear();
    std::vector<std::string> ids;
    for (const auto& [owned, session] : m_sessions)
        if (owned.first.empty()) ids.push_back(owned.second);
    for (const auto& id : ids) {
        auto node = m_sessions.extract(Key{"", id});
        // A session of the same id that the account already has stays as it is.
        if (m_sessions.count(key(id)) == 0) m_sessions.insert_or_assign(key(id), std::move(node.mapped()));
    }
    if (moved > 0 || !ids.empty())
        logger()->info("{} chat sessions stored before accounts had their own folder now belong to {}",
                       ids.size(), m_owner);
}

std::filesystem::path ChatSessionManager::file_of(const std::string& owner, const std::string& id) const {
    const auto dir = owner.empty() ? m_sessions_dir : m_sessions_dir / owner;
    return dir / (id + std::string(kSessionFileExtension));
}

ChatSession ChatSessionManager::create_session() {
    return create_session_with_id(uuid_v4());
}

ChatSession ChatSessionManager::create_session_with_id(std::string id) {
    const std::string now = rfc3339_now();
    ChatSession session{id, std::string(kNewSessionTitle), now, now, {}};
    m_sessions.insert_or_assign(key(id), session);
    persist(session);
    return session;
}

std::optional<ChatSession> ChatSessionManager::get_session(const std::string& id) const {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return std::nullopt;
    return it->second;
}

std::vector<ai::StoredMessage> ChatSessionManager::recent_messages(const std::string& id,
                                                                   std::size_t count) const {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return {};
    const auto& messages = it->second.messages;
    const std::size_t first = messages.size() > count ? messages.size() - count : 0;
    return {messages.begin() + static_cast<std::ptrdiff_t>(first), messages.end()};
}

std::vector<ChatSessionListItem> ChatSessionManager::list_sessions() const {
    std::vector<ChatSessionListItem> items;
    items.reserve(m_sessions.size());
    for (const auto& [owned, session] : m_sessions)
        if (owned.first == m_owner)
            items.push_back(
                {session.id, session.title, session.created_at, session.updated_at, session.messages.size()});
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    return items;
}

bool ChatSessionManager::add_message(const std::string& id, ai::StoredMessage message) {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return false;
    bound_values(message);
    it->second.messages.push_back(std::move(message));
    it->second.updated_at = rfc3339_now();
    persist(it->second);
    return true;
}

bool ChatSessionManager::rename_session(const std::string& id, std::string title) {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return false;
    it->second.title = std::move(title);
    it->second.updated_at = rfc3339_now();
    persist(it->second);
    return true;
}

bool ChatSessionManager::delete_session(const std::string& id) {
    if (is_usable_session_id(id)) {
        std::error_code ignored;
        std::filesystem::remove(file_of(m_owner, id), ignored);
    }
    return m_sessions.erase(key(id)) != 0;
}

void ChatSessionManager::apply_title_rule(const std::string& id) {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return;
    const ChatSession& session = it->second;
    if (session.title != kNewSessionTitle || session.messages.size() < 2) return;
    auto user = std::find_if(session.messages.begin(), session.messages.end(),
                             [](const auto& message) { return message.role == "user"; });
    if (user == session.messages.end()) return;
    std::string_view content = user->content;
    std::string title = content.size() <= kTitleBytes
                            ? std::string(content)
                            : std::string(cut_on_boundary(content, kTitleBytes)) + "...";
    rename_session(id, std::move(title));
}

void ChatSessionManager::bound_values(ai::StoredMessage& message) const {
    auto bound = [&](json::Value& value) {
        if (json::deeper_than(value, m_limits.max_value_depth)) {
            value =
                "(left out: nested more than " + std::to_string(m_limits.max_value_depth) + " levels deep)";
            return;
        }
        const std::size_t bytes = json_text(value).size();
        if (bytes > m_limits.max_value_bytes)
            value = "(left out: " + std::to_string(bytes) + " bytes, more than the " +
                    std::to_string(m_limits.max_value_bytes) + " a stored value keeps)";
    };
    if (message.tool_calls)
        for (auto& call : *message.tool_calls) bound(call.arguments);
    if (message.tool_results)
        for (auto& result : *message.tool_results) bound(result.data);
}

void ChatSessionManager::persist(const ChatSession& session) {
    if (check_session_id(session.id).is_error()) return;
    // Owner-only and through a temporary file: a crash mid-write keeps the previous session.
    const auto path = file_of(m_owner, session.id);
    if (!m_owner.empty()) {
        if (auto made = ensure_dir(path.parent_path(), kPrivateDirMode); made.is_error())
            warn_store_failure("Failed to create the chat sessions folder", path.parent_path(), made.error());
    }
    if (m_unread_files.count(path) != 0) {
        // A file too large to read at start is never overwritten: it moves aside, kept whole.
        auto aside = path;
        aside += ".unread-" + compact_utc_stamp(std::chrono::system_clock::now());
        std::error_code ec;
        std::filesystem::rename(path, aside, ec);
        if (ec) {
            warn_store_failure("Failed to move aside the unread chat session", path, ec.message());
            return;
        }
        logger()->warn("Chat session file {} was too large to read; kept as {}", quote_path(path),
                       quote_path(aside));
        m_unread_files.erase(path);
    }
    if (auto written =
            write_file_atomic(path, session_file_text(session), kPrivateFileMode, "tmp", kTempStem);
        written.is_error())
        warn_store_failure("Failed to save chat session to", path, written.error());
}

}  // namespace dravik::ai
