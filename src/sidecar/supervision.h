#pragma once
// Internal to the registry: one started process, the threads that watch it, and the one way it
// is stopped.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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
inline constexpr std::chrono::milliseconds k_stop_grace{500};

// One started process. Lock order: `info` before `m_process_mutex`; the supervision and reader
// threads only ever take one of them at a time.
struct Supervised {
    runtime::Guarded<SidecarInfo> info;

    // Marks the process for stopping and hands back its handle when it is alive; without a
    // handle yet, the supervision thread stops the child itself as soon as it exists.
    std::shared_ptr<sys::Fd> claim_for_stop();

    std::mutex m_process_mutex;
    std::shared_ptr<sys::Fd> m_pidfd;  // set once the child exists
    bool m_stop_requested = false;
    bool m_ended = false;  // reaped, or never created
};

// SIGTERM, up to the grace for the child to end, then SIGKILL.
void terminate(const sys::Fd& pidfd);
// The same for many children at once, sharing one grace.
void terminate_all(const std::vector<const sys::Fd*>& pidfds);

// Body of the supervision thread: creates the child, starts its two readers, waits for its end.
void spawn_and_monitor(SidecarConfig config, std::shared_ptr<Supervised> supervised,
                       std::shared_ptr<ThreadTracker> threads);

}  // namespace dravik::sidecar
