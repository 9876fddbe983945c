/*
 * Defines the data that enters and leaves the signer: the content of the keystore file and the
 * requests and replies of its commands. Each record links its members to camelCase JSON keys
 * through fields(), which the JSON layer works from. SecurityProfile is an enum and not a record,
 * so its JSON form comes from the Codec specialisation at the end.
 */
#pragma once
// Records of the keystore file and of the signer commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "signer/crypto.h"

namespace dravik::signer {

// A new profile has to be added in several places: the switches of profile_text, profile_params
// and profile_metadata, profile_from_request, the codec's list of candidates and its error text,
// and ts_type below.
enum class SecurityProfile { Standard, Strong, Paranoid };

// Describes how a keystore is protected, for showing to a user. profile_metadata fills it from the
// profile alone, so it reflects the current cost table and not values read from a file.
struct SecurityMetadata {
    std::string profile;
    std::string algorithm;
    // Counted in KiB, copied from the memory_kib of the Argon2 parameters: 32768 for standard.
    std::uint32_t memory_kb = 0;
    std::uint32_t iterations = 0;
    bool uses_os_keyring = false;

    static constexpr std::string_view record_name = "SecurityMetadata";
    // Pairs each JSON key with its member. The compiler does not notice a member left out of this
    // list, so a new one needs its entry added by hand. Renaming a key changes the outside format,
    // whereas renaming a member does not.
    static constexpr auto fields() {
        return std::tuple{json::field("profile", &SecurityMetadata::profile),
                          json::field("algorithm", &SecurityMetadata::algorithm),
                          json::field("memoryKb", &SecurityMetadata::memory_kb),
                          json::field("iterations", &SecurityMetadata::iterations),
                          json::field("usesOsKeyring", &SecurityMetadata::uses_os_keyring)};
    }
};

// The view points to a string literal, so it stays valid for the whole run of the program.
std::string_view profile_text(SecurityProfile profile);
// The Argon2id cost of each profile. The memory sizes make a guess cost 32, 64 or 256 MiB of
// memory, which is what slows down guessing on GPUs; the iterations keep an unlock well under a
// second on a desktop machine for the standard profile.
crypto::Argon2Params profile_params(SecurityProfile profile);
SecurityMetadata profile_metadata(SecurityProfile profile);
// How requests name a profile: exactly "strong" or "paranoid"; every other text and none mean
// standard, and no text is refused.
SecurityProfile profile_from_request(const std::optional<std::string>& text);

// The keystore file's record. Every member but the profile may be missing or null.
struct PersistableKeystore {
    // Absence has to remain possible: the first creation copies a keystore that holds no data yet
    // through this record.
    std::optional<std::vector<std::uint8_t>> salt;
    std::optional<std::vector<std::uint8_t>> nonce;
    std::optional<std::vector<std::uint8_t>> encrypted_data;
    std::optional<std::string> os_keyring_service;
    // Read through the codec, so a file with any other profile text is refused, whereas a request
    // with such text falls back to standard.
    SecurityProfile security_profile = SecurityProfile::Standard;
    // Stored outside the encrypted data, which is why the public key can be shown while the
    // keystore is locked.
    std::optional<std::string> pubkey;

    static constexpr std::string_view record_name = "PersistableKeystore";
    static constexpr auto fields() {
        return std::tuple{json::field("salt", &PersistableKeystore::salt),
                          json::field("nonce", &PersistableKeystore::nonce),
                          json::field("encryptedData", &PersistableKeystore::encrypted_data),
                          json::field("osKeyringService", &PersistableKeystore::os_keyring_service),
                          json::field("securityProfile", &PersistableKeystore::security_profile),
                          json::field("pubkey", &PersistableKeystore::pubkey)};
    }
};

// ---- signer command requests ----

struct InitRequest {
    std::string passphrase;
    // Plain text instead of the enum: the codec would reject an unknown name, while
    // profile_from_request accepts it as standard.
    std::optional<std::string> security_profile;

    static constexpr std::string_view record_name = "InitRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("passphrase", &InitRequest::passphrase),
                          json::field("securityProfile", &InitRequest::security_profile)};
    }
};

struct UnlockRequest {
    std::string passphrase;
    // Optional so that "no period named" differs from zero; kDefaultUnlockMinutes, 15, exists for
    // the first case.
    std::optional<std::uint64_t> timeout_minutes;

