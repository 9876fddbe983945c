#pragma once
// The signer service: the one owner of the keystore. It knows which file belongs to the current
// user, saves through a temporary file, unlocks under a rate limit on failed attempts and locks
// again when an auto-lock timer fires.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/guarded.h"
#include "runtime/runtime.h"
#include "signer/account_session.h"
#include "signer/credential_store.h"
#include "signer/error.h"
#include "signer/keystore.h"
#include "signer/types.h"
#include "solana/keypair.h"
#include "solana/pubkey.h"
#include "util/result.h"

namespace dravik::solana {
struct Transaction;
}

namespace dravik::signer {

// Five failed unlocks within five minutes of the first one lock further attempts out until those
// five minutes have passed: enough for typing mistakes, far too few for guessing.
inline constexpr std::string_view kUnlockRateKey = "global_unlock";
inline constexpr std::uint32_t kMaxFailedUnlocks = 5;
inline constexpr std::chrono::seconds kUnlockWindow{300};
// The unlock period when the caller does not name one.
inline constexpr std::uint64_t kDefaultUnlockMinutes = 15;

class SignerService {
public:
    using Clock = std::chrono::steady_clock;

    // What tests change: the monotonic clock of the rate limit, the length of one auto-lock
    // "minute" and the credential store of the paranoid profile.
    struct Options {
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        Clock::duration minute = std::chrono::minutes(1);
        std::shared_ptr<CredentialStore> credential_store = system_credential_store();
    };

    // Starts on the master keystore (master_keystore.dat in the folder, when it exists).
    static std::shared_ptr<SignerService> new_with_dir(std::filesystem::path dir, runtime::Runtime& runtime);
    static std::shared_ptr<SignerService> new_with_dir(std::filesystem::path dir, runtime::Runtime& runtime,
                                                       Options options);

    SignerService(std::filesystem::path dir, runtime::Runtime& runtime, Options options);
    SignerService(const SignerService&) = delete;
    SignerService& operator=(const SignerService&) = delete;

    const std::filesystem::path& base_dir() const { return m_base_dir; }
    // The current user's keystore file, or master_keystore.dat without a current user.
    std::filesystem::path keystore_path() const;
    // The keystore file of that user, or master_keystore.dat for none.
    std::filesystem::path keystore_path_of(const std::optional<std::string>& user) const;
    static std::filesystem::path user_keystore_path(const std::filesystem::path& base_dir,
                                                    std::string_view user_id);
    // The keystore file's temporary companion: the same path with the extension "tmp".
    static std::filesystem::path temporary_path(const std::filesystem::path& keystore_file);

    // Writes the held keystore to its file; refuses to replace a file with an empty keystore.
    Status<SignerError> save_keystore();

    // A new random keypair (or the phrase's keypair) under the passphrase, saved to the current
    // keystore file and held unlocked with an auto-lock after `minutes`. The rate limit is
    // checked first; a refusal, a failed creation or a failed save leave the earlier keystore
    // in memory and on disk as it was.
    Result<CreatedKeystore, SignerError> create_keystore(std::string_view passphrase, SecurityProfile profile,
                                                         std::uint64_t minutes = kDefaultUnlockMinutes);
    Result<CreatedKeystore, SignerError> restore_keystore(std::string_view phrase,
                                                          std::string_view passphrase,
                                                          SecurityProfile profile,
                                                          std::uint64_t minutes = kDefaultUnlockMinutes);
    // Restores a new user's keystore into users/<id>/keystore.dat and only then switches to that
    // user, unlocked with an auto-lock after `minutes`. A failure leaves the current user and its
    // keystore as they were (and no new folder behind).
    Result<CreatedKeystore, SignerError> restore_keystore_for_user(
        std::string_view user_id, std::string_view phrase, std::string_view passphrase,
        SecurityProfile profile, std::uint64_t minutes = kDefaultUnlockMinutes);

    // The two halves of restore_keystore_for_user, for a caller with a step of its own between
    // them: the keystore written to the new user's file (`made` receives it; the current user
    // and the held keystore untouched), then that keystore made current.
    Result<CreatedKeystore, SignerError> write_user_keystore(std::string_view user_id,
                                                             std::string_view phrase,
                                                             std::string_view passphrase,
                                                             SecurityProfile profile, Keystore& made);
    // The earlier session's timers all stop: the new one locks after `minutes`, never before.
    void adopt_user_keystore(std::string_view user_id, Keystore keystore, std::uint64_t minutes);

