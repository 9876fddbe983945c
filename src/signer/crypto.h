#pragma once
// The keystore's two primitives: Argon2id (libargon2, 4 lanes) for the key and AES-256-GCM
// (OpenSSL) for the keypair bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/secret.h"

namespace dravik::signer::crypto {

inline constexpr std::size_t kSaltSize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::uint32_t kArgon2Lanes = 4;

struct Argon2Params {
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    std::uint32_t lanes = kArgon2Lanes;
};

// Argon2id v1.3, 32-byte output, no secret and no associated data. The error is libargon2's text.
Result<SecretBuffer> derive_key(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                                const Argon2Params& params);

// Bytes from the operating system's random source.
std::vector<std::uint8_t> random_bytes(std::size_t count);

// Ciphertext followed by the 16-byte tag. Errors name the failing step: "init: ..." for the
// cipher set-up, anything else for the encryption itself.
struct CipherError {
    enum class Step { Init, Run } step = Step::Run;
    std::string text;
};
Result<std::vector<std::uint8_t>, CipherError> aes_gcm_encrypt(const SecretBuffer& key,
                                                               std::span<const std::uint8_t> nonce,
                                                               std::span<const std::uint8_t> plaintext);
// Fails with Step::Run when the tag does not match (wrong key or altered data).
Result<SecretBuffer, CipherError> aes_gcm_decrypt(const SecretBuffer& key,
                                                  std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> sealed);

}  // namespace dravik::signer::crypto
