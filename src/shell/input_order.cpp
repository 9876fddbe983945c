#include "shell/input_order.h"

#include <algorithm>

namespace dravik::shell {

InputStep InputOrder::arrive(InputKind kind) {
    if (!m_held.empty()) {
        m_held.push_back(kind);
        InputStep step;
        step.hold = true;
        return step;
    }
    if (kind == InputKind::Key) {
        ++m_sent;
        return {};
    }
    if (kind != InputKind::Press || m_taken >= m_sent) return {};
    m_held.push_back(kind);
    InputStep step = drain();
    step.hold = true;
    return step;
}

InputStep InputOrder::answered(std::uint64_t press, std::uint64_t page_keys) {
    if (m_waiting != press) return {};
    std::uint64_t keys = page_keys + m_missed;
    if (keys > m_sent) {
        // The page saw keys this count gave up on after all: they were late, not lost.
        m_missed -= std::min(m_missed, keys - m_sent);
        keys = m_sent;
    }
    m_taken = std::max(m_taken, keys);
    if (m_taken < m_waiting_keys) return {};
    m_waiting.reset();
    return drain();
}

InputStep InputOrder::gave_up(std::uint64_t press) {
    if (m_waiting != press) return {};
    m_missed += m_waiting_keys - m_taken;
    m_taken = m_waiting_keys;
    m_waiting.reset();
    return drain();
}

InputStep InputOrder::new_document() {
    m_sent = m_taken = m_missed = 0;
    m_waiting.reset();
    return drain();
}

std::optional<std::uint64_t> InputOrder::waiting() const {
    return m_waiting;
}

// Lets the held events go from the oldest until a press that must wait for the keys before it.
InputStep InputOrder::drain() {
    InputStep step;
    if (m_waiting) return step;
    while (!m_held.empty()) {
        InputKind kind = m_held.front();
        if (kind == InputKind::Press && m_taken < m_sent) {
            m_waiting = ++m_last_press;
            m_waiting_keys = m_sent;
            step.ask = KeysAsk{*m_waiting, m_sent - m_missed};
            break;
        }
        if (kind == InputKind::Key) ++m_sent;
        m_held.pop_front();
        ++step.release;
    }
    return step;
}

}  // namespace dravik::shell
