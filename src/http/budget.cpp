/*
 * Reserves and returns bytes on one atomic counter shared by all leases, without a lock.
 */
#include "http/budget.h"

#include <malloc.h>

#include <algorithm>

namespace dravik::http {

bool MemoryBudget::Lease::grow(std::size_t bytes) {
    if (m_budget == nullptr) return false;
    std::size_t used = m_budget->m_used.load();
    do {
        // Subtracting avoids overflow in used + bytes: with 100 in total and 70 used, 40 is
        // refused. A failed exchange reloads used, so the check repeats.
        if (bytes > m_budget->m_total - used) return false;
    } while (!m_budget->m_used.compare_exchange_weak(used, used + bytes));
    m_held += bytes;
    m_peak = std::max(m_peak, m_held);
    return true;
}

void MemoryBudget::Lease::shrink(std::size_t bytes) {
    if (m_budget == nullptr) return;
    bytes = std::min(bytes, m_held);
    m_budget->m_used.fetch_sub(bytes);
    m_held -= bytes;
}

void MemoryBudget::Lease::release() {
    if (m_budget == nullptr) return;
    // Trims before the bytes are given back.
    if (m_peak >= m_budget->m_trim_after) ::malloc_trim(0);
    if (m_held != 0) m_budget->m_used.fetch_sub(m_held);
    m_held = 0;
    m_peak = 0;
}

}  // namespace dravik::http
