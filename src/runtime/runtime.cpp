#include "runtime/runtime.h"

namespace dravik::runtime {

void TimerHandle::abort() {
    // The timer still fires at its deadline, then sees the flag and does nothing: cancelling it
    // from another thread would race with the pool that runs its handler.
    if (m_state) m_state->aborted.store(true);
}

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : m_task_pool(task_threads), m_blocking_pool(blocking_threads) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(std::function<void()> fn) {
    boost::asio::post(m_task_pool, std::move(fn));
}

TimerHandle Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
    TimerHandle handle;
    handle.m_state = std::make_shared<TimerHandle::State>();
    handle.m_state->timer = std::make_unique<boost::asio::steady_timer>(m_task_pool.get_executor(), delay);
    auto state = handle.m_state;
    state->timer->async_wait([state, fn = std::move(fn)](const boost::system::error_code& ec) {
        if (ec || state->aborted.load()) return;
        state->finished.store(true);
        fn();
    });
    return handle;
}

void Runtime::shutdown() {
    if (m_stopped.exchange(true)) return;
    m_task_pool.stop();
    m_blocking_pool.stop();
    m_task_pool.join();
    m_blocking_pool.join();
}

}  // namespace dravik::runtime
