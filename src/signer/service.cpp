/*
 * Keeps one keystore in memory behind a read-write lock and moves it between disk, unlocking and
 * signing. Creating, restoring, loading and opening a keystore work on a separate object first,
 * which replaces the held one, or goes to the caller, only once the slow or failing steps are
 * over. An unlock passes the attempt counter, derives the key from a sealed snapshot and then
 * gives the keypair to the held keystore. Creations and unlocks start an auto-lock timer; locks,
 * switches and timers all go through the session object, so a session ends together with its
 * keystore's lock.
 */
#include "signer/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "solana/transaction.h"
#include "util/files.h"
#include "util/log.h"

namespace dravik::signer {

namespace {

constinit log::Target logger{"quorvel_dravik_lib::signer::service"};

// A period so long that no timer could hold it is cut to a century: the keystore then stays
// unlocked for the life of the process, which is what such a request means.
constexpr std::uint64_t kLongestAutoLockMinutes = 100ull * 366 * 24 * 60;

// On POSIX systems a file's new directory entry is durable only once the directory itself is
// synced, so syncing the file's contents alone would not cover the replacement. An empty path
// stands for the working directory: the parent of a bare "keystore.dat" is "", which open would
// refuse. No result is reported, because by now the file has already been replaced.
void sync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A locked copy of the keystore's stored fields: the starting point of a creation, so that a
// failed one leaves the original untouched. The held keypair is never part of it.
Keystore stored_copy(const Keystore& source, std::shared_ptr<CredentialStore> store) {
    Keystore copy(std::move(store));
    // The record was made from valid fields, so reading it back cannot fail.
    MUST(copy.from_persistable(source.to_persistable()));
    return copy;
}

}  // namespace

std::shared_ptr<SignerService> SignerService::new_with_dir(std::filesystem::path dir,
                                                           runtime::Runtime& runtime) {
    // Default options mean the real steady clock, auto-lock minutes of real length and the
    // system's credential store.
    return new_with_dir(std::move(dir), runtime, Options{});
}

std::shared_ptr<SignerService> SignerService::new_with_dir(std::filesystem::path dir,
                                                           runtime::Runtime& runtime, Options options) {
    return std::make_shared<SignerService>(std::move(dir), runtime, std::move(options));
}

// The service starts without a current user, so only the master file is looked at here. A file
// that cannot be loaded is logged and does not stop the construction: the service then begins with
// an empty keystore.
SignerService::SignerService(std::filesystem::path dir, runtime::Runtime& runtime, Options options)
    : m_base_dir(std::move(dir)), m_runtime(&runtime), m_options(std::move(options)) {
    Keystore keystore(m_options.credential_store);
    const auto master = m_base_dir / "master_keystore.dat";
    std::error_code ec;
    // With the error_code overload a filesystem error reads as "not there" instead of throwing out
    // of the constructor.
    if (std::filesystem::exists(master, ec)) {
        logger()->info("Legacy keystore found at {}", quote_path(master));
        auto loaded = keystore.load_from_file(master);
        if (loaded.is_error()) {
            logger()->warn("Failed to load legacy keystore: {}", loaded.error().display());
            // A fresh object drops whatever the failed load may have left in the old one.
            keystore = Keystore(m_options.credential_store);
        }
    }
    m_keystore = std::make_shared<runtime::RwGuarded<Keystore>>(std::move(keystore));
}

std::filesystem::path SignerService::user_keystore_path(const std::filesystem::path& base_dir,
                                                        std::string_view user_id) {
    // Base "/data" and id "42" give "/data/users/42/keystore.dat", so each user has a folder that
    // can be created and removed as a unit.
    return base_dir / "users" / std::string(user_id) / "keystore.dat";
}

// "keystore.dat" becomes "keystore.tmp" in the same folder. Staying there matters because a rename
// cannot cross filesystems.
std::filesystem::path SignerService::temporary_path(const std::filesystem::path& keystore_file) {
    auto temp = keystore_file;
    temp.replace_extension("tmp");
    return temp;
}

std::filesystem::path SignerService::keystore_path() const {
    // The read guard is a temporary that lives until the end of this statement, so the user cannot
    // change while the path is being built. The returned path is a snapshot and does not follow a
    // later switch.
    return keystore_path_of(*m_current_user_id.read());
}

std::filesystem::path SignerService::keystore_path_of(const std::optional<std::string>& user) const {
    if (!user) return m_base_dir / "master_keystore.dat";
    return user_keystore_path(m_base_dir, *user);
}

std::optional<std::string> SignerService::current_user_id() const {
    return *m_current_user_id.read();
}

std::optional<std::string> SignerService::unlocked_user_id() const {
    // The keystore's lock first, as everywhere: held, neither a lock nor a switch comes between.
    auto keystore = m_keystore->read();
    if (!keystore->is_unlocked()) return std::nullopt;
    return *m_current_user_id.read();
}

// Writes the temporary file, puts it in the place of the real one, then syncs the folder. If the
// first write fails, the function returns before the real file is touched. It takes none of the
// service's locks itself, which lets replace_keystore call it while holding the keystore for
// writing.
Status<SignerError> SignerService::persist(const Keystore& keystore,
                                           const std::filesystem::path& file) const {
    const auto temp = temporary_path(file);
    DRAVIK_TRY(keystore.save_to_file(temp));
    if (auto replaced = replace_file(temp, file); replaced.is_error())
        return fail(SignerError::io(replaced.release_error()));
    // This has to follow the replacement: an earlier sync would not include the new directory
    // entry.
    sync_dir(file.parent_path());
    logger()->info("Keystore saved to {}", quote_path(file));
    return ok();
}

Status<SignerError> SignerService::save_keystore() {
    {
        auto keystore = m_keystore->read();
        if (!keystore->has_data()) {
            logger()->warn("No encrypted data to save — refusing to overwrite with empty keystore");
            return fail(SignerError::keypair_not_found());
        }
    }
    const auto file = keystore_path();
    auto keystore = m_keystore->read();
    return persist(*keystore, file);
}

// Runs `make` on a copy, saves the copy and then moves it into the held keystore. The rate limit
// shares its key with unlock, so a lockout earned by wrong passphrases blocks creation too. A
// failed creation is not itself counted as an attempt, while a successful one clears the count.
Result<CreatedKeystore, SignerError> SignerService::replace_keystore(
    const std::function<Result<CreatedKeystore, SignerError>(Keystore&)>& make, std::uint64_t minutes) {
    DRAVIK_TRY(check_rate_limit(kUnlockRateKey));

    // The keypair is made and encrypted aside, with none of the service's locks held: the key
    // derivation takes up to a second and the paranoid profile waits on the Secret Service, and
    // meanwhile every other call of the service goes on.
    const auto user = current_user_id();
    // The read guard ends with this statement, so the lock covers the copying and not the key
    // derivation that follows.
    Keystore candidate = stored_copy(*m_keystore->read(), m_options.credential_store);
    auto created = DRAVIK_TRY(make(candidate));
    {
        auto keystore = m_keystore->write();
        // A switch that came meanwhile made another account's file the current one.
        if (*m_current_user_id.read() != user)
            return fail(SignerError::validation("the account changed while its keystore was being made"));
        // Disk comes first, memory second: a failed save returns here, before the held keystore is
        // assigned, so the two do not drift apart.
        DRAVIK_TRY(persist(candidate, keystore_path_of(user)));
        *keystore = std::move(candidate);
    }
    // The new keystore is open like after an unlock: the count starts again and the auto-lock runs.
    m_unlock_attempts.write()->erase(std::string(kUnlockRateKey));
    schedule_auto_lock(minutes);
    return created;
}

Result<CreatedKeystore, SignerError> SignerService::create_keystore(std::string_view passphrase,
                                                                    SecurityProfile profile,
                                                                    std::uint64_t minutes) {
    // Capturing by reference is enough, as the lambda runs inside replace_keystore and is not kept
    // after it returns.
    return replace_keystore([&](Keystore& keystore) { return keystore.create_new(passphrase, profile); },
                            minutes);
}

Result<CreatedKeystore, SignerError> SignerService::restore_keystore(std::string_view phrase,
                                                                     std::string_view passphrase,
                                                                     SecurityProfile profile,
                                                                     std::uint64_t minutes) {
    return replace_keystore(
        [&](Keystore& keystore) { return keystore.create_from_seed(phrase, passphrase, profile); }, minutes);
}

Result<CreatedKeystore, SignerError> SignerService::restore_keystore_for_user(std::string_view user_id,
                                                                              std::string_view phrase,
                                                                              std::string_view passphrase,
                                                                              SecurityProfile profile,
                                                                              std::uint64_t minutes) {
    Keystore candidate(m_options.credential_store);
    // On failure this returns the error before adopt_user_keystore is reached, so no switch takes
    // place.
    auto created = DRAVIK_TRY(write_user_keystore(user_id, phrase, passphrase, profile, candidate));
    adopt_user_keystore(user_id, std::move(candidate), minutes);
    return created;
}

Result<CreatedKeystore, SignerError> SignerService::write_user_keystore(std::string_view user_id,
                                                                        std::string_view phrase,
                                                                        std::string_view passphrase,
                                                                        SecurityProfile profile,
                                                                        Keystore& made) {
    const auto file = user_keystore_path(m_base_dir, user_id);
    const auto folder = file.parent_path();
    std::error_code ec;
    // Asked before ensure_dir, which would otherwise make the answer true in every successful
    // case.
    const bool folder_existed = std::filesystem::exists(folder, ec);
    auto made_folder = ensure_dir(folder, kPrivateDirMode);
    if (made_folder.is_error()) return fail(SignerError::io(made_folder.release_error()));
    // Undoes only a folder that was not there before the call. One that already existed may hold
    // an earlier keystore, which a failed restore must not delete.
    auto remove_new_folder = [&] {
        if (!folder_existed) std::filesystem::remove_all(folder, ec);
    };

    // The new user's keystore is made and written aside; the switch happens only once it is on disk.
    Keystore candidate(m_options.credential_store);
    auto created = candidate.create_from_seed(phrase, passphrase, profile);
    if (created.is_error()) {
        remove_new_folder();
        return created;
    }
    auto saved = persist(candidate, file);
    if (saved.is_error()) {
        remove_new_folder();
        return fail(saved.release_error());
    }
    // Assigned after both the creation and the save have succeeded, so on an error the caller's
    // object keeps its earlier content.
    made = std::move(candidate);
    return created;
}

// Old timers are stopped first, then user and keystore change together inside the session's end,
// and the new timer starts last. Scheduling any earlier would let the clean-up above it stop the
// new timer as well.
void SignerService::adopt_user_keystore(std::string_view user_id, Keystore keystore, std::uint64_t minutes) {
    logger()->info("Switching keystore to user '{}'", user_id);
    // This stops the latest timer only; the displaced ones are aborted separately below.
    cancel_auto_lock();
    {
        // What the account's session reports as its end is its own timer's time; a timer of the
        // session before would lock it earlier.
        auto timers = m_auto_lock_handle.write();
        for (auto& earlier : timers->displaced) earlier.abort();
        timers->displaced.clear();
    }
    // The keystore stays held for writing while the user id changes, so a reader that holds the
    // keystore's lock, as unlocked_user_id does, sees either the old pair or the new pair and no
    // mixture.
    m_sessions->end([&] {
        auto held = m_keystore->write();
        *m_current_user_id.write() = std::string(user_id);
        *held = std::move(keystore);
    });
    schedule_auto_lock(minutes);
}

Result<Keystore, SignerError> SignerService::open_user_keystore(std::string_view user_id,
                                                                std::string_view passphrase) {
    // Held until the function returns. Concurrent attempts queue here, and each one sees the
    // failures counted before it.
    auto attempts = m_unlock_attempts.write();
    DRAVIK_TRY(check_rate_limit_in(*attempts, kUnlockRateKey));
    Keystore keystore(m_options.credential_store);
    const auto file = user_keystore_path(m_base_dir, user_id);
    if (std::error_code ec; std::filesystem::exists(file, ec)) {
        if (auto loaded = keystore.load_from_file(file); loaded.is_error()) {
            logger()->warn("Failed to load keystore for user {}: {}", user_id, loaded.error().display());
            keystore = Keystore(m_options.credential_store);
        }
    }
    // Only m_unlock_attempts is held while the key is derived, as for an unlock.
    auto opened = keystore.unlock(passphrase);
    if (opened.is_error()) {
        // Every error from unlock counts, not just a wrong passphrase: a user without a keystore
        // file also uses up an attempt.
        record_failure_in(*attempts, kUnlockRateKey);
        return fail(opened.release_error());
    }
    logger()->info("Unlock successful, clearing rate limit attempts");
    attempts->erase(std::string(kUnlockRateKey));
    // The opened keystore goes to the caller with no auto-lock running for it; adopt_user_keystore
    // is the step that makes it current and starts one.
    return keystore;
}

Status<SignerError> SignerService::switch_to_user(std::string_view user_id) {
    logger()->info("Switching keystore to user '{}'", user_id);
    return switch_to(std::string(user_id));
}

// The old keystore is locked and its session ended before the new file is read, so a slow or
// failing load cannot prolong the old session. The loaded keystore is assigned at the end.
Status<SignerError> SignerService::switch_to(const std::optional<std::string>& user_id) {
    cancel_auto_lock();
    m_sessions->end([&] {
        m_keystore->write()->lock();
        *m_current_user_id.write() = user_id;
    });
    // Worked out after the user has been set, so the path belongs to the new user; computed above,
    // it would name the old user's file.
    const auto file = keystore_path();
    // Loading into a separate object keeps the file access outside the keystore's write lock.
    Keystore prepared(m_options.credential_store);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        auto loaded = prepared.load_from_file(file);
        if (loaded.is_error()) {
            logger()->warn("Failed to load keystore for user {}: {}", user_id.value_or("(none)"),
                           loaded.error().display());
            prepared = Keystore(m_options.credential_store);
        }
    }
    *m_keystore->write() = std::move(prepared);
    // A missing or unreadable file is still a completed switch: the user is current, with an empty
    // keystore.
    return ok();
}

