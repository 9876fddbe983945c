#include "solana/keypair.h"

#include <sodium.h>

#include "util/sha256.h"

namespace dravik::solana {

static_assert(crypto_sign_SECRETKEYBYTES == kKeypairSize, "libsodium's secret key is Solana's 64-byte form");
static_assert(crypto_sign_SEEDBYTES == kSecretKeySize);

Keypair Keypair::generate() {
    ensure_sodium();
    SecretBuffer seed(kSecretKeySize);
    randombytes_buf(seed.data(), seed.size());
    return from_seed(std::span<const std::uint8_t, kSecretKeySize>(seed.data(), kSecretKeySize));
}

Keypair Keypair::from_seed(std::span<const std::uint8_t, kSecretKeySize> seed) {
    ensure_sodium();
    SecretBuffer bytes(kKeypairSize);
    Pubkey key;
    // libsodium's secret key is seed || public key, exactly the 64-byte form.
    crypto_sign_seed_keypair(key.mutable_data(), bytes.data(), seed.data());
    return Keypair(std::move(bytes));
}

Result<Keypair, std::string> Keypair::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kKeypairSize)
        return fail("keypair must be " + std::to_string(kKeypairSize) + " bytes, got " +
                    std::to_string(bytes.size()));
    auto rebuilt = from_seed(std::span<const std::uint8_t, kSecretKeySize>(bytes.data(), kSecretKeySize));
    // libsodium signs with the stored public half, so a mismatched pair would sign garbage.
    if (sodium_memcmp(rebuilt.m_bytes.data() + kSecretKeySize, bytes.data() + kSecretKeySize, 32) != 0)
        return fail(std::string(kKeypairHalvesDisagree));
    return rebuilt;
}

Keypair Keypair::clone() const {
    return Keypair(m_bytes.clone());
}

Pubkey Keypair::pubkey() const {
    auto key = Pubkey::from_span(m_bytes.bytes().subspan(kSecretKeySize, 32));
    return key ? *key : Pubkey{};
}

Signature Keypair::sign(std::span<const std::uint8_t> message) const {
    ensure_sodium();
    Signature signature;
    if (m_bytes.size() != kKeypairSize)  // moved from
        return signature;
    crypto_sign_detached(signature.mutable_data(), nullptr, message.data(), message.size(), m_bytes.data());
    return signature;
}

bool verify_signature(const Pubkey& key, std::span<const std::uint8_t> message, const Signature& signature) {
    ensure_sodium();
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace dravik::solana
