#pragma once
// The asynchronous runtime: a pool for command tasks, a pool for blocking work (chain jobs, key
// derivation that must not starve the tasks), a pool for work that waits long (a streamed chat
// answer, the user's confirmation), and steady timers. Every thread belongs to a pool, so that
// a shutdown knows what still runs.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace dravik::runtime {

// A pending timer; abort() cancels it if it has not fired yet. Dropping the handle does not.
class TimerHandle {
public:
    TimerHandle() = default;
    void abort();
    bool is_aborted() const { return m_state && m_state->aborted.load(); }
    bool is_finished() const { return m_state && m_state->finished.load(); }

private:
    friend class Runtime;
    struct State {
        std::atomic<bool> aborted{false};
        std::atomic<bool> finished{false};
    };
    std::shared_ptr<State> m_state;
};

class ElasticPool;
class Timers;

class Runtime {
public:
    // Both pools keep their core threads and grow while every thread is busy: a command that
    // waits on a slow endpoint, a file or a lock holds its own thread, never the quick commands'
    // the pages poll. The ceilings only stop a runaway; idle extra threads leave again.
    static constexpr std::size_t kDefaultTaskThreads = 16;
    static constexpr std::size_t kDefaultBlockingThreads = 8;
    static constexpr std::size_t kMaxTaskThreads = 512;
    static constexpr std::size_t kMaxBlockingThreads = 128;
    static constexpr std::size_t kMaxWaitingThreads = 512;

    explicit Runtime(std::size_t task_threads = kDefaultTaskThreads,
                     std::size_t blocking_threads = kDefaultBlockingThreads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs fn as a task on the task pool.
    void spawn(std::function<void()> fn);

    // Runs fn on the blocking pool; the future yields its result (or rethrows what it threw,
    // which the caller turns into a "join" error).
    template <typename F>
    auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto future = task->get_future();
        post_blocking([task] { (*task)(); });
        return future;
    }

    // Runs fn on the pool for waiting work (a thread of its own while every other is busy);
    // false once the runtime has stopped, fn then dropped unrun.
    [[nodiscard]] bool spawn_waiting(std::function<void()> fn);

    // Calls fn on the task pool once the delay has passed, unless aborted first.
    TimerHandle after(std::chrono::steady_clock::duration delay, std::function<void()> fn);

    // Stops the pools and the timers; pending work is dropped and running work (of all three
    // pools) is waited for.
    // Called once at shutdown.
    void shutdown();
    // The same, but running work is waited for only until the grace has passed; true when all
    // of it ended. Work still running is abandoned to its threads, so the caller ends the process.
    bool shutdown_within(std::chrono::milliseconds grace);

private:
    void post_blocking(std::function<void()> fn);
    bool stop(std::optional<std::chrono::steady_clock::time_point> deadline);

    std::shared_ptr<ElasticPool> m_task_pool;
    std::shared_ptr<ElasticPool> m_blocking_pool;
    std::shared_ptr<ElasticPool> m_waiting_pool;
    std::unique_ptr<Timers> m_timers;
    std::atomic<bool> m_stopped{false};
};

}  // namespace dravik::runtime
