#pragma once
// A value that can only be reached through its lock: read() gives a shared guard, write() an
// exclusive one, and the value is reached through the guard.

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace dravik::runtime {

template <typename T, typename Lock>
class Guard {
public:
    Guard(T& value, Lock lock) : m_value(&value), m_lock(std::move(lock)) {}
    T* operator->() const { return m_value; }
    T& operator*() const { return *m_value; }

private:
    T* m_value;
    Lock m_lock;
};

template <typename T>
class RwGuarded {
public:
    RwGuarded() = default;
    explicit RwGuarded(T value) : m_value(std::move(value)) {}

    Guard<const T, std::shared_lock<std::shared_mutex>> read() const {
        return {m_value, std::shared_lock<std::shared_mutex>(m_mutex)};
    }
    Guard<T, std::unique_lock<std::shared_mutex>> write() {
        return {m_value, std::unique_lock<std::shared_mutex>(m_mutex)};
    }

private:
    mutable std::shared_mutex m_mutex;
    T m_value{};
};

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    Guard<T, std::unique_lock<std::mutex>> lock() { return {m_value, std::unique_lock<std::mutex>(m_mutex)}; }

private:
    std::mutex m_mutex;
    T m_value{};
};

}  // namespace dravik::runtime
