#pragma once
// SHA-256 (libsodium), one shot or over several pieces.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace dravik {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    Sha256& update(std::span<const std::uint8_t> bytes);
    Sha256& update(std::string_view text);
    Sha256Digest finish();

private:
    crypto_hash_sha256_state m_state{};
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);

// libsodium must be initialised once before any of its calls; safe to call from any thread.
void ensure_sodium();

}  // namespace dravik
