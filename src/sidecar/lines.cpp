#include "sidecar/lines.h"

namespace dravik::sidecar {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the sequence a lead byte starts, and the allowed range of the second byte (which
// excludes overlong forms, surrogates and code points above U+10FFFF); 0 for an invalid lead.
std::size_t sequence_length(unsigned char lead, unsigned char& low, unsigned char& high) {
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        return 4;
    }
    return 0;
}

// A cut can split the last character: drop its incomplete start rather than show a U+FFFD
// that the child never wrote.
void trim_partial_tail(std::string& text) {
    std::size_t back = 0;
    while (back < 3 && back < text.size() &&
           is_continuation(static_cast<unsigned char>(text[text.size() - 1 - back])))
        ++back;
    if (back == text.size()) return;
    unsigned char low, high;
    std::size_t need = sequence_length(static_cast<unsigned char>(text[text.size() - 1 - back]), low, high);
    if (need > back + 1) text.resize(text.size() - 1 - back);
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        unsigned char low, high;
        std::size_t length = sequence_length(lead, low, high);
        std::size_t good = 1;
        while (length != 0 && good < length && i + good < bytes.size()) {
            auto next = static_cast<unsigned char>(bytes[i + good]);
            bool allowed = good == 1 ? next >= low && next <= high : is_continuation(next);
            if (!allowed) break;
            ++good;
        }
        if (length != 0 && good == length) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(kReplacement);
            i += good;
        }
    }
    return out;
}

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
    m_on_line(to_valid_utf8(m_current));
    m_current.clear();
    m_cut = false;
    m_pending = false;
}

}  // namespace dravik::sidecar
