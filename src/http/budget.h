#pragma once
// Bytes that the replies being read may hold at once, shared by every read that takes from it:
// a hostile endpoint can make one reply large, but not every reply in flight together. A read
// takes what it holds as it grows and gives it all back when its lease goes.

#include <atomic>
#include <cstddef>
#include <utility>

namespace dravik::http {

class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t total) : m_total(total) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    class Lease {
    public:
        Lease() = default;
        explicit Lease(MemoryBudget& budget) : m_budget(&budget) {}
        ~Lease() { release(); }
        Lease(Lease&& other) noexcept
            : m_budget(std::exchange(other.m_budget, nullptr)), m_held(std::exchange(other.m_held, 0)) {}
        Lease& operator=(Lease&& other) noexcept {
            if (this != &other) {
                release();
                m_budget = std::exchange(other.m_budget, nullptr);
                m_held = std::exchange(other.m_held, 0);
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Takes `bytes` more; false, taking nothing, when the budget has no room left for them.
        [[nodiscard]] bool grow(std::size_t bytes);
        std::size_t held() const { return m_held; }
        void release();

    private:
        MemoryBudget* m_budget = nullptr;
        std::size_t m_held = 0;
    };

    Lease lease() { return Lease(*this); }
    std::size_t total() const { return m_total; }
    std::size_t in_use() const { return m_used.load(); }

private:
    const std::size_t m_total;
    std::atomic<std::size_t> m_used{0};
};

}  // namespace dravik::http
