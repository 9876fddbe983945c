#pragma once
// The asynchronous runtime: a pool for command tasks, a pool for blocking work (chain jobs, key
// derivation that must not starve the tasks), and steady timers.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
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
        std::unique_ptr<boost::asio::steady_timer> timer;
    };
    std::shared_ptr<State> m_state;
};

class Runtime {
public:
    // Commands may wait on a lock or a slow endpoint while holding their thread, so the task pool
    // is wider than the machine: a few slow calls must not hold up the quick ones the pages poll.
    static constexpr std::size_t k_default_task_threads = 16;
    static constexpr std::size_t k_default_blocking_threads = 8;

    explicit Runtime(std::size_t task_threads = k_default_task_threads,
                     std::size_t blocking_threads = k_default_blocking_threads);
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
        boost::asio::post(m_blocking_pool, [task] { (*task)(); });
        return future;
    }

    // Calls fn on the task pool once the delay has passed, unless aborted first.
    TimerHandle after(std::chrono::steady_clock::duration delay, std::function<void()> fn);

    // Stops the pools; pending work is dropped. Called once at shutdown.
    void shutdown();

private:
    boost::asio::thread_pool m_task_pool;
    boost::asio::thread_pool m_blocking_pool;
    std::atomic<bool> m_stopped{false};
};

}  // namespace dravik::runtime
