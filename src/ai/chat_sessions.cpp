/*
 * Keeps the chat sessions of all owners in memory, keyed by owner folder and session id, and
 * mirrors their changes to disk through the job queue of a SessionWriter. At creation the session
 * files are read, journals are replayed over them and the result is written back whole. After that
 * a change is made in memory first, then saved either as one journal line or, when the file cannot
 * serve as the base for such lines, as a whole file. Which of the two applies is tracked per path
 * in sets that must follow a file when it is moved, deleted or rewritten. Selecting an owner
 * decides which sessions the calls taking an id see, and closing folds the remaining journals into
 * whole files.
 */
#include "ai/chat_sessions.h"

#include <unistd.h>

#include <algorithm>

#include "ai/session_journal.h"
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

// Recursive. The caller has already written the indent of the value's first line, so only the
// members and the closing bracket are indented here: at level 0 members get two spaces and the
// bracket none, at level 1 four and two.
void write_pretty(std::string& out, const json::Ordered& value, std::size_t level) {
    // The level test also bounds the recursion of this function, whatever the depth of the value.
    // Scalars and empty containers take the same way out, so an empty list stays on one line.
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
            // The key is written as a JSON string value, so quotes and control characters in it
            // are escaped like those in any other text.
            out += json_text(json::Ordered(it.key()));
            out += ": ";
        }
        write_pretty(out, it.value(), level + 1);
    }
    out += '\n';
    out.append(2 * level, ' ');
    out += object ? '}' : ']';
}

// The store reports success whatever the disk says; a failed write is only logged.
void warn_store_failure(std::string_view what, const std::filesystem::path& path, const std::string& cause) {
    logger()->warn("{} {}: {}", what, quote_path(path), cause);
}

}  // namespace

Result<ChatSession, std::string> parse_session_file(std::string_view text, const StoreLimits& limits) {
    // Both checks run on the raw text, before a tree is built from it. With a value depth limit of
    // 100, text nested more than 105 levels is refused; bound_values keeps stored values within
    // the same limit, so what is saved can be read back.
    if (!is_valid_utf8(text)) return fail(std::string("stream did not contain valid UTF-8"));
    // The session's own records add a few levels above its stored values.
    if (json::text_deeper_than(text, limits.max_value_depth + kRecordLevels))
        return fail("nested more than " + std::to_string(limits.max_value_depth + kRecordLevels) +
                    " levels deep");
    const auto value = DRAVIK_TRY(json::parse_text(text));
    return json::read<ChatSession>(value);
}

// Each message becomes an immutable object of its own behind a shared pointer. Copying a
// SharedSession then copies pointers and the few header strings, not the message texts.
SharedSession SharedSession::from(ChatSession session) {
    SharedSession shared{std::move(session.id),
                         std::move(session.title),
                         std::move(session.created_at),
                         std::move(session.updated_at),
                         {}};
    shared.messages.reserve(session.messages.size());
    for (auto& message : session.messages)
        shared.messages.push_back(std::make_shared<const StoredMessage>(std::move(message)));
    return shared;
}

// A deep copy: the result shares nothing with the store and may be changed freely.
ChatSession SharedSession::to_session() const {
    ChatSession session{id, title, created_at, updated_at, {}};
    session.messages.reserve(messages.size());
    for (const auto& message : messages) session.messages.push_back(*message);
    return session;
}

std::string session_file_text(const ChatSession& session) {
    std::string out;
    write_pretty(out, json::to_value(session), 0);
    return out;
}

