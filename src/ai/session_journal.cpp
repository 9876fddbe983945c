#include "ai/session_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "util/clock.h"
#include "util/files.h"
#include "util/log.h"

namespace dravik::ai {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::commands::chat"};
// A journal is folded once it holds as many bytes as its file, so every byte is rewritten a
// bounded number of times however long the conversation grows; short sessions fold at this size.
constexpr std::uint64_t kFoldMinBytes = 64 * 1024;
// Journal line, message, tool call list, tool call: the levels above a stored value.
constexpr std::size_t kLineLevels = 4;
// The temporary file of a fold is named after this, as the store's other writes are.
constexpr std::string_view kTempStem = "session";

struct JournalEntry {
    std::uint64_t index = 0;
    std::string updated_at;
    std::optional<StoredMessage> message;
    std::optional<std::string> title;

    static constexpr std::string_view record_name = "JournalEntry";
    static constexpr auto fields() {
        using J = JournalEntry;
        return std::tuple{json::field("index", &J::index), json::field("updatedAt", &J::updated_at),
                          json::field("message", &J::message), json::field("title", &J::title)};
    }
};

struct JournalHeader {
    std::string session;

    static constexpr std::string_view record_name = "JournalHeader";
    static constexpr auto fields() { return std::tuple{json::field("session", &JournalHeader::session)}; }
};

std::string entry_line(const JournalEntry& entry) {
    return json::to_text(entry) + "\n";
}

// Applies one entry; the error says why it does not follow on from the session.
Status<std::string> apply(ChatSession& session, JournalEntry entry) {
    const std::size_t held = session.messages.size();
    if (entry.index > held)
        return fail("it follows message " + std::to_string(entry.index) + " of a session holding " +
                    std::to_string(held));
    if (entry.message) {
        if (entry.index == held)
            session.messages.push_back(std::move(*entry.message));
        else if (session.messages[entry.index].id != entry.message->id)
            return fail("message " + std::to_string(entry.index) + " of the session is another one");
    }
    if (entry.title) session.title = std::move(*entry.title);
    session.updated_at = std::move(entry.updated_at);
    return ok();
}

std::string errno_text(int code) {
    return std::strerror(code);
}

// Writes all of `text` at the end of the open file; on failure the file is cut back to `size`, so
// that the next line does not continue a broken one.
Status<std::string> append_all(int fd, std::string_view text, off_t size) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            if (::ftruncate(fd, size) != 0) {
                // The broken tail stays; the next start drops it as torn.
            }
            return fail(errno_text(code));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd) != 0) return fail(errno_text(errno));
    return ok();
}

void sync_folder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void set_aside_foreign_journal(const std::filesystem::path& journal, const std::string& why) {
    auto aside = journal;
    aside += ".foreign-" + compact_utc_stamp(std::chrono::system_clock::now());
    std::error_code ec;
    std::filesystem::rename(journal, aside, ec);
    if (ec)
        logger()->warn("Chat session journal {} is not its session's ({}) and could not be set aside: {}",
                       quote_path(journal), why, ec.message());
    else
        logger()->warn("Chat session journal {} is not its session's ({}); kept unread as {}",
                       quote_path(journal), why, quote_path(aside));
}

std::filesystem::path journal_of(const std::filesystem::path& session_file) {
    auto journal = session_file;
    journal.replace_extension(kJournalExtension);
    return journal;
}

std::string journal_message_line(std::size_t index, const StoredMessage& message,
                                 std::string_view updated_at) {
    return entry_line(JournalEntry{index, std::string(updated_at), message, std::nullopt});
}

std::string journal_title_line(std::size_t index, std::string_view title, std::string_view updated_at) {
    return entry_line(JournalEntry{index, std::string(updated_at), std::nullopt, std::string(title)});
}

std::string journal_header_line(std::string_view session_id) {
    return json::to_text(JournalHeader{std::string(session_id)}) + "\n";
}

JournalReplay replay_journal(ChatSession& session, std::string_view journal, const StoreLimits& limits,
                             std::string_view file_stem) {
    JournalReplay replay;
    std::size_t start = 0;
    // The header, when there is one: a line that reads as a header and not as a change.
    const std::size_t first_end = journal.find('\n');
    std::optional<std::string> named;
    if (first_end != std::string_view::npos) {
        const std::string_view first = journal.substr(0, first_end);
        if (!json::text_deeper_than(first, 2)) {
            if (auto value = json::parse_text(first);
                value.is_ok() && value.value().is_object() && !value.value().contains("index")) {
                if (auto header = json::read<JournalHeader>(value.value()); header.is_ok()) {
                    named = header.value().session;
                    start = first_end + 1;
                }
            }
        }
    }
    if (named && *named != session.id) {
        replay.foreign = "it names the session " + quote_text(*named) + ", not " + quote_text(session.id);
        return replay;
    }
    if (!named && !journal.empty() && file_stem != session.id) {
        replay.foreign =
            "it names no session and its file is not named after the session " + quote_text(session.id);
        return replay;
    }
    while (start < journal.size()) {
        const std::size_t end = journal.find('\n', start);
        if (end == std::string_view::npos) {
            replay.torn_tail = true;
            break;
        }
        const std::string_view line = journal.substr(start, end - start);
        start = end + 1;
        auto entry = [&]() -> Result<JournalEntry, std::string> {
            if (json::text_deeper_than(line, limits.max_value_depth + kLineLevels))
                return fail(std::string("nested too deep"));
            const auto value = DRAVIK_TRY(json::parse_text(line));
            return json::read<JournalEntry>(value);
        }();
        if (entry.is_error()) {
            replay.stopped =
                "line " + std::to_string(replay.applied + 1) + " does not read: " + entry.error();
            break;
        }
        if (auto applied = apply(session, entry.release_value()); applied.is_error()) {
            replay.stopped = "line " + std::to_string(replay.applied + 1) + " " + applied.error();
            break;
        }
        ++replay.applied;
    }
    return replay;
}

