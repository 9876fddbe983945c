#pragma once
// A session's journal and the store's one writer. A change appends one line to the journal beside
// the session's file instead of rewriting the file, so what a message costs on disk does not grow
// with the conversation; the journal is folded into the file when it has grown as large as the
// file, when the store closes and at the next start. Every disk change of the store happens on
// the writer's own thread, in the order it was asked for, never under the store's lock, so
// nothing that takes the lock waits for a disk.
//
// A journal's first line names its session ({"session":"<id>"}), so that a journal copied beside
// another session's file is never replayed onto it. Journals of the version before the header
// have none; one of those is replayed only beside the file named after its session's id, the one
// file that version's journals followed.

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
#include <vector>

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
// The first line of a session's journal.
std::string journal_header_line(std::string_view session_id);

struct JournalReplay {
    std::size_t applied = 0;             // lines replayed (or already held by the file)
    bool torn_tail = false;              // a last line without its line feed: a write cut short
    std::optional<std::string> stopped;  // why replay stopped before the end, if it did
    std::optional<std::string> foreign;  // why the journal is another session's: nothing applied
};
// Replays the journal's whole lines onto the session as its file held it. A torn last line is
// dropped; a line that does not read, or does not follow on from the session, ends the replay.
// `file_stem` is the name of the session's file without ".json": a journal without a header is
// replayed only when that name is the session's id.
JournalReplay replay_journal(ChatSession& session, std::string_view journal, const StoreLimits& limits,
                             std::string_view file_stem);

// Renames another session's journal out of the way (kept, never deleted) and logs it.
void set_aside_foreign_journal(const std::filesystem::path& journal, const std::string& why);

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
    // Waits until nothing is queued, the folds the writer queues itself included.
    void wait_idle();

    // The jobs (on the writer's thread).
    void write_whole(const std::filesystem::path& file, const std::string& text);
    void append(const std::filesystem::path& file, const std::string& line);
    void remove(const std::filesystem::path& file);
    // An account's folder with everything in it; the error is the system's text.
    Status<std::string> remove_folder(const std::filesystem::path& dir);
    // Sessions of the sessions folder itself moving into an account's folder, with their journals.
    void move_into(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& files,
                   const std::string& owner);
    // A file too large to read at start: the first write of its session moves it aside first.
    void keep_unread(const std::filesystem::path& file);

    // Whether a write of this session failed since it was last asked: its journal may lack a change
    // that memory holds, so the next change writes the session whole.
    bool take_needs_whole(const std::filesystem::path& file);
    std::set<std::filesystem::path> take_all_needs_whole();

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

    // m_mutex guards the queue, the follow-ups, the sequence numbers, m_needs_whole and m_paused.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<std::uint64_t, Job>> m_queue;
    // Work a job leaves behind (a fold after the line that grew the journal): run next, before
    // any job queued after it, so that a later job (a removal) never runs before it.
    std::deque<Job> m_follow_ups;
    bool m_running = false;
    std::uint64_t m_queued = 0;
    std::uint64_t m_done = 0;
    bool m_stopping = false;
    bool m_paused = false;  // tests hold the writer to show that nothing waits for it
    std::set<std::filesystem::path> m_needs_whole;
    std::thread m_thread;
};

}  // namespace dravik::ai