bool is_usable_session_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    // The explicit length of 3 keeps the NUL in the set; built from the bare literal, the view
    // would end before it.
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string ChatSessionManager::owner_folder(const std::optional<std::string>& account_id) {
    if (!account_id) return std::string(kMasterFolder);
    const std::string& id = *account_id;
    // An id serves as its own folder name only if it cannot clash: "master" would mix with the
    // sessions made without an account, and create_in passes over names that begin with a dot, so
    // such a folder would not be loaded at the next start.
    if (is_usable_session_id(id) && id.size() <= kMaxOwnerFolderBytes && id != kMasterFolder &&
        id.front() != '.')
        return id;
    static constexpr char kHex[] = "0123456789abcdef";
    // The digest depends on the id alone, so the same account finds its folder again at every
    // start. The 32 bytes give 64 hex digits, 72 characters with the prefix.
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
    // The file system's limit covers the whole file name, so the extension is taken off first. The
    // limit must not be smaller than the extension, as the subtraction is unsigned.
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
    // The order matters: the writer must exist before load_folder queues jobs for it, and the
    // folder must exist before its name limit can be asked for.
    ChatSessionManager manager;
    manager.m_sessions_dir = std::move(sessions_dir);
    manager.m_limits = limits;
    manager.m_writer = std::make_shared<SessionWriter>(limits);
    if (auto made = ensure_dir(manager.m_sessions_dir, kPrivateDirMode); made.is_error())
        warn_store_failure("Failed to create the chat sessions folder", manager.m_sessions_dir, made.error());
    // pathconf returns -1 on an error or when there is no fixed limit; the member then keeps the
    // value it had.
    if (const long limit = ::pathconf(manager.m_sessions_dir.c_str(), _PC_NAME_MAX); limit > 0)
        manager.m_max_name_bytes = static_cast<std::size_t>(limit);
    // Files directly in the sessions folder have no owner yet and are loaded under the empty one,
    // until claim_unowned gives them to an account.
    manager.load_folder(manager.m_sessions_dir, "");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(manager.m_sessions_dir, ec)) {
        std::error_code type_ec;
        // is_directory follows symbolic links, so links are ruled out separately; otherwise a
        // folder elsewhere would be loaded as an owner's.
        if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
        const std::string name = entry.path().filename().string();
        if (is_usable_session_id(name) && name.front() != '.') manager.load_folder(entry.path(), name);
    }
    // The journals replayed at load are folded in before anything else is written.
    manager.flush();
    return manager;
}

void ChatSessionManager::load_folder(const std::filesystem::path& dir, const std::string& owner) {
    std::error_code ec;
    std::vector<std::filesystem::path> journals;
    // With the error code given, a folder that cannot be opened yields no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() == kJournalExtension) journals.push_back(entry.path());
        if (entry.path().extension() != ".json") continue;
        std::error_code size_ec;
        const auto size = entry.file_size(size_ec);
        // A file of exactly the limit is still read. If the size cannot be determined, reading is
        // attempted all the same.
        if (!size_ec && size > m_limits.max_file_bytes) {
            logger()->warn(
                "Chat session file {} holds {} bytes, more than the {} read at start; left unread on disk",
                quote_path(entry.path()), size, m_limits.max_file_bytes);
            m_unread_files.insert(entry.path());
            // Queued now, so the writer knows of the file before any later job that writes to its
            // name.
            queue([file = entry.path()](SessionWriter& writer) { writer.keep_unread(file); });
            continue;
        }
        auto text = read_file(entry.path());
        // A file that cannot be read or parsed is skipped without a message and stays on disk, as
        // does its journal, because the pass below removes only journals without a session file.
        if (text.is_error()) continue;
        auto session = parse_session_file(text.value(), m_limits);
        if (session.is_error()) continue;
        // Must come before the session is moved into the map, so that the copy in memory includes
        // the journaled changes.
        replay_and_fold(entry.path(), session.value());
        // Only a file named after its session's id can take journal lines. For one under another
        // name, the first change writes a whole file at the path file_of gives.
        if (entry.path() == file_of(owner, session.value().id)) m_whole_files.insert(entry.path());
        // Copied out first, since the next line moves the session away. If two files of a folder
        // hold the same id, the one read later replaces the other in memory.
        auto id = session.value().id;
        m_sessions.insert_or_assign(Key{owner, std::move(id)}, SharedSession::from(session.release_value()));
        if (owner.empty()) m_unowned_files.push_back(entry.path());
    }
    // A journal whose session file is gone belongs to a session deleted in a run that ended
    // before the journal was removed.
    for (const auto& journal : journals) {
        auto file = journal;
        file.replace_extension(kSessionFileExtension);
        std::error_code exists_ec;
        // An error while checking is not taken as absence: the journal is removed only when the
        // session file is surely gone.
        if (!std::filesystem::exists(file, exists_ec) && !exists_ec) {
            std::error_code ignored;
            std::filesystem::remove(journal, ignored);
        }
    }
}

