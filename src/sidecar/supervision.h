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

// A live child handed to a stop: its handle and the process group it leads. While a claim is
// held the child is not reaped, so the group's id cannot pass to another process.
struct StopClaim {
    std::shared_ptr<sys::Fd> pidfd;
    int pgid = 0;
};

// One started process. Lock order: `info` before `m_process_mutex`; the supervision and reader
// threads only ever take one of them at a time.
struct Supervised {
    runtime::Guarded<SidecarInfo> info;
    // Set under the `info` lock once the end is recorded: later output changes no status.
    std::atomic<bool> m_exit_recorded{false};

    // Marks the process for stopping and hands back a claim when it is alive; without a child
    // yet, the supervision thread stops the child itself as soon as it exists. Every claim is
    // given back with release_claim().
    std::optional<StopClaim> claim_for_stop();
    void release_claim();

    std::mutex m_process_mutex;
    std::condition_variable m_claims_released;
    std::shared_ptr<sys::Fd> m_pidfd;  // set once the child exists
    int m_pgid = 0;
    int m_claims = 0;
    bool m_stop_requested = false;
    bool m_ended = false;  // reaped, or never created
};

// SIGTERM to the child's group, up to the grace for the child to end, then SIGKILL to the group,
// which also ends what the child left behind in it.
void terminate(const StopClaim& claim);
// The same for many children at once, sharing one grace.
void terminate_all(const std::vector<StopClaim>& claims);

// Body of the supervision thread: creates the child, starts its two readers, waits for its end.
void spawn_and_monitor(SidecarConfig config, std::shared_ptr<Supervised> supervised,
                       std::shared_ptr<ThreadTracker> threads);

}  // namespace dravik::sidecar
