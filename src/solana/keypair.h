#pragma once
// An ed25519 keypair in Solana's 64-byte form: the 32-byte secret seed, then the 32-byte public
// key. The bytes live in a SecretBuffer; copies are explicit (clone()).

#include <cstdint>
#include <span>
#include <string>

#include "solana/pubkey.h"
#include "util/result.h"
#include "util/secret.h"

namespace dravik::solana {

inline constexpr std::size_t kSecretKeySize = 32;
inline constexpr std::size_t kKeypairSize = 64;

// The rebuild error when the public half is not the key of the secret half.
inline constexpr std::string_view kKeypairHalvesDisagree =
    "keypair bytes do not specify same pubkey as derived from their secret key";

class Keypair {
public:
    // A fresh keypair from the system's random source.
    static Keypair generate();
    // The keypair of a 32-byte ed25519 secret seed.
    static Keypair from_seed(std::span<const std::uint8_t, kSecretKeySize> seed);
    // Rebuilds from the 64-byte form; the public half must be the key derived from the secret half.
    static Result<Keypair, std::string> from_bytes(std::span<const std::uint8_t> bytes);

    Keypair(Keypair&&) noexcept = default;
    Keypair& operator=(Keypair&&) noexcept = default;
    Keypair(const Keypair&) = delete;
    Keypair& operator=(const Keypair&) = delete;

    Keypair clone() const;

    Pubkey pubkey() const;
    Signature sign(std::span<const std::uint8_t> message) const;

    // The 64-byte form. The view dies with the keypair: copy it into a SecretBuffer to keep it.
    std::span<const std::uint8_t> bytes() const { return m_bytes.bytes(); }
    SecretBuffer to_bytes() const { return m_bytes.clone(); }

private:
    explicit Keypair(SecretBuffer bytes) : m_bytes(std::move(bytes)) {}

    SecretBuffer m_bytes;
};

// ed25519 verification of a detached signature.
bool verify_signature(const Pubkey& key, std::span<const std::uint8_t> message, const Signature& signature);

}  // namespace dravik::solana