void ChatSessionManager::replay_and_fold(const std::filesystem::path& file, ChatSession& session) {
    const auto journal = journal_of(file);
    std::error_code ec;
    // No journal is the ordinary case and leaves the session as its file gave it.
    if (!std::filesystem::is_regular_file(journal, ec)) return;
    auto lines = read_file(journal);
    if (lines.is_error()) {
        logger()->warn("Chat session journal {} could not be read: {}", quote_path(journal), lines.error());
        return;
    }
    const auto replay = replay_journal(session, lines.value(), m_limits, file.stem().string());
    if (replay.foreign) {
        // Another session's: kept aside for whoever copied it there, the file left as it is.
        set_aside_foreign_journal(journal, *replay.foreign);
        return;
    }
    // Neither a torn tail nor an early stop discards the replay: the changes applied up to there
    // stay in the session and are written back below.
    if (replay.torn_tail)
        logger()->warn("Chat session journal {} ends in a line cut short; that line is dropped",
                       quote_path(journal));
    if (replay.stopped)
        logger()->warn("Chat session journal {}: {}; the lines from there on are dropped",
                       quote_path(journal), *replay.stopped);
    // Written whole under the name it was read from, the journal removed: the next change starts a
    // fresh journal after the lines kept.
    queue(
        [file, text = session_file_text(session)](SessionWriter& writer) { writer.write_whole(file, text); });
}

void ChatSessionManager::select_owner(std::string owner_folder) {
    // An empty name selects the sessions without an owner and claims nothing. The first non-empty
    // one takes over all unowned sessions, whichever account it is.
    m_owner = std::move(owner_folder);
    if (!m_owner.empty()) claim_unowned();
}

Status<std::string> ChatSessionManager::Removal::wait() const {
    // The writer's thread stores the result, so it may be read only once the job is done; this
    // call blocks until then.
    written.wait();
    return result ? *result : ok();
}

ChatSessionManager::Removal ChatSessionManager::remove_owner(const std::string& owner_folder) {
    // Never the sessions folder itself, nor anything outside it.
    if (owner_folder.empty() || !is_usable_session_id(owner_folder)) return {};
    // Gone from memory at once, while the files go later on the writer's thread. close walks this
    // map, so it cannot write the removed sessions back.
    std::erase_if(m_sessions, [&](const auto& entry) { return entry.first.first == owner_folder; });
    const auto dir = m_sessions_dir / owner_folder;
    auto inside = [&](const auto& file) { return file.parent_path() == dir; };
    std::erase_if(m_unread_files, inside);
    // Without these marks, a session created later in the same folder starts with a whole file
    // instead of lines appended to a file that was removed.
    std::erase_if(m_whole_files, inside);
    std::erase_if(m_journaled, inside);
    // After every change of theirs already queued, and every fold those left behind.
    auto result = std::make_shared<Status<std::string>>(ok());
    // The job and the returned Removal share the result, so it outlives whichever ends first.
    // last_write() is taken after this call and therefore stands for this job.
    queue([dir, result](SessionWriter& writer) { *result = writer.remove_folder(dir); });
    return {last_write(), std::move(result)};
}

void ChatSessionManager::claim_unowned() {
    // Keys sort by owner first, so sessions without one come first.
    const bool unowned_sessions = !m_sessions.empty() && m_sessions.begin()->first.first.empty();
    if (m_unowned_files.empty() && !unowned_sessions) return;
    // The files move as they are (a file's name need not be its session's id), so that the next
    // start reads them as this account's and no other account can take them. The writer moves
    // them after every change of theirs already queued; a move that fails is logged there, and
    // the session's next change writes it whole under the account.
    const auto dir = m_sessions_dir / m_owner;
    // Counted here because the list is moved into the job below.
    const std::size_t moved = m_unowned_files.size();
    for (const auto& file : m_unowned_files) {
        const auto target = dir / file.filename();
        // The marks are keyed by path, so they move along: one for "x.json" becomes one for
        // "x.json" in the owner's folder, and later changes can go on appending there.
        if (m_whole_files.erase(file) != 0) m_whole_files.insert(target);
        if (m_journaled.erase(file) != 0) m_journaled.insert(target);
        if (m_unread_files.erase(file) != 0) m_unread_files.insert(target);
    }
    if (!m_unowned_files.empty())
        queue([dir, files = std::move(m_unowned_files), owner = m_owner](SessionWriter& writer) {
            writer.move_into(dir, files, owner);
        });
    // A moved-from vector is valid but its content is unspecified; clearing makes it surely empty,
    // so the same files are not claimed twice.
    m_unowned_files.clear();
    // The ids are gathered first, because the loop below takes entries out of the map and adds
    // others.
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

// Only joins names and does not check the id; whoever queues work on the path must first make sure
// that the id is usable.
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
    // A session of the same id under this owner is replaced, in memory and on disk. An id that
    // cannot name a file still yields a session, but one that lives in memory only.
    const auto& stored = m_sessions.insert_or_assign(key(id), SharedSession::from(session)).first->second;
    persist(m_owner, stored);
    return session;
}

