#pragma once
// A session's journal and the store's one writer. A change appends one line to the journal beside
// the session's file instead of rewriting the file, so what a message costs on disk does not grow
// with the conversation; the journal is folded into the file when it has grown as large as the
// file, and at the next start. Every write happens on the writer's own thread, never under the
// store's lock, so nothing that takes the lock waits for a disk.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "ai/chat_sessions.h"

namespace dravik::ai {

// No longer than the session file's ".json": every id that can name a session file can name its
// journal.
inline constexpr std::string_view kJournalExtension = ".jnl";
static_assert(kJournalExtension.size() <= kSessionFileExtension.size());

// "<id>.json" -> "<id>.jnl".
std::filesystem::path journal_of(const std::filesystem::path& session_file);

// One change as its journal line (compact JSON and a line feed). `index` is the number of messages
// before the change: replaying a line that the file already holds (a fold that ended before its
// journal was removed) changes nothing.
std::string journal_message_line(std::size_t index, const StoredMessage& message,
                                 std::string_view updated_at);
std::string journal_title_line(std::size_t index, std::string_view title, std::string_view updated_at);

struct JournalReplay {
    std::size_t applied = 0;             // lines replayed (or already held by the file)
    bool torn_tail = false;              // a last line without its line feed: a write cut short
    std::optional<std::string> stopped;  // why replay stopped before the end, if it did
};
// Replays the journal's whole lines onto the session as its file held it. A torn last line is
// dropped; a line that does not read, or does not follow on from the session, ends the replay.
JournalReplay replay_journal(ChatSession& session, std::string_view journal, const StoreLimits& limits);

// Runs the store's disk work in order on a thread of its own. Whoever must know that a change is
// on disk (an exchange before it goes on) waits for its sequence number outside the store's lock;
// the pages' commands do not wait.
class SessionWriter {
public:
    using Job = std::function<void(SessionWriter&)>;

    explicit SessionWriter(StoreLimits limits);
    // Finishes what is queued first.
    ~SessionWriter();
    SessionWriter(const SessionWriter&) = delete;
    SessionWriter& operator=(const SessionWriter&) = delete;

    std::uint64_t enqueue(Job job);
    void wait(std::uint64_t sequence);

    // The jobs (on the writer's thread).
    void write_whole(const std::filesystem::path& file, const std::string& text);
    void append(const std::filesystem::path& file, const std::string& line);
    void remove(const std::filesystem::path& file);
    // A file too large to read at start: the first write of its session moves it aside first.
    void keep_unread(const std::filesystem::path& file);

    // Whether a write of this session failed since it was last asked: its journal may lack a change
    // that memory holds, so the next change writes the session whole.
    bool take_needs_whole(const std::filesystem::path& file);

private:
    friend struct SessionWriterTestPeer;
    void run();
    // Rewrites the file with its journal folded in, from what is on disk.
    void fold(const std::filesystem::path& file);
    void mark_needs_whole(const std::filesystem::path& file);
    // False when an unread file is in the way and could not be moved.
    bool move_aside_if_unread(const std::filesystem::path& file);

    StoreLimits m_limits;
    // The writer's thread alone: journal and file sizes of the sessions written this run, and the
    // files too large to read at start.
    struct Sizes {
        std::uint64_t file = 0;
        std::uint64_t journal = 0;
        bool fold_queued = false;
    };
    std::map<std::filesystem::path, Sizes> m_sizes;
    std::set<std::filesystem::path> m_unread;

    // m_mutex guards the queue, the sequence numbers, m_needs_whole and m_paused.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<std::uint64_t, Job>> m_queue;
    std::uint64_t m_queued = 0;
    std::uint64_t m_done = 0;
    bool m_stopping = false;
    bool m_paused = false;  // tests hold the writer to show that nothing waits for it
    std::set<std::filesystem::path> m_needs_whole;
    std::thread m_thread;
};

}  // namespace dravik::ai