// With a limit of 5 and a window of 300 s, five failures starting at 0 s are refused at 120 s with
// 180 s remaining, and at 300 s the entry is erased and the attempt allowed. The caller must hold
// the map's write lock, since an expired entry is removed here.
Status<SignerError> SignerService::check_rate_limit_in(AttemptsMap& attempts, std::string_view key) {
    auto it = attempts.find(key);
    // Below the limit the age is not looked at, so old failures stay in the count. Four at 0 s and
    // a fifth at 400 s make five, but the next check finds the window over and clears them.
    if (it == attempts.end() || it->second.count < kMaxFailedUnlocks) return ok();
    // The cast cuts fractions off: after 299.9 s the elapsed time is 299, which is still refused,
    // with 1 s remaining.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(m_options.now() - it->second.first_failure).count();
    if (elapsed >= kUnlockWindow.count()) {
        attempts.erase(it);
        return ok();
    }
    // The clock can be replaced through the options; should it run backwards, zero is used, so the
    // reported wait never exceeds the full 300 s.
    const auto remaining = kUnlockWindow.count() - std::max<std::int64_t>(elapsed, 0);
    logger()->warn("Rate limit hit for '{}': {}s remaining", key, remaining);
    return fail(SignerError::locked("Troppi tentativi falliti. Riprova tra " + std::to_string(remaining) +
                                    " secondi."));
}

