#pragma once
// The encrypted keystore: one ed25519 keypair, encrypted with AES-256-GCM under a key that
// Argon2id derives from the user's passphrase. Not synchronised: the signer service guards it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signer/credential_store.h"
#include "signer/error.h"
#include "signer/types.h"
#include "solana/keypair.h"
#include "solana/pubkey.h"
#include "util/result.h"

namespace dravik::solana {
struct Transaction;
}

namespace dravik::signer {

// Plaintext of the cipher: the 32-byte secret followed by the 32-byte public key.
inline constexpr std::size_t kEncryptedSize = solana::kKeypairSize + crypto::kTagSize;
inline constexpr std::string_view kKeyringServicePrefix = "quorvel-dravik-paranoid-";
inline constexpr std::string_view kKeyringAccount = "quorvel-passphrase";

struct CreatedKeystore {
    solana::Pubkey pubkey;
    SecurityMetadata metadata;
};

class Keystore {
public:
    explicit Keystore(std::shared_ptr<CredentialStore> credential_store = system_credential_store());
    ~Keystore();
    Keystore(Keystore&&) noexcept;
    Keystore& operator=(Keystore&&) noexcept;
    Keystore(const Keystore&) = delete;
    Keystore& operator=(const Keystore&) = delete;

    Result<CreatedKeystore, SignerError> create_new(std::string_view passphrase, SecurityProfile profile);
    Result<CreatedKeystore, SignerError> create_from_seed(std::string_view phrase,
                                                          std::string_view passphrase,
                                                          SecurityProfile profile);
    // Replaces salt, nonce and encrypted data only once every step has succeeded.
    Result<SecurityMetadata, SignerError> encrypt_keypair(const solana::Keypair& keypair,
                                                          std::string_view passphrase,
                                                          SecurityProfile profile);
    Status<SignerError> save_to_keyring(std::string_view service, std::string_view passphrase);

    Status<SignerError> unlock(std::string_view passphrase);
    void lock();

    // Unlocking in three steps, so that the key derivation can run without the caller's lock:
    // copy what opening needs, open it (slow: Argon2id), then hold the keypair only if nothing
    // happened to the keystore meanwhile (no lock, no replacement): an unlock counts as done when
    // it started, so a lock that came during it wins, as it would have waited for it.
    struct Sealed {
        std::vector<std::uint8_t> salt;
        std::vector<std::uint8_t> nonce;
        std::vector<std::uint8_t> encrypted_data;
        SecurityProfile profile = SecurityProfile::Standard;
        std::uint64_t generation = 0;
    };
    Result<Sealed, SignerError> sealed() const;
    static Result<solana::Keypair, SignerError> open(const Sealed& sealed, std::string_view passphrase);
    bool holds(const Sealed& sealed) const;
    void hold_opened(solana::Keypair keypair);

    Result<solana::Keypair, SignerError> get_keypair() const;
    Result<solana::Signature, SignerError> sign_transaction(const solana::Transaction& transaction) const;
    // ed25519 signature of exactly these bytes with the held keypair.
    Result<solana::Signature, SignerError> sign_bytes(std::span<const std::uint8_t> bytes) const;

    static Result<std::string, SignerError> generate_seed_phrase(std::uint8_t word_count);

    Status<SignerError> save_to_file(const std::filesystem::path& path) const;
    Status<SignerError> load_from_file(const std::filesystem::path& path);
    PersistableKeystore to_persistable() const;
    Status<SignerError> from_persistable(const PersistableKeystore& record);
    // The file's text: the record pretty-printed, one array element per line, no final newline.
    std::string to_file_text() const;

    bool is_unlocked() const { return m_keypair.has_value(); }
    bool has_data() const { return m_encrypted_data.has_value(); }
    const std::optional<solana::Pubkey>& stored_pubkey() const { return m_pubkey; }
    std::optional<solana::Pubkey> held_pubkey() const;
    SecurityProfile security_profile() const { return m_security_profile; }
    const std::optional<std::string>& os_keyring_service() const { return m_os_keyring_service; }

private:
    void hold(solana::Keypair keypair);
    // Marks a lock, a new keypair or a replacement, which ends the unlocks in flight.
    void changed();
    // Encrypts the new keypair and, only when that succeeded, makes it the held one.
    Result<CreatedKeystore, SignerError> adopt(solana::Keypair keypair, std::string_view passphrase,
                                               SecurityProfile profile, std::string_view done_line);

    std::optional<solana::Keypair> m_keypair;
    std::optional<std::vector<std::uint8_t>> m_salt;
    std::optional<std::vector<std::uint8_t>> m_nonce;
    std::optional<std::vector<std::uint8_t>> m_encrypted_data;
    std::optional<std::string> m_os_keyring_service;
    std::optional<solana::Pubkey> m_pubkey;
    SecurityProfile m_security_profile = SecurityProfile::Standard;
    std::shared_ptr<CredentialStore> m_credential_store;
    std::uint64_t m_generation = 0;
};

}  // namespace dravik::signer