std::optional<ChatSession> ChatSessionManager::get_session(const std::string& id) const {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return std::nullopt;
    return it->second.to_session();
}

// Shares the messages instead of copying them as get_session does. Messages added later go to the
// store's own list and do not show in the snapshot.
std::optional<SharedSession> ChatSessionManager::snapshot(const std::string& id) const {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return std::nullopt;
    return it->second;
}

std::vector<ChatSessionManager::RecentText> ChatSessionManager::recent_texts(const std::string& id,
                                                                             std::size_t count,
                                                                             std::size_t max_bytes) const {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return {};
    const auto& messages = it->second.messages;
    // The comparison keeps the unsigned subtraction from wrapping when there are fewer messages
    // than asked for. With 10 messages and a count of 4, first is 6 and indexes 6 to 9 are
    // returned, oldest first.
    const std::size_t first = messages.size() > count ? messages.size() - count : 0;
    std::vector<RecentText> texts;
    texts.reserve(messages.size() - first);
    // The last field is the full size of the content, which lets the caller see whether the text
    // was cut.
    for (std::size_t i = first; i < messages.size(); ++i)
        texts.push_back({messages[i]->role, std::string(utf8_prefix(messages[i]->content, max_bytes)),
                         messages[i]->content.size()});
    return texts;
}

std::vector<ChatSessionListItem> ChatSessionManager::list_sessions() const {
    std::vector<ChatSessionListItem> items;
    items.reserve(m_sessions.size());
    for (const auto& [owned, session] : m_sessions)
        if (owned.first == m_owner)
            items.push_back(
                {session.id, session.title, session.created_at, session.updated_at, session.messages.size()});
    // Newest first. The times are compared as text, which matches their order in time only while
    // they share one format and offset; equal times keep the map's order, by id.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    return items;
}

bool ChatSessionManager::add_message(const std::string& id, ai::StoredMessage message) {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return false;
    // Done before the message is stored, because it is immutable afterwards and the journal line
    // is built from the stored copy.
    bound_values(message);
    SharedSession& session = it->second;
    session.messages.push_back(std::make_shared<const StoredMessage>(std::move(message)));
    session.updated_at = rfc3339_now();
    // The line carries the message's index and the time just set, so a replay can reach the same
    // state as memory.
    persist_change(session, journal_message_line(session.messages.size() - 1, *session.messages.back(),
                                                 session.updated_at));
    return true;
}

bool ChatSessionManager::rename_session(const std::string& id, std::string title) {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return false;
    SharedSession& session = it->second;
    session.title = std::move(title);
    session.updated_at = rfc3339_now();
    persist_change(session, journal_title_line(session.messages.size(), session.title, session.updated_at));
    return true;
}

bool ChatSessionManager::delete_session(const std::string& id) {
    if (is_usable_session_id(id)) {
        // Forgotten so that a new session under the same id begins with a whole file. The removal
        // is queued even if no such session is in memory; only the return value tells whether
        // there was one.
        m_whole_files.erase(file_of(m_owner, id));
        m_journaled.erase(file_of(m_owner, id));
        queue([file = file_of(m_owner, id)](SessionWriter& writer) { writer.remove(file); });
    }
    return m_sessions.erase(key(id)) != 0;
}

