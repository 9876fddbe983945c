#include "runtime/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace dravik::runtime {

// A thread pool that grows while every thread is busy, up to a ceiling, and lets idle extra
// threads go. Its threads are detached and share the pool, so a shutdown can stop waiting for
// one that is stuck without anything being destroyed under it.
class ElasticPool : public std::enable_shared_from_this<ElasticPool> {
public:
    // How long an extra thread stays idle before it leaves: long enough for a burst of commands.
    static constexpr std::chrono::seconds kIdleKeep{30};

    ElasticPool(std::size_t core, std::size_t max)
        : m_core(std::max<std::size_t>(core, 1)), m_max(std::max(max, core)) {}

    // False once the pool is closed: fn is dropped unrun.
    bool post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return false;
            m_queue.push_back(std::move(fn));
            if (m_idle < m_queue.size()) {
                if (m_threads < m_max) start_thread();
                // else every thread is busy at the ceiling: the job waits its turn.
                return true;
            }
        }
        // Woken outside the lock, the idle thread does not wake only to wait for it: on every
        // command this is one hop of the page's round trip.
        m_work.notify_one();
        return true;
    }

    // Takes no more work and drops what is pending.
    void close() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            dropped.swap(m_queue);
        }
        m_work.notify_all();
        // Outside the lock: a dropped job's promise breaks, which wakes whoever waits on it.
        dropped.clear();
    }

    // Waits for running work until the deadline (none: for as long as it takes); true when every
    // thread has ended.
    bool wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(m_mutex);
        const auto ended = [&] { return m_threads == 0; };
        if (!deadline) {
            m_exited.wait(lock, ended);
            return true;
        }
        return m_exited.wait_until(lock, *deadline, ended);
    }

private:
    void start_thread() {
        ++m_threads;
        std::thread([self = shared_from_this()] { self->work(); }).detach();
    }

    void work() {
        std::unique_lock lock(m_mutex);
        const auto has_work = [&] { return !m_queue.empty() || m_stopping; };
        while (true) {
            ++m_idle;
            if (m_threads > m_core)
                m_work.wait_for(lock, kIdleKeep, has_work);
            else
                m_work.wait(lock, has_work);
            --m_idle;
            if (m_stopping) break;
            if (m_queue.empty()) {
                if (m_threads > m_core) break;
                continue;
            }
            auto job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
        --m_threads;
        m_exited.notify_all();
    }

    const std::size_t m_core;
    const std::size_t m_max;
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_work;
    std::condition_variable m_exited;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

// One thread that hands each timer's function to the task pool at its deadline.
class Timers {
public:
    using Clock = std::chrono::steady_clock;

    explicit Timers(std::shared_ptr<ElasticPool> pool)
        : m_pool(std::move(pool)), m_thread([this] { run(); }) {}
    ~Timers() { stop(); }

    // live() false: the timer was aborted and is dropped at its deadline.
    void add(Clock::time_point deadline, std::function<bool()> live, std::function<void()> fn) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
            m_due.emplace(deadline, Entry{std::move(live), std::move(fn)});
        }
        m_changed.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
            m_stopping = true;
        }
        m_changed.notify_one();
        m_thread.join();
        std::lock_guard lock(m_mutex);
        m_due.clear();
    }

private:
    struct Entry {
        std::function<bool()> live;
        std::function<void()> fn;
    };

    void run() {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_due.empty()) {
                m_changed.wait(lock);
                continue;
            }
            const auto next = m_due.begin()->first;
            if (Clock::now() < next) {
                m_changed.wait_until(lock, next);
                continue;
            }
            Entry entry = std::move(m_due.begin()->second);
            m_due.erase(m_due.begin());
            if (entry.live()) m_pool->post(std::move(entry.fn));
        }
    }

    std::shared_ptr<ElasticPool> m_pool;
    std::mutex m_mutex;  // guards m_due and m_stopping
    std::condition_variable m_changed;
    std::multimap<Clock::time_point, Entry> m_due;
    bool m_stopping = false;
    std::thread m_thread;
};

void TimerHandle::abort() {
    // A timer that is already on its way to the pool sees the flag there and does nothing.
    if (m_state) m_state->aborted.store(true);
}

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : m_task_pool(std::make_shared<ElasticPool>(task_threads, std::max(task_threads, kMaxTaskThreads))),
      m_blocking_pool(
          std::make_shared<ElasticPool>(blocking_threads, std::max(blocking_threads, kMaxBlockingThreads))),
      m_waiting_pool(std::make_shared<ElasticPool>(1, kMaxWaitingThreads)),
      m_timers(std::make_unique<Timers>(m_task_pool)) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(std::function<void()> fn) {
    m_task_pool->post(std::move(fn));
}

void Runtime::post_blocking(std::function<void()> fn) {
    m_blocking_pool->post(std::move(fn));
}

bool Runtime::spawn_waiting(std::function<void()> fn) {
    return m_waiting_pool->post(std::move(fn));
}

TimerHandle Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
    TimerHandle handle;
    handle.m_state = std::make_shared<TimerHandle::State>();
    auto state = handle.m_state;
    m_timers->add(
        std::chrono::steady_clock::now() + delay, [state] { return !state->aborted.load(); },
        [state, fn = std::move(fn)] {
            // Aborted on its way to the pool: nothing happens.
            if (state->aborted.load()) return;
            state->finished.store(true);
            fn();
        });
    return handle;
}

bool Runtime::stop(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (m_stopped.exchange(true)) return true;
    m_timers->stop();
    // Every pool stops taking work first, so that a task waiting on a dropped job ends.
    m_task_pool->close();
    m_blocking_pool->close();
    m_waiting_pool->close();
    const bool tasks_ended = m_task_pool->wait(deadline);
    const bool jobs_ended = m_blocking_pool->wait(deadline);
    const bool waits_ended = m_waiting_pool->wait(deadline);
    return tasks_ended && jobs_ended && waits_ended;
}

void Runtime::shutdown() {
    stop(std::nullopt);
}

bool Runtime::shutdown_within(std::chrono::milliseconds grace) {
    return stop(std::chrono::steady_clock::now() + grace);
}

}  // namespace dravik::runtime