// The first failure fixes the start of the window and later ones only raise the count. Failures at
// 0, 60 and 120 s therefore still count from 0 s, and trying again does not extend the lockout.
void SignerService::record_failure_in(AttemptsMap& attempts, std::string_view key) {
    auto it = attempts.find(key);
    if (it == attempts.end())
        it = attempts.emplace(std::string(key), FailedAttempts{0, m_options.now()}).first;
    it->second.count += 1;
    logger()->warn("Failed unlock attempt {}/{} for '{}'", it->second.count, kMaxFailedUnlocks, key);
}

// Takes the map's lock itself. Code that already holds it, such as unlock, calls the _in form
// instead, which also keeps check and count under one hold.
Status<SignerError> SignerService::check_rate_limit(std::string_view key) {
    auto attempts = m_unlock_attempts.write();
    return check_rate_limit_in(*attempts, key);
}

void SignerService::record_failure(std::string_view key) {
    auto attempts = m_unlock_attempts.write();
    record_failure_in(*attempts, key);
}

Status<SignerError> SignerService::unlock(std::string_view passphrase, std::uint64_t minutes) {
    auto attempts = m_unlock_attempts.write();
    DRAVIK_TRY(check_rate_limit_in(*attempts, kUnlockRateKey));
    auto unlocked = open_keystore(passphrase);
    if (unlocked.is_error()) {
        record_failure_in(*attempts, kUnlockRateKey);
        return unlocked;
    }
    logger()->info("Unlock successful, clearing rate limit attempts");
    attempts->erase(std::string(kUnlockRateKey));
    schedule_auto_lock(minutes);
    return ok();
}

