#include "sidecar/lines.h"

#include "util/utf8.h"

namespace dravik::sidecar {
namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length a lead byte announces; 1 for a byte that leads no character.
std::size_t announced_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// A cut can split the last character: drop its incomplete start rather than show a U+FFFD
// that the child never wrote.
void trim_partial_tail(std::string& text) {
    std::size_t back = 0;
    while (back < 3 && back < text.size() &&
           is_continuation(static_cast<unsigned char>(text[text.size() - 1 - back])))
        ++back;
    if (back == text.size()) return;
    if (announced_length(static_cast<unsigned char>(text[text.size() - 1 - back])) > back + 1)
        text.resize(text.size() - 1 - back);
}

}  // namespace

void LineSplitter::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        m_pending = true;
        std::size_t end = bytes.find('\n');
        std::string_view piece = bytes.substr(0, end);
        if (!m_cut) {
            std::size_t room = m_max_line - m_current.size();
            if (piece.size() > room) {
                m_current.append(piece.substr(0, room));
                m_cut = true;
            } else {
                m_current.append(piece);
            }
        }
        if (end == std::string_view::npos) return;
        deliver();
        bytes.remove_prefix(end + 1);
    }
}

void LineSplitter::finish() {
    if (m_pending) deliver();
}

void LineSplitter::deliver() {
    if (m_cut)
        trim_partial_tail(m_current);
    else if (!m_current.empty() && m_current.back() == '\r')
        m_current.pop_back();
    m_on_line(repair_utf8(m_current));
    m_current.clear();
    m_cut = false;
    m_pending = false;
}

}  // namespace dravik::sidecar