    // A user's keystore file opened with the passphrase beside the held one: the current user,
    // the held keystore, its lock state and the auto-lock stay as they are whatever the outcome,
    // so a wrong passphrase never makes that account current. The attempt counts under the rate
    // limit like unlock; an unreadable file is an empty keystore ("Keypair not found").
    Result<Keystore, SignerError> open_user_keystore(std::string_view user_id, std::string_view passphrase);

    // Locks, makes the user current and loads its keystore (empty when missing or unreadable).
    Status<SignerError> switch_to_user(std::string_view user_id);
    // The same for a user as current_user_id() names it (none: the master keystore); the keystore
    // it loads stays locked.
    Status<SignerError> switch_to(const std::optional<std::string>& user_id);
    std::optional<std::string> current_user_id() const;
    // The current user while its keystore is unlocked, read as one state: none while locked and
    // none on the master keystore.
    std::optional<std::string> unlocked_user_id() const;
    // The account's session, which every lock (by hand, the auto-lock, a switch) ends.
    const std::shared_ptr<AccountSessions>& sessions() const { return m_sessions; }

    // Checking the rate limit, trying the passphrase and counting a failure are one step, so
    // concurrent attempts never get past the limit.
    Status<SignerError> unlock(std::string_view passphrase, std::uint64_t minutes);
    Status<SignerError> lock();

    Result<solana::Keypair, SignerError> get_keypair() const;
    Result<solana::Pubkey, SignerError> get_public_key() const;
    Result<solana::Signature, SignerError> sign_message(std::span<const std::uint8_t> message) const;
    Result<solana::Signature, SignerError> sign_transaction(const solana::Transaction& transaction) const;
    // The same signature together with the key that made it, both under one hold of the lock.
    struct KeyedSignature {
        solana::Pubkey signer;
        solana::Signature signature;
    };
    Result<KeyedSignature, SignerError> sign_transaction_with_key(
        const solana::Transaction& transaction) const;

    bool is_locked() const;
    bool is_unlocked() const;
    bool has_data() const;
    // The public key kept with the keystore (readable while locked).
    std::optional<solana::Pubkey> stored_public_key() const;

    Status<SignerError> check_rate_limit(std::string_view key);
    void record_failure(std::string_view key);
    void schedule_auto_lock(std::uint64_t minutes);
    void cancel_auto_lock();
    // A new period for the session that is open: the keystore now locks `minutes` from this call,
    // and no earlier timer locks it before. False, and nothing scheduled, while it is locked.
    bool restart_auto_lock(std::uint64_t minutes);

private:
    struct FailedAttempts {
        std::uint32_t count = 0;
        Clock::time_point first_failure;
    };
    using AttemptsMap = std::map<std::string, FailedAttempts, std::less<>>;
    // The latest unlock's timer, which lock and switch stop, and those it displaced, which still
    // fire at their own time unless a new period replaces them all.
    struct AutoLockTimers {
        std::optional<runtime::TimerHandle> latest;
        std::vector<runtime::TimerHandle> displaced;
    };

    Status<SignerError> check_rate_limit_in(AttemptsMap& attempts, std::string_view key);
    void record_failure_in(AttemptsMap& attempts, std::string_view key);
    // Creation and restore share everything but the step that makes the keypair.
    Result<CreatedKeystore, SignerError> replace_keystore(
        const std::function<Result<CreatedKeystore, SignerError>(Keystore&)>& make, std::uint64_t minutes);
    runtime::TimerHandle start_auto_lock_timer(std::uint64_t minutes);
    Status<SignerError> persist(const Keystore& keystore, const std::filesystem::path& file) const;
    // Derives the key and holds the keypair; the keystore's lock is not held during the derivation.
    Status<SignerError> open_keystore(std::string_view passphrase);

    // Lock order: m_unlock_attempts, then m_sessions, then m_keystore, then m_current_user_id;
    // m_auto_lock_handle is taken alone or under m_unlock_attempts or m_keystore. An unlock derives its key
    // (25-150 ms) under m_unlock_attempts only, so that reads of m_keystore go on meanwhile; a
    // creation derives and writes the Secret Service item under none of them.
    std::filesystem::path m_base_dir;
    runtime::Runtime* m_runtime = nullptr;
    Options m_options;
    // The auto-lock timers hold this handle, so it outlives the service's other members.
    std::shared_ptr<runtime::RwGuarded<Keystore>> m_keystore;
    // Held by the auto-lock timers too, which end the session when they lock.
    std::shared_ptr<AccountSessions> m_sessions = std::make_shared<AccountSessions>();
    runtime::RwGuarded<std::optional<std::string>> m_current_user_id;
    runtime::RwGuarded<AutoLockTimers> m_auto_lock_handle;
    runtime::RwGuarded<AttemptsMap> m_unlock_attempts;
};

}  // namespace dravik::signer