Status<SignerError> SignerService::open_keystore(std::string_view passphrase) {
    // A snapshot of the sealed data, taken under a short read lock. The derivation works on it
    // alone, and it later serves to tell whether the keystore has changed meanwhile.
    const Keystore::Sealed sealed = DRAVIK_TRY(m_keystore->read()->sealed());
    solana::Keypair keypair = DRAVIK_TRY(Keystore::open(sealed, passphrase));
    auto keystore = m_keystore->write();
    // A lock or a switch that came during the derivation stands: the unlock came first.
    if (keystore->holds(sealed)) keystore->hold_opened(std::move(keypair));
    // Also reached when the keypair was dropped because the keystore had changed: the passphrase
    // was right, so the caller clears the failures rather than counting one.
    return ok();
}

runtime::TimerHandle SignerService::start_auto_lock_timer(std::uint64_t minutes) {
    // The cap is 100 * 366 * 24 * 60 = 52,704,000 minutes. In nanoseconds that is about 3.16e18,
    // below the 9.22e18 a signed 64-bit count can hold, so the multiplication does not overflow
    // where the clock counts that way. Capping before the cast also keeps huge unsigned values
    // from turning negative.
    const auto capped = std::min(minutes, kLongestAutoLockMinutes);
    const auto delay = m_options.minute * static_cast<Clock::rep>(capped);
    auto keystore = m_keystore;
    // The callback captures the two shared handles and not `this`, so it can still run after the
    // service has been destroyed.
    return m_runtime->after(delay, [keystore, sessions = m_sessions] {
        logger()->info("Auto-lock timer expired, locking keystore");
        sessions->end([&] { keystore->write()->lock(); });
    });
}

