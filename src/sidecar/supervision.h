#pragma once
// Internal to the registry: one started process, the threads that watch it, and the one way it
// is stopped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/guarded.h"
#include "sidecar/registry.h"
#include "sys/process.h"

namespace dravik::sidecar {

// Counts the detached threads of the sidecars, so the registry can wait for them when it goes.
class ThreadTracker : public std::enable_shared_from_this<ThreadTracker> {
public:
    // Runs body on a new detached thread; the error is the system's text. The thread keeps the
    // tracker alive, so the registry may go before its last threads do.
    Status<std::string> launch(std::function<void()> body);
    // Whether every launched thread returned within the time.
    bool wait_idle(std::chrono::milliseconds timeout);

private:
    std::mutex m_live_mutex;
    std::condition_variable m_idle;
    std::size_t m_live = 0;
};

// The grace a child gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kStopGrace{500};
// How long a stop waits, after SIGKILL, for the last process of the tree to be gone before it
// says that something is still running.
inline constexpr std::chrono::milliseconds kKillWait{2000};

// One started program and its tree: the program, everything it starts, and what those start,
// whatever group or session they move to; all of it stays under the program's keeper (see
// sys::spawn_kept) until it ends. Lock order: `info` before `process_mutex`; the supervision
// and reader threads only ever take one of them at a time.
struct Supervised {
    runtime::Guarded<SidecarInfo> info;
    // Set under the `info` lock once the end is recorded: later output changes no status.
    std::atomic<bool> exit_recorded{false};

    std::mutex process_mutex;
    std::condition_variable changed;
    // Set once the tree exists: orders to the keeper, and handles on the keeper and the program
    // for when the keeper does not answer.
    std::shared_ptr<sys::Fd> channel;
    std::shared_ptr<sys::Fd> keeper;
    std::shared_ptr<sys::Fd> program;
    std::uint64_t heard = 0;  // orders the keeper has answered
    bool stop_requested = false;
    bool program_ended = false;  // the program itself has ended
    bool ended = false;          // the keeper has gone, or the program was never created
    bool vouched = false;        // ... and nothing of the tree is left: its keeper said so
};

// A stop under way on one tree.
struct TreeStop {
    std::shared_ptr<Supervised> supervised;
    std::shared_ptr<sys::Fd> channel;  // none: no tree (yet), the supervision thread stops it
    bool program_was_running = false;
};

enum class StopOutcome {
    Ended,         // nothing of the tree is left
    LeftRunning,   // the keeper answers, but something of the tree is still running after SIGKILL
    KeeperGone,    // the keeper had ended before its tree: what had left the program is out of reach
    KeeperSilent,  // the keeper did not answer and was killed, the program with it
};

// The first signal of a stop: SIGTERM to every process of the tree. Without a tree yet, the
// supervision thread stops the program itself as soon as it exists, and the stop waits for that.
TreeStop begin_terminate(std::shared_ptr<Supervised> supervised);
// The rest of a stop: until the deadline for the program to end (or, when it had ended before,
// for the rest of its tree), then SIGKILL to what is left. A keeper that does not answer is
// killed, and the program with it.
StopOutcome finish_terminate(const TreeStop& stop, std::chrono::steady_clock::time_point deadline);
// The same for many sidecars at once, sharing one grace.
std::vector<StopOutcome> terminate_all(const std::vector<std::shared_ptr<Supervised>>& supervised);

// Body of the supervision thread: creates the program under its keeper, starts its two
// readers, records the program's end, and returns once nothing of its tree is left.
void spawn_and_monitor(SidecarConfig config, std::shared_ptr<Supervised> supervised,
                       std::shared_ptr<ThreadTracker> threads);

}  // namespace dravik::sidecar
