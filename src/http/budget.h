#pragma once
// Bytes that the replies being read may hold at once, shared by every read that takes from it:
// a hostile endpoint can make one reply large, but not every reply in flight together. A read
// takes what it holds as it grows (the text, what is parsed from it, what is decoded from that),
// gives back what it has let go, and gives the rest back when its lease goes.

#include <atomic>
#include <cstddef>
#include <limits>
#include <utility>

namespace dravik::http {

class MemoryBudget {
public:
    // A lease that held trim_after bytes or more hands the process's free memory back to the
    // system when it goes: freed heap memory otherwise stays with the allocator's per-thread
    // arenas, so a burst of large reads would keep its peak for the life of the process.
    explicit MemoryBudget(std::size_t total, std::size_t trim_after = std::numeric_limits<std::size_t>::max())
        : m_total(total), m_trim_after(trim_after) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    class Lease {
    public:
        Lease() = default;
        explicit Lease(MemoryBudget& budget) : m_budget(&budget) {}
        ~Lease() { release(); }
        Lease(Lease&& other) noexcept
            : m_budget(std::exchange(other.m_budget, nullptr)),
              m_held(std::exchange(other.m_held, 0)),
              m_peak(std::exchange(other.m_peak, 0)) {}
        Lease& operator=(Lease&& other) noexcept {
            if (this != &other) {
                release();
                m_budget = std::exchange(other.m_budget, nullptr);
                m_held = std::exchange(other.m_held, 0);
                m_peak = std::exchange(other.m_peak, 0);
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Takes `bytes` more; false, taking nothing, when the budget has no room left for them.
        [[nodiscard]] bool grow(std::size_t bytes);
        // Gives back `bytes` of what it holds (at most all of it), for what the read has let go.
        void shrink(std::size_t bytes);
        std::size_t held() const { return m_held; }
        // Gives everything back; declare the lease before what it counts, so that this runs once
        // that has gone and the trim can hand it to the system.
        void release();

    private:
        MemoryBudget* m_budget = nullptr;
        std::size_t m_held = 0;
        std::size_t m_peak = 0;  // the most it held at once since it was taken
    };

    Lease lease() { return Lease(*this); }
    std::size_t total() const { return m_total; }
    std::size_t in_use() const { return m_used.load(); }

private:
    const std::size_t m_total;
    const std::size_t m_trim_after;
    std::atomic<std::size_t> m_used{0};
};

}  // namespace dravik::http
