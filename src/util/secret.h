#pragma once
// Secret bytes (keypairs, passphrases, seed phrases) live in a SecretBuffer: its memory is wiped
// when it is dropped or moved from, and it cannot be copied by accident (clone() is explicit).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravik {

class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::size_t size);
    SecretBuffer(const std::uint8_t* data, std::size_t size);
    explicit SecretBuffer(std::span<const std::uint8_t> bytes) : SecretBuffer(bytes.data(), bytes.size()) {}
    ~SecretBuffer();

    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;

    SecretBuffer clone() const { return SecretBuffer(data(), size()); }
    static SecretBuffer from_text(std::string_view text) {
        return SecretBuffer(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

    std::uint8_t* data() { return m_bytes.data(); }
    const std::uint8_t* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    std::span<const std::uint8_t> bytes() const { return {m_bytes.data(), m_bytes.size()}; }
    std::span<std::uint8_t> bytes() { return {m_bytes.data(), m_bytes.size()}; }
    // The bytes read as text (for passphrases and phrases); the view dies with the buffer.
    std::string_view view() const { return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()}; }

    void wipe();
    bool operator==(const SecretBuffer& other) const;

private:
    std::vector<std::uint8_t> m_bytes;
};

// A passphrase or phrase as text; same wiping rules.
using SecretString = SecretBuffer;

// Wipes a std::string that briefly held a secret (for example an IPC argument).
void wipe_string(std::string& text);

}  // namespace dravik