void ChatSessionManager::apply_title_rule(const std::string& id) {
    auto it = m_sessions.find(key(id));
    if (it == m_sessions.end()) return;
    const SharedSession& session = it->second;
    // Applies only while the title is still the default one, so a title set by rename_session is
    // kept, and not before the session has two messages.
    if (session.title != kNewSessionTitle || session.messages.size() < 2) return;
    auto user = std::find_if(session.messages.begin(), session.messages.end(),
                             [](const auto& message) { return message->role == "user"; });
    if (user == session.messages.end()) return;
    std::string_view content = (*user)->content;
    // Up to 30 bytes the text is taken whole; 45 ASCII characters become the first 30 plus three
    // dots, 33 bytes. The limit counts bytes, so text in other scripts gets fewer characters.
    std::string title = content.size() <= kTitleBytes
                            ? std::string(content)
                            : std::string(utf8_prefix(content, kTitleBytes)) + "...";
    rename_session(id, std::move(title));
}

void ChatSessionManager::bound_values(ai::StoredMessage& message) const {
    auto bound = [&](json::Value& value) {
        // Depth is tested before size, because measuring the size means serializing the value,
        // nested levels included.
        if (json::deeper_than(value, m_limits.max_value_depth)) {
            value =
                "(left out: nested more than " + std::to_string(m_limits.max_value_depth) + " levels deep)";
            return;
        }
        // The size is that of the serialized JSON. With a limit of 1000, a value of 1200 bytes is
        // replaced by a string naming both numbers, and the rest of the message stays.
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

// Jobs run later on the writer's thread, so they must own what they capture rather than refer to
// the manager's state.
void ChatSessionManager::queue(std::function<void(SessionWriter&)> job) {
    m_last_write = m_writer->enqueue(std::move(job));
}

void ChatSessionManager::when_written(std::function<void()> done) {
    // The callback runs on the writer's thread once the jobs queued before it are through; while
    // it runs, later writes wait.
    queue([done = std::move(done)](SessionWriter&) { done(); });
}

void ChatSessionManager::flush() const {
    if (m_writer) m_writer->wait_idle();
}

ChatSessionManager::~ChatSessionManager() {
    close();
}

void ChatSessionManager::close() {
    // A manager without a writer has nothing queued and nothing to fold.
    if (!m_writer) return;
    // What failed is known only once everything queued has run.
    m_writer->wait_idle();
    auto whole = m_writer->take_all_needs_whole();
    // Joins files whose writes failed with those that have journal lines. merge leaves behind
    // entries already present in the target, hence the clear at the end.
    whole.merge(m_journaled);
    if (!whole.empty()) {
        // Covers the sessions of every owner, not just the selected one. persist changes the path
        // sets but not this map, so the loop stays valid.
        for (const auto& [owned, session] : m_sessions)
            if (is_usable_session_id(session.id) && whole.count(file_of(owned.first, session.id)) != 0)
                persist(owned.first, session);
        // A second wait, for the whole files queued just now.
        m_writer->wait_idle();
    }
    m_journaled.clear();
}

void ChatSessionManager::persist(const std::string& owner, const SharedSession& session) {
    if (check_session_id(session.id).is_error()) return;
    // Owner-only and through a temporary file: a crash mid-write keeps the previous session.
    const auto path = file_of(owner, session.id);
    // The writer moves an unread file aside before it writes over its name.
    m_unread_files.erase(path);
    // Marked when queued, not when written. Should the write fail, persist_change learns it from
    // the writer and writes the whole file again.
    m_whole_files.insert(path);
    m_journaled.erase(path);
    // Written out on the writer's thread: the lock is held only for the copy of the pointers.
    queue([path, snapshot = session](SessionWriter& writer) {
        writer.write_whole(path, session_file_text(snapshot.to_session()));
    });
}

// The session must belong to the selected owner and already contain the change: when the whole
// file is written instead, the line is dropped.
void ChatSessionManager::persist_change(const SharedSession& session, std::string line) {
    if (check_session_id(session.id).is_error()) return;
    const auto path = file_of(m_owner, session.id);
    // A line can only follow a complete file, so a missing base or an earlier failure reported by
    // the writer leads to a whole write.
    if (m_whole_files.count(path) == 0 || m_writer->take_needs_whole(path)) {
        persist(m_owner, session);
        return;
    }
    // Remembered so that close folds the journal into the session file.
    m_journaled.insert(path);
    queue([path, line = std::move(line)](SessionWriter& writer) { writer.append(path, line); });
}

}  // namespace dravik::ai