// Unlocking for 15 minutes at minute 0 and for 60 at minute 5 leaves two timers: the displaced one
// locks at minute 15, although the latest is set for minute 65. Use restart_auto_lock where the
// new period must replace the old one.
void SignerService::schedule_auto_lock(std::uint64_t minutes) {
    logger()->info("Scheduling auto-lock in {} minutes", minutes);
    auto handle = start_auto_lock_timer(minutes);
    // An earlier timer is let go, not stopped: it still locks when its own time comes.
    auto timers = m_auto_lock_handle.write();
    // Timers that have fired or been stopped are dropped here, so the list does not grow with each
    // unlock.
    std::erase_if(timers->displaced,
                  [](const runtime::TimerHandle& t) { return t.is_finished() || t.is_aborted(); });
    if (timers->latest) timers->displaced.push_back(std::move(*timers->latest));
    timers->latest = std::move(handle);
}

// Takes the latest handle out under the guard, leaving none behind, and aborts it after the guard
// is released. Displaced timers are left alone; adopt_user_keystore and restart_auto_lock stop
// those themselves.
void SignerService::cancel_auto_lock() {
    std::optional<runtime::TimerHandle> handle;
    {
        auto timers = m_auto_lock_handle.write();
        handle.swap(timers->latest);
    }
    if (!handle) return;
    logger()->info("Cancelling existing auto-lock timer");
    handle->abort();
}