    static constexpr std::string_view record_name = "UnlockRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("passphrase", &UnlockRequest::passphrase),
                          json::field("timeoutMinutes", &UnlockRequest::timeout_minutes)};
    }
};

struct GenerateSeedRequest {
    // The type admits 0 to 255 and does not itself restrict the value to valid phrase lengths.
    std::optional<std::uint8_t> word_count;

    static constexpr std::string_view record_name = "GenerateSeedRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("wordCount", &GenerateSeedRequest::word_count)};
    }
};

struct RestoreFromSeedRequest {
    std::string mnemonic;
    std::string passphrase;
    std::optional<std::string> security_profile;

    static constexpr std::string_view record_name = "RestoreFromSeedRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("mnemonic", &RestoreFromSeedRequest::mnemonic),
                          json::field("passphrase", &RestoreFromSeedRequest::passphrase),
                          json::field("securityProfile", &RestoreFromSeedRequest::security_profile)};
    }
};

struct SignTransactionRequest {
    std::string transaction;
    std::optional<std::string> passphrase;

    static constexpr std::string_view record_name = "SignTransactionRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("transaction", &SignTransactionRequest::transaction),
                          json::field("passphrase", &SignTransactionRequest::passphrase)};
    }
};

struct SignMessageRequest {
    std::string message;
    std::optional<std::string> passphrase;

    static constexpr std::string_view record_name = "SignMessageRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("message", &SignMessageRequest::message),
                          json::field("passphrase", &SignMessageRequest::passphrase)};
    }
};

// A new auto-lock period for the session that is open.
struct AutoLockRequest {
    // Not optional, unlike the unlock request's period, so "not named" cannot be told from zero
    // here. Zero passed on to restart_auto_lock gives a timer without delay.
    std::uint64_t timeout_minutes = 0;

    static constexpr std::string_view record_name = "AutoLockRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("timeoutMinutes", &AutoLockRequest::timeout_minutes)};
    }
};

// ---- signer command replies ----

struct KeystoreStatus {
    std::string status;
    // The defaults describe a locked keystore without a keypair, so a reply that is only partly
    // filled in does not claim an open one.
    bool is_locked = true;
    bool has_keypair = false;
    std::optional<std::string> pubkey;
    std::optional<std::string> auto_lock_at;

    static constexpr std::string_view record_name = "KeystoreStatus";
    static constexpr auto fields() {
        return std::tuple{json::field("status", &KeystoreStatus::status),
                          json::field("isLocked", &KeystoreStatus::is_locked),
                          json::field("hasKeypair", &KeystoreStatus::has_keypair),
                          json::field("pubkey", &KeystoreStatus::pubkey),
                          json::field("autoLockAt", &KeystoreStatus::auto_lock_at)};
    }
};

struct PublicKeyResponse {
    std::string pubkey;
    std::optional<SecurityMetadata> metadata;

    static constexpr std::string_view record_name = "PublicKeyResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("pubkey", &PublicKeyResponse::pubkey),
                          json::field("metadata", &PublicKeyResponse::metadata)};
    }
};

struct SeedPhraseResponse {
    std::string mnemonic;
    std::uint8_t word_count = 0;

    static constexpr std::string_view record_name = "SeedPhraseResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("mnemonic", &SeedPhraseResponse::mnemonic),
                          json::field("wordCount", &SeedPhraseResponse::word_count)};
    }
};

struct SignTransactionResponse {
    std::string signature;
    std::string signed_transaction;

    static constexpr std::string_view record_name = "SignTransactionResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("signature", &SignTransactionResponse::signature),
                          json::field("signedTransaction", &SignTransactionResponse::signed_transaction)};
    }
};

}  // namespace dravik::signer

namespace dravik::json {

// This declaration has to be visible before any code uses the codec for a record with a
// SecurityProfile member; otherwise the general template would be chosen for it.
template <>
struct Codec<signer::SecurityProfile> {
    // Written out by hand and not derived from profile_text, so the names must be kept equal to
    // the ones returned there.
    static constexpr std::string_view ts_type = R"("standard" | "strong" | "paranoid")";
    static Result<signer::SecurityProfile, std::string> read(const Value& value, const ReadOptions& options);
    static Ordered write(const signer::SecurityProfile& profile);
};

}  // namespace dravik::json
