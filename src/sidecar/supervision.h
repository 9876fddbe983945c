#pragma once
// Internal to the registry: one started process, the threads that watch it, and the one way it
// is stopped.

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// A live sidecar handed to a stop: its child's handle and the process group it leads. While a
// claim is held nothing of the group is reaped, so the group's id cannot pass to another process.
struct StopClaim {
    std::shared_ptr<sys::Fd> pidfd;
    int pgid = 0;
    // The child itself has ended and been reaped; what it left running in its group has not.
    bool child_reaped = false;
};

// One started process and its group. Lock order: `info` before `m_process_mutex`; the
// supervision and reader threads only ever take one of them at a time.
struct Supervised {
    runtime::Guarded<SidecarInfo> info;
    // Set under the `info` lock once the end is recorded: later output changes no status.
    std::atomic<bool> m_exit_recorded{false};

    // Marks the sidecar for stopping and hands back a claim while anything of its group is ours
    // to signal; without a child yet, the supervision thread stops the child itself as soon as it
    // exists. Every claim is given back with release_claim().
    std::optional<StopClaim> claim_for_stop();
    void release_claim();

    std::mutex m_process_mutex;
    std::condition_variable m_claims_released;
    std::shared_ptr<sys::Fd> m_pidfd;  // set once the child exists
    int m_pgid = 0;
    int m_claims = 0;
    bool m_stop_requested = false;
    bool m_child_reaped = false;
    bool m_ended = false;  // nothing of ours is left in the group, or the child was never created
};

// The first signal of a stop: SIGTERM to the child's group.
void begin_terminate(const StopClaim& claim);
// The rest of a stop begun with begin_terminate: until the deadline for the child to end (or,
// when it had ended before, for the rest of its group), then SIGKILL to the group, which also
// ends whatever the child left behind in it.
void finish_terminate(const StopClaim& claim, std::chrono::steady_clock::time_point deadline);
// Both, with the grace from now.
void terminate(const StopClaim& claim);
// The same for many sidecars at once, sharing one grace.
void terminate_all(const std::vector<StopClaim>& claims);

// Body of the supervision thread: creates the child, starts its two readers, records the child's
// end, and reaps the rest of its group as it ends (the application is their subreaper), so the
// thread returns once nothing of the group is left.
void spawn_and_monitor(SidecarConfig config, std::shared_ptr<Supervised> supervised,
                       std::shared_ptr<ThreadTracker> threads);

}  // namespace dravik::sidecar