SessionWriter::SessionWriter(StoreLimits limits) : m_limits(limits), m_thread([this] { run(); }) {}

SessionWriter::~SessionWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_paused = false;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::uint64_t SessionWriter::enqueue(Job job) {
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(m_mutex);
        sequence = ++m_queued;
        m_queue.emplace_back(sequence, std::move(job));
    }
    m_changed.notify_all();
    return sequence;
}

void SessionWriter::wait(std::uint64_t sequence) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done >= sequence; });
}

void SessionWriter::wait_idle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_queue.empty() && m_follow_ups.empty() && !m_running; });
}

void SessionWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] {
            return !m_follow_ups.empty() || (!m_queue.empty() && !m_paused) ||
                   (m_stopping && m_queue.empty());
        });
        m_running = true;
        if (!m_follow_ups.empty()) {
            auto job = std::move(m_follow_ups.front());
            m_follow_ups.pop_front();
            lock.unlock();
            job(*this);
            lock.lock();
        } else if (!m_queue.empty()) {
            auto [sequence, job] = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            job(*this);
            lock.lock();
            m_done = sequence;
        }
        m_running = false;
        m_changed.notify_all();
        if (m_stopping && m_queue.empty() && m_follow_ups.empty()) return;
    }
}

bool SessionWriter::take_needs_whole(const std::filesystem::path& file) {
    std::lock_guard lock(m_mutex);
    return m_needs_whole.erase(file) != 0;
}

std::set<std::filesystem::path> SessionWriter::take_all_needs_whole() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_needs_whole, {});
}

void SessionWriter::mark_needs_whole(const std::filesystem::path& file) {
    std::lock_guard lock(m_mutex);
    m_needs_whole.insert(file);
}

void SessionWriter::keep_unread(const std::filesystem::path& file) {
    m_unread.insert(file);
}

bool SessionWriter::move_aside_if_unread(const std::filesystem::path& file) {
    if (m_unread.count(file) == 0) return true;
    // A file too large to read at start is never overwritten: it moves aside, kept whole, with
    // its journal.
    auto aside = file;
    aside += ".unread-" + compact_utc_stamp(std::chrono::system_clock::now());
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        logger()->warn("Failed to move aside the unread chat session {}: {}", quote_path(file), ec.message());
        return false;
    }
    if (!ec) {
        std::filesystem::rename(journal_of(file), journal_of(aside), ec);
        logger()->warn("Chat session file {} was too large to read; kept as {}", quote_path(file),
                       quote_path(aside));
    }
    m_unread.erase(file);
    return true;
}

void SessionWriter::write_whole(const std::filesystem::path& file, const std::string& text) {
    if (auto made = ensure_dir(file.parent_path(), kPrivateDirMode); made.is_error())
        logger()->warn("Failed to create the chat sessions folder {}: {}", quote_path(file.parent_path()),
                       made.error());
    if (!move_aside_if_unread(file)) {
        mark_needs_whole(file);
        return;
    }
    if (auto written = write_file_atomic(file, text, kPrivateFileMode, "tmp", kTempStem);
        written.is_error()) {
        logger()->warn("Failed to save chat session to {}: {}", quote_path(file), written.error());
        mark_needs_whole(file);
        return;
    }
    // The file holds everything now; a journal left by a crash here replays to the same session.
    std::error_code ignored;
    std::filesystem::remove(journal_of(file), ignored);
    m_sizes[file] = Sizes{text.size(), 0, false};
}