bool SignerService::restart_auto_lock(std::uint64_t minutes) {
    // Held for reading throughout, so that neither a lock nor a timer's own locking can come
    // between the question and the new timer: a locked keystore gets no timer.
    auto keystore = m_keystore->read();
    if (!keystore->is_unlocked()) return false;
    logger()->info("Auto-lock period changed: locking in {} minutes", minutes);
    // Even a period of zero is in order here: the timer's callback needs the keystore for writing
    // and so waits until this function has stored the handle and released its read lock.
    auto handle = start_auto_lock_timer(minutes);
    auto timers = m_auto_lock_handle.write();
    // Stopped rather than displaced, unlike in schedule_auto_lock: with 5 minutes left on the old
    // timer and a new period of 30, the keystore locks 30 minutes from now.
    if (timers->latest) timers->latest->abort();
    for (auto& earlier : timers->displaced) earlier.abort();
    timers->displaced.clear();
    timers->latest = std::move(handle);
    return true;
}

Status<SignerError> SignerService::lock() {
    cancel_auto_lock();
    m_sessions->end([&] { m_keystore->write()->lock(); });
    return ok();
}

Result<solana::Keypair, SignerError> SignerService::get_keypair() const {
    return m_keystore->read()->get_keypair();
}

Result<solana::Pubkey, SignerError> SignerService::get_public_key() const {
    auto key = m_keystore->read()->held_pubkey();
    // The key of the held keypair is asked for, so a locked keystore gives an error here, while
    // stored_public_key can still answer.
    if (!key) return fail(SignerError::locked(kKeystoreIsLocked));
    return *key;
}

Result<solana::Signature, SignerError> SignerService::sign_message(
    std::span<const std::uint8_t> message) const {
    return m_keystore->read()->sign_bytes(message);
}

Result<solana::Signature, SignerError> SignerService::sign_transaction(
    const solana::Transaction& transaction) const {
    return m_keystore->read()->sign_transaction(transaction);
}

Result<SignerService::KeyedSignature, SignerError> SignerService::sign_transaction_with_key(
    const solana::Transaction& transaction) const {
    // One guard spans both reads. With separate calls to get_public_key and sign_transaction, a
    // switch in between could pair one account's key with another's signature.
    auto keystore = m_keystore->read();
    auto key = keystore->held_pubkey();
    if (!key) return fail(SignerError::locked(kKeystoreIsLocked));
    const auto signature = DRAVIK_TRY(keystore->sign_transaction(transaction));
    return KeyedSignature{*key, signature};
}

// The answer can be out of date as soon as it is returned. Code that acts on it has to keep the
// guard, as restart_auto_lock does.
bool SignerService::is_unlocked() const {
    return m_keystore->read()->is_unlocked();
}
bool SignerService::is_locked() const {
    return !is_unlocked();
}
bool SignerService::has_data() const {
    return m_keystore->read()->has_data();
}
std::optional<solana::Pubkey> SignerService::stored_public_key() const {
    return m_keystore->read()->stored_pubkey();
}

}  // namespace dravik::signer
