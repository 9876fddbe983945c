/*
 * Creates, restores, unlocks and persists one keypair, keeping the encrypted form (salt, nonce,
 * ciphertext) apart from the decrypted keypair, which is present only while unlocked. New and
 * restored keypairs both go through encryption first and are held only if it succeeds. Unlocking
 * copies the encrypted form, opens that copy without touching the object, then holds the result. A
 * generation number, renewed by locking and by holding a keypair, lets a caller that splits these
 * steps notice that its copy is out of date. Signing needs a held keypair; saving needs only the
 * encrypted form.
 */
#include "signer/keystore.h"

#include <sodium.h>

#include <atomic>
#include <system_error>

#include "signer/bip39.h"
#include "signer/crypto.h"
#include "solana/transaction.h"
#include "util/files.h"
#include "util/log.h"

namespace dravik::signer {

namespace {

constinit log::Target logger{"quorvel_dravik_lib::signer::keystore"};

std::string cipher_text(const crypto::CipherError& error) {
    return error.text;
}

// Process-wide, so that a keystore moved into another's place never shows the same generation.
std::atomic<std::uint64_t> g_generations{0};

}  // namespace

Keystore::Keystore(std::shared_ptr<CredentialStore> credential_store)
    : m_credential_store(std::move(credential_store)) {}

// Drops the held keypair through the same path as an explicit lock, so the log shows it too.
Keystore::~Keystore() {
    lock();
}

// The credential store is shared with the source, not taken from it. The new object draws its own
// generation, so a sealed copy taken from the source does not match it.
Keystore::Keystore(Keystore&& other) noexcept
    : m_keypair(std::move(other.m_keypair)),
      m_salt(std::move(other.m_salt)),
      m_nonce(std::move(other.m_nonce)),
      m_encrypted_data(std::move(other.m_encrypted_data)),
      m_os_keyring_service(std::move(other.m_os_keyring_service)),
      m_pubkey(other.m_pubkey),
      m_security_profile(other.m_security_profile),
      m_credential_store(other.m_credential_store) {
    // A moved-from optional stays engaged; the keypair must live in one place only.
    other.m_keypair.reset();
    changed();
}

Keystore& Keystore::operator=(Keystore&& other) noexcept {
    // Without this test, assigning a keystore to itself would lock it and lose the held keypair.
    if (this == &other) return *this;
    lock();
    m_keypair = std::move(other.m_keypair);
    other.m_keypair.reset();
    m_salt = std::move(other.m_salt);
    m_nonce = std::move(other.m_nonce);
    m_encrypted_data = std::move(other.m_encrypted_data);
    m_os_keyring_service = std::move(other.m_os_keyring_service);
    m_pubkey = other.m_pubkey;
    m_security_profile = other.m_security_profile;
    m_credential_store = other.m_credential_store;
    changed();
    return *this;
}

// Example: sealed() copies generation 7, a lock() during the key derivation sets 8, and holds()
// then compares 8 with 7 and answers false. Numbers start at 1, so the initial 0 is never given
// out here.
void Keystore::changed() {
    m_generation = ++g_generations;
}

void Keystore::hold(solana::Keypair keypair) {
    // Replacing the optional destroys the earlier keypair, whose buffer wipes itself.
    m_keypair.reset();
    m_keypair.emplace(std::move(keypair));
    changed();
}

// The key of the keypair in memory, so empty while locked; stored_pubkey() returns the recorded
// key, which locking leaves in place.
std::optional<solana::Pubkey> Keystore::held_pubkey() const {
    if (!m_keypair) return std::nullopt;
    return m_keypair->pubkey();
}

// Everything that can fail runs on local values, and the members are assigned only at the end, so
// an error leaves the earlier encrypted form usable. The decrypted keypair is not held here;
// adopt() does that.
Result<SecurityMetadata, SignerError> Keystore::encrypt_keypair(const solana::Keypair& keypair,
                                                                std::string_view passphrase,
                                                                SecurityProfile profile) {
    // Salt and nonce are fresh on each call. GCM must not see the same nonce twice under one key,
    // and a new salt also gives a new key even when the passphrase stays the same.
    auto salt = crypto::random_bytes(crypto::kSaltSize);
    auto nonce = crypto::random_bytes(crypto::kNonceSize);

    auto key = crypto::derive_key(as_bytes(passphrase), salt, profile_params(profile));
    if (key.is_error()) return fail(SignerError::encryption("Argon2id failed: " + key.error()));

    auto sealed = crypto::aes_gcm_encrypt(key.value(), nonce, keypair.bytes());
    if (sealed.is_error()) {
        const auto& error = sealed.error();
        if (error.step == crypto::CipherError::Step::Init)
            return fail(SignerError::encryption("Cipher init: " + cipher_text(error)));
        return fail(SignerError::encryption("AES encrypt failed: " + cipher_text(error)));
    }

    std::optional<std::string> keyring_service;
    // The keyring write comes before the members change, so a refused or timed-out write fails the
    // whole operation. The service name ends in the public key, which gives each keypair its own
    // item.
    if (profile == SecurityProfile::Paranoid) {
        std::string service = std::string(kKeyringServicePrefix) + keypair.pubkey().to_base58();
        DRAVIK_TRY(save_to_keyring(service, passphrase));
        keyring_service = std::move(service);
    }

    m_encrypted_data = sealed.release_value();
    m_salt = std::move(salt);
    m_nonce = std::move(nonce);
    if (keyring_service) m_os_keyring_service = std::move(keyring_service);
    logger()->info("Keypair criptato con profilo: {}", profile_text(profile));
    return profile_metadata(profile);
}

// The store may be null, as the constructor accepts any pointer; that is reported like a store
// that cannot be opened. The prefix of the text separates failing to open the store from failing
// to write the item.
Status<SignerError> Keystore::save_to_keyring(std::string_view service, std::string_view passphrase) {
    logger()->info("Salvataggio passphrase in OS keyring (service: {})", service);
    if (!m_credential_store) return fail(SignerError::encryption("Keyring init: no credential store"));
    auto written = m_credential_store->write_password(service, kKeyringAccount, passphrase);
    if (written.is_error()) {
        const auto& error = written.error();
        if (error.step == CredentialStoreError::Step::Open)
            return fail(SignerError::encryption("Keyring init: " + error.text));
        return fail(SignerError::encryption("Keyring write: " + error.text));
    }
    logger()->info("Passphrase salvata nel keyring");
    return ok();
}

Result<CreatedKeystore, SignerError> Keystore::adopt(solana::Keypair keypair, std::string_view passphrase,
                                                     SecurityProfile profile, std::string_view done_line) {
    // On failure the new keypair is dropped here, which wipes it; the keystore is unchanged.
    auto metadata = DRAVIK_TRY(encrypt_keypair(keypair, passphrase, profile));
    // Copied before the keypair is moved into hold(), because the log line and the result still
    // need it.
    const auto pubkey = keypair.pubkey();
    m_pubkey = pubkey;
    m_security_profile = profile;
    hold(std::move(keypair));
    // The format string arrives as a parameter, so it cannot be checked at compile time; it must
    // have a single placeholder, for the public key.
    logger()->info(fmt::runtime(done_line), pubkey.to_base58());
    return CreatedKeystore{pubkey, std::move(metadata)};
}

Result<CreatedKeystore, SignerError> Keystore::create_new(std::string_view passphrase,
                                                          SecurityProfile profile) {
    logger()->info("Creazione nuovo Keystore con profilo: {}", profile_text(profile));
    return adopt(solana::Keypair::generate(), passphrase, profile, "Keystore creato — Pubkey: {}");
}

// The passphrase is used twice: it goes into the BIP39 seed and it encrypts the keystore. The same
// words with another passphrase therefore restore a different keypair.
Result<CreatedKeystore, SignerError> Keystore::create_from_seed(std::string_view phrase,
                                                                std::string_view passphrase,
                                                                SecurityProfile profile) {
    logger()->info("Restoring keypair from BIP39 seed phrase with profile: {}", profile_text(profile));
    auto canonical = bip39::parse_phrase(phrase);
    if (canonical.is_error()) return fail(SignerError::validation("Invalid mnemonic: " + canonical.error()));
    auto seed = bip39::seed_from_phrase(canonical.value(), passphrase);
    // Wiped before the seed's error is looked at, so the phrase is cleared on both paths.
    wipe_string(canonical.value());
    if (seed.is_error()) return fail(SignerError::validation("Invalid mnemonic: " + seed.error()));

    // The first half of the BIP39 seed is the ed25519 secret itself: no derivation path.
    std::array<std::uint8_t, solana::kSecretKeySize> secret{};
    std::copy_n(seed.value().begin(), secret.size(), secret.begin());
    // The seed and the copied half are each cleared as soon as the next form exists, before
    // adopt() starts its slow key derivation.
    sodium_memzero(seed.value().data(), seed.value().size());
    auto keypair = solana::Keypair::from_seed(secret);
    sodium_memzero(secret.data(), secret.size());

    return adopt(std::move(keypair), passphrase, profile, "Wallet ripristinato — Pubkey: {}");
}

// Returns copies, so that open() can work while the keystore changes. The data is tested first: a
// keystore that never had a keypair reports not found, while one with data but no salt or nonce
// reports a decryption error. The size checks catch a malformed record before any key derivation
// is spent on it.
Result<Keystore::Sealed, SignerError> Keystore::sealed() const {
    logger()->info("Attempting to unlock Keystore (profile: {})", profile_text(m_security_profile));
    if (!m_encrypted_data) {
        logger()->warn("Unlock failed: No encrypted data found");
        return fail(SignerError::keypair_not_found());
    }
    if (!m_salt) {
        logger()->warn("Unlock failed: No salt found");
        return fail(SignerError::decryption("Missing salt"));
    }
    if (!m_nonce) {
        logger()->warn("Unlock failed: No nonce found");
        return fail(SignerError::decryption("Missing nonce"));
    }
    if (m_salt->size() != crypto::kSaltSize) return fail(SignerError::decryption("Invalid salt size"));
    if (m_nonce->size() != crypto::kNonceSize) return fail(SignerError::decryption("Invalid nonce size"));
    return Sealed{*m_salt, *m_nonce, *m_encrypted_data, m_security_profile, m_generation};
}

// Static, so it depends on the copy alone. The profile must be the one used for encryption, since
// it selects the Argon2id parameters; another would derive a different key and fail the tag.
Result<solana::Keypair, SignerError> Keystore::open(const Sealed& sealed, std::string_view passphrase) {
    auto key = crypto::derive_key(as_bytes(passphrase), sealed.salt, profile_params(sealed.profile));
    if (key.is_error()) {
        logger()->warn("Unlock failed: Key derivation error");
        return fail(SignerError::invalid_passphrase());
    }
    auto plain = crypto::aes_gcm_decrypt(key.value(), sealed.nonce, sealed.encrypted_data);
    if (plain.is_error()) {
        // Set-up trouble is kept apart from a failed tag. A wrong passphrase and altered data both
        // end in the second case, because GCM cannot tell them apart, and both are reported as an
        // invalid passphrase.
        if (plain.error().step == crypto::CipherError::Step::Init)
            return fail(SignerError::decryption("Cipher init: " + plain.error().text));
        logger()->warn("Unlock failed: Invalid passphrase (decryption failed)");
        return fail(SignerError::invalid_passphrase());
    }
    if (plain.value().size() != solana::kKeypairSize)
        return fail(SignerError::decryption("Invalid keypair size"));
    auto keypair = solana::Keypair::from_bytes(plain.value().bytes());
    if (keypair.is_error()) return fail(SignerError::decryption("Invalid keypair: " + keypair.error()));
    return keypair.release_value();
}

// The generation alone is not enough: encrypt_keypair() and from_persistable() replace the
// encrypted form without drawing a new number, so the contents are compared as well.
bool Keystore::holds(const Sealed& sealed) const {
    return m_generation == sealed.generation && m_encrypted_data == sealed.encrypted_data &&
           m_salt == sealed.salt && m_nonce == sealed.nonce && m_security_profile == sealed.profile;
}

void Keystore::hold_opened(solana::Keypair keypair) {
    hold(std::move(keypair));
    logger()->info("Keystore unlocked successfully");
}

// The three steps in one call, for a caller that keeps the keystore to itself throughout; hence no
// holds() test. A failure returns before hold_opened(), so a keypair already held stays held.
Status<SignerError> Keystore::unlock(std::string_view passphrase) {
    const Sealed sealed_keypair = DRAVIK_TRY(sealed());
    hold_opened(DRAVIK_TRY(open(sealed_keypair, passphrase)));
    return ok();
}

void Keystore::lock() {
    // Comes before the early return on purpose: locking a keystore that is already locked must
    // still outdate an unlock that is in progress.
    changed();
    if (!m_keypair) return;
    logger()->info("Locking keystore — azzeramento keypair dalla memoria");
    m_keypair.reset();
}

// Rebuilds a second keypair from the held one's bytes. The caller owns it, and a later lock() does
// not take it away.
Result<solana::Keypair, SignerError> Keystore::get_keypair() const {
    if (!m_keypair) return fail(SignerError::locked(kKeystoreIsLocked));
    auto copy = solana::Keypair::from_bytes(m_keypair->bytes());
    if (copy.is_error()) return fail(SignerError::decryption("Keypair invalid: " + copy.error()));
    return copy.release_value();
}

Result<solana::Signature, SignerError> Keystore::sign_bytes(std::span<const std::uint8_t> bytes) const {
    if (!m_keypair) return fail(SignerError::locked(kKeystoreIsLocked));
    return m_keypair->sign(bytes);
}

Result<solana::Signature, SignerError> Keystore::sign_transaction(
    const solana::Transaction& transaction) const {
    if (!m_keypair) return fail(SignerError::locked(kKeystoreIsLocked));
    // The signature covers the serialized message only, not the transaction's signature list, and
    // it is returned rather than written into the transaction.
    const auto message = transaction.message.serialize();
    return m_keypair->sign(message);
}

// Each BIP39 word carries 11 bits, of which one in 33 is checksum: 12 words are 132 bits, 128 of
// entropy and 4 of checksum, hence 16 bytes; 24 words are 264 bits, hence 32 bytes. Other counts
// are refused.
Result<std::string, SignerError> Keystore::generate_seed_phrase(std::uint8_t word_count) {
    std::size_t entropy_bytes = 0;
    switch (word_count) {
        case 12:
            entropy_bytes = 16;
            break;
        case 15:
            entropy_bytes = 20;
            break;
        case 18:
            entropy_bytes = 24;
            break;
        case 21:
            entropy_bytes = 28;
            break;
        case 24:
            entropy_bytes = 32;
            break;
        default:
            return fail(SignerError::validation("Word count " + std::to_string(word_count) +
                                                " not supported. Use 12/15/18/21/24."));
    }
    SecretBuffer entropy(entropy_bytes);
    randombytes_buf(entropy.data(), entropy.size());
    auto phrase = bip39::phrase_from_entropy(entropy.bytes());
    if (phrase.is_error()) return fail(SignerError::validation("Mnemonic generation: " + phrase.error()));
    return phrase.release_value();
}

// Carries the encrypted form and its description, never the held keypair, so it gives the same
// record locked or unlocked.
PersistableKeystore Keystore::to_persistable() const {
    PersistableKeystore record;
    record.salt = m_salt;
    record.nonce = m_nonce;
    record.encrypted_data = m_encrypted_data;
    record.os_keyring_service = m_os_keyring_service;
    record.security_profile = m_security_profile;
    if (m_pubkey) record.pubkey = m_pubkey->to_base58();
    return record;
}

std::string Keystore::to_file_text() const {
    return json::to_pretty(to_persistable());
}

Status<SignerError> Keystore::save_to_file(const std::filesystem::path& path) const {
    auto written = write_file_atomic(path, to_file_text(), kPrivateFileMode);
    if (written.is_error()) return fail(SignerError::io(written.release_error()));
    logger()->info("Keystore persisted to {}", quote_path(path));
    return ok();
}

Status<SignerError> Keystore::load_from_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A path whose status cannot be read counts as no keystore; a file that exists but cannot be
    // read is an I/O error below.
    if (ec || !std::filesystem::exists(status)) return fail(SignerError::keypair_not_found());
    auto text = read_file(path);
    if (text.is_error()) return fail(SignerError::io(text.release_error()));
    auto parsed = json::parse_text(text.value());
    if (parsed.is_error()) return fail(SignerError::validation("Corrupt keystore file: " + parsed.error()));
    auto record = json::read<PersistableKeystore>(parsed.value());
    if (record.is_error()) return fail(SignerError::validation("Corrupt keystore file: " + record.error()));
    DRAVIK_TRY(from_persistable(record.value()));
    logger()->info("Keystore loaded from {}", quote_path(path));
    return ok();
}

// Restores fields without proving that they belong together: sealed() later checks the salt and
// nonce sizes, and open() finds altered ciphertext through the tag.
Status<SignerError> Keystore::from_persistable(const PersistableKeystore& record) {
    m_salt = record.salt;
    m_nonce = record.nonce;
    m_encrypted_data = record.encrypted_data;
    m_os_keyring_service = record.os_keyring_service;
    m_security_profile = record.security_profile;
    if (record.pubkey) {
        auto parsed = solana::Pubkey::from_base58(*record.pubkey);
        if (parsed.is_error())
            return fail(SignerError::validation("Bad pubkey in keystore: " + parsed.error()));
        m_pubkey = parsed.value();
    }
    return ok();
}

}  // namespace dravik::signer
