#pragma once
// One-shot and bounded channels between tasks and threads.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace dravik::runtime {

namespace detail {
template <typename T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;  // the sender was dropped without sending
};
}  // namespace detail

template <typename T>
class OneShotSender {
public:
    OneShotSender() = default;
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : m_state(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~OneShotSender() { close(); }

    // False when the receiver is gone or a value was already sent.
    bool send(T value) {
        if (!m_state) return false;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state.use_count() == 1) {
                m_state.reset();
                return false;
            }
            m_state->value = std::move(value);
        }
        m_state->ready.notify_all();
        m_state.reset();
        return true;
    }

private:
    void close() {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->closed = true;
        }
        m_state->ready.notify_all();
        m_state.reset();
    }
    std::shared_ptr<detail::OneShotState<T>> m_state;
};

enum class ReceiveStatus { Value, Closed, TimedOut };

template <typename T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : m_state(std::move(state)) {}

    // Waits for the value, the sender's drop, or the time-out.
    ReceiveStatus receive_for(std::chrono::steady_clock::duration timeout, T& out) {
        std::unique_lock lock(m_state->mutex);
        bool done = m_state->ready.wait_for(lock, timeout, [&] { return m_state->value || m_state->closed; });
        if (!done) return ReceiveStatus::TimedOut;
        if (m_state->value) {
            out = std::move(*m_state->value);
            return ReceiveStatus::Value;
        }
        return ReceiveStatus::Closed;
    }

private:
    std::shared_ptr<detail::OneShotState<T>> m_state;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

// A queue of at most `capacity` items: a sender waits while it is full; receive() returns none
// once the channel is closed and drained.
template <typename T>
class BoundedChannel {
public:
    explicit BoundedChannel(std::size_t capacity) : m_capacity(capacity) {}

    bool send(T item) {
        std::unique_lock lock(m_mutex);
        m_not_full.wait(lock, [&] { return m_items.size() < m_capacity || m_closed; });
        if (m_closed) return false;
        m_items.push_back(std::move(item));
        m_not_empty.notify_one();
        return true;
    }

    std::optional<T> receive() {
        std::unique_lock lock(m_mutex);
        m_not_empty.wait(lock, [&] { return !m_items.empty() || m_closed; });
        if (m_items.empty()) return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        m_not_full.notify_one();
        return item;
    }

    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_not_empty.notify_all();
        m_not_full.notify_all();
    }

private:
    std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_not_full;
    std::condition_variable m_not_empty;
    std::deque<T> m_items;
    bool m_closed = false;
};

}  // namespace dravik::runtime
