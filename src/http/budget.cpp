#include "http/budget.h"

namespace dravik::http {

bool MemoryBudget::Lease::grow(std::size_t bytes) {
    if (m_budget == nullptr) return false;
    std::size_t used = m_budget->m_used.load();
    do {
        if (bytes > m_budget->m_total - used) return false;
    } while (!m_budget->m_used.compare_exchange_weak(used, used + bytes));
    m_held += bytes;
    return true;
}

void MemoryBudget::Lease::release() {
    if (m_budget != nullptr && m_held != 0) m_budget->m_used.fetch_sub(m_held);
    m_held = 0;
}

}  // namespace dravik::http