void SessionWriter::append(const std::filesystem::path& file, const std::string& line) {
    {
        // A change before this one is missing from the journal: this one cannot follow it there.
        // The store writes the session whole with its next change, or as it closes.
        std::lock_guard lock(m_mutex);
        if (m_needs_whole.count(file) != 0) {
            logger()->warn(
                "Chat session change for {} not journaled after an earlier failed write; the "
                "session is written whole with its next change or at quit",
                quote_path(file));
            return;
        }
    }
    if (m_unread.count(file) != 0) {
        // The file on disk is another one, never read: this session is written whole, beside it.
        mark_needs_whole(file);
        return;
    }
    auto sizes = m_sizes.find(file);
    if (sizes == m_sizes.end()) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (ec) {
            // Without its file a journal would be read by no one: the session is written whole next.
            logger()->warn("Failed to save chat session to {}: {}", quote_path(file), ec.message());
            mark_needs_whole(file);
            return;
        }
        sizes = m_sizes.emplace(file, Sizes{size, 0, false}).first;
    }
    const auto journal = journal_of(file);
    // Never through a link, never a pipe or a device.
    const int fd =
        ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               kPrivateFileMode);
    struct stat info {};
    Status<std::string> appended = ok();
    if (fd < 0)
        appended = fail(errno_text(errno));
    else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        appended = fail(std::string("not a regular file"));
    else
        // A journal begins with the name of its session (the file is named after it).
        appended = append_all(fd, info.st_size == 0 ? journal_header_line(file.stem().string()) + line : line,
                              info.st_size);
    if (fd >= 0) ::close(fd);
    if (appended.is_error()) {
        logger()->warn("Failed to save chat session to {}: {}", quote_path(journal), appended.error());
        mark_needs_whole(file);
        return;
    }
    // A journal made now must still be there after a crash.
    if (info.st_size == 0) sync_folder(journal.parent_path());
    sizes->second.journal = static_cast<std::uint64_t>(info.st_size) + line.size();
    // Folded as work of its own, so that whoever waits for this line does not wait for the fold,
    // yet before any job queued after this one.
    if (!sizes->second.fold_queued && sizes->second.journal >= std::max(kFoldMinBytes, sizes->second.file)) {
        sizes->second.fold_queued = true;
        std::lock_guard lock(m_mutex);
        m_follow_ups.push_back([file](SessionWriter& writer) { writer.fold(file); });
    }
}

void SessionWriter::fold(const std::filesystem::path& file) {
    if (auto sizes = m_sizes.find(file); sizes != m_sizes.end()) sizes->second.fold_queued = false;
    const auto journal = journal_of(file);
    auto base = read_file(file);
    auto lines = read_file(journal);
    if (base.is_error() || lines.is_error()) return;
    auto session = parse_session_file(base.value(), m_limits);
    if (session.is_error()) {
        logger()->warn("Chat session file {} no longer reads ({}); it is written whole next",
                       quote_path(file), session.error());
        mark_needs_whole(file);
        return;
    }
    const auto replay = replay_journal(session.value(), lines.value(), m_limits, file.stem().string());
    if (replay.foreign) {
        set_aside_foreign_journal(journal, *replay.foreign);
        mark_needs_whole(file);
        return;
    }
    if (replay.stopped || replay.torn_tail) {
        mark_needs_whole(file);
        return;
    }
    write_whole(file, session_file_text(session.value()));
}

void SessionWriter::remove(const std::filesystem::path& file) {
    // The file first: a crash in between leaves a journal that no session reads, removed at the
    // next start, never a session that comes back without its newest messages.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::filesystem::remove(journal_of(file), ignored);
    m_sizes.erase(file);
    std::lock_guard lock(m_mutex);
    m_needs_whole.erase(file);
}

Status<std::string> SessionWriter::remove_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    const std::string prefix = dir.string() + "/";
    std::erase_if(m_sizes, [&](const auto& entry) { return entry.first.string().rfind(prefix, 0) == 0; });
    std::erase_if(m_unread, [&](const auto& file) { return file.string().rfind(prefix, 0) == 0; });
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_needs_whole, [&](const auto& file) { return file.string().rfind(prefix, 0) == 0; });
    }
    if (ec) return fail(ec.message());
    return ok();
}

void SessionWriter::move_into(const std::filesystem::path& dir,
                              const std::vector<std::filesystem::path>& files, const std::string& owner) {
    if (auto made = ensure_dir(dir, kPrivateDirMode); made.is_error())
        logger()->warn("Failed to create the chat sessions folder {}: {}", quote_path(dir), made.error());
    for (const auto& file : files) {
        const auto target = dir / file.filename();
        std::error_code ec;
        if (std::filesystem::exists(target, ec)) {
            logger()->warn("Chat session file kept where it is {}: its name is taken in {}", quote_path(file),
                           owner);
            continue;
        }
        std::filesystem::rename(file, target, ec);
        if (ec) {
            logger()->warn("Failed to move the chat session file {}: {}", quote_path(file), ec.message());
            // The session now lives under the account: its next change writes it whole there.
            mark_needs_whole(target);
            continue;
        }
        if (auto sizes = m_sizes.extract(file)) {
            sizes.key() = target;
            m_sizes.insert(std::move(sizes));
        }
        if (m_unread.erase(file) != 0) m_unread.insert(target);
        std::error_code journal_ec;
        if (std::filesystem::exists(journal_of(file), journal_ec))
            std::filesystem::rename(journal_of(file), journal_of(target), journal_ec);
    }
}

void WriteTicket::wait() const {
    if (writer) writer->wait(sequence);
}

}  // namespace dravik::ai
