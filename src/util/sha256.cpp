#include "util/sha256.h"

#include <cstdlib>
#include <mutex>

namespace dravik {

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without a working libsodium nothing can be signed or hashed safely.
        if (sodium_init() < 0) std::abort();
    });
}

Sha256::Sha256() {
    crypto_hash_sha256_init(&m_state);
}

Sha256& Sha256::update(std::span<const std::uint8_t> bytes) {
    crypto_hash_sha256_update(&m_state, bytes.data(), bytes.size());
    return *this;
}

Sha256& Sha256::update(std::string_view text) {
    crypto_hash_sha256_update(&m_state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return *this;
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    crypto_hash_sha256_final(&m_state, digest.data());
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    return Sha256().update(bytes).finish();
}
Sha256Digest sha256(std::string_view text) {
    return Sha256().update(text).finish();
}

}  // namespace dravik
