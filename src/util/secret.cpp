#include "util/secret.h"

#include <sodium.h>

#include <cstring>

namespace dravik {

SecretBuffer::SecretBuffer(std::size_t size) : m_bytes(size, 0) {}

SecretBuffer::SecretBuffer(const std::uint8_t* data, std::size_t size) : m_bytes(size) {
    if (size != 0) std::memcpy(m_bytes.data(), data, size);
}

SecretBuffer::~SecretBuffer() {
    wipe();
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept : m_bytes(std::move(other.m_bytes)) {
    other.m_bytes.clear();
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

void SecretBuffer::wipe() {
    if (!m_bytes.empty()) sodium_memzero(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

bool SecretBuffer::operator==(const SecretBuffer& other) const {
    return m_bytes.size() == other.m_bytes.size() &&
           (m_bytes.empty() || sodium_memcmp(m_bytes.data(), other.m_bytes.data(), m_bytes.size()) == 0);
}

void wipe_string(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace dravik
