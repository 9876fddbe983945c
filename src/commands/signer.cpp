#include "commands/signer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "commands/auto_lock_end.h"
#include "config/config.h"
#include "signer/keystore.h"
#include "signer/service.h"
#include "signer/wipe_on_exit.h"
#include "solana/transaction.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/codec.h"
#include "util/files.h"
#include "util/log.h"
#include "util/secret.h"

namespace dravik::commands {

using signer::WipeOnExit;

namespace {

constinit log::Target logger{"quorvel_dravik_lib::signer::commands"};

constexpr std::uint64_t kSigningUnlockMinutes = 5;
constexpr std::uint8_t kDefaultWordCount = 12;

// A transaction must fit one network packet. A message has no such limit, but decoding base58
// costs the square of its length: 64 KiB keeps a sign-in text or a serialised message whole and
// decodes within milliseconds.
constexpr std::size_t kMaxTransactionBytes = 1232;
constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// Base58 from the pages, refused by its length before any of it is decoded.
Result<std::vector<std::uint8_t>, std::string> decode_base58_argument(std::string_view text,
                                                                      std::size_t max_bytes,
                                                                      std::string_view what) {
    auto decoded = base58_decode_bounded(text, max_bytes);
    if (decoded.bytes) return std::move(*decoded.bytes);
    if (decoded.error == Base58Error::TooLong)
        return fail("a " + std::string(what) + " holds at most " + std::to_string(max_bytes) + " bytes");
    return fail(std::string(solana::kInvalidBase58));
}

// The keystore file a creation is about to replace is kept aside first, so that a keystore never
// disappears with the keys it held; the copy goes again when nothing was replaced after all.
template <typename Replace>
auto replacing_keystore(signer::SignerService& service, Replace replace) -> decltype(replace()) {
    const auto file = service.keystore_path();
    auto backup = keep_backup(file, compact_utc_stamp(std::chrono::system_clock::now()));
    if (backup.is_error())
        return fail(signer::SignerError::io("could not keep a backup of " + quote_path(file) + ": " +
                                            backup.error()));
    auto replaced = replace();
    if (const auto& kept = backup.value(); kept) {
        std::error_code ec;
        if (replaced.is_error())
            std::filesystem::remove(*kept, ec);
        else
            logger()->info("Replaced keystore kept as {}", quote_path(*kept));
    }
    return replaced;
}

}  // namespace

DravikError signer_failure(const signer::SignerError& error) {
    return DravikError::signer(error.display());
}

Result<signer::PublicKeyResponse, DravikError> signer_init(signer::InitRequest input, AppState& state) {
    WipeOnExit wipe(input.passphrase);
    auto service = state.signer_service;
    const auto profile = signer::profile_from_request(input.security_profile);
    auto created = replacing_keystore(*service, [&] {
        return service->create_keystore(input.passphrase, profile, signer::kDefaultUnlockMinutes);
    });
    if (created.is_error()) return fail(signer_failure(created.error()));
    return signer::PublicKeyResponse{created.value().pubkey.to_base58(), created.value().metadata};
}

Result<std::nullptr_t, DravikError> signer_unlock(signer::UnlockRequest input, AppState& state) {
    WipeOnExit wipe(input.passphrase);
    const std::uint64_t minutes = input.timeout_minutes.value_or(signer::kDefaultUnlockMinutes);
    logger()->info("Command: signer_unlock (timeout: {}m)", minutes);
    auto service = state.signer_service;
    auto unlocked = service->unlock(input.passphrase, minutes);
    if (unlocked.is_error()) {
        logger()->warn("Signer unlock command failed: {}", unlocked.error().display());
        return fail(signer_failure(unlocked.error()));
    }
    return nullptr;
}

Result<std::nullptr_t, DravikError> signer_lock(AppState& state) {
    auto service = state.signer_service;
    MUST(service->lock());
    return nullptr;
}

Result<bool, DravikError> signer_set_auto_lock(signer::AutoLockRequest input, AppState& state) {
    // As for a login, a period of 0 keeps the session open for one minute.
    const std::uint64_t minutes = std::max<std::uint64_t>(input.timeout_minutes, 1);
    const auto session_end = DRAVIK_TRY(auto_lock_end_after(minutes));
    auto service = state.signer_service;
    // The count starts at the change: the signer knows no activity of its own, and the change is
    // the user's latest.
    if (!service->restart_auto_lock(minutes)) return false;
    auto manager = state.config_manager->write();
    auto& config = manager->config();
    // What user_current reports as the session's end follows the timer of an account's session.
    if (!config.active_user_id) return true;
    config.general.auto_lock_at = session_end;
    // The timer runs already; a failed save only leaves the file's end of session behind, which
    // the next login rewrites.
    if (auto saved = manager->save(); saved.is_error())
        logger()->warn("The new end of the session was not saved: {}", saved.error().message);
    return true;
}

Result<signer::KeystoreStatus, DravikError> signer_status(AppState& state) {
    auto service = state.signer_service;
    const bool locked = service->is_locked();
    const bool unlocked = service->is_unlocked();
    const bool has_data = service->has_data();
    std::optional<std::string> pubkey;
    if (unlocked) {
        if (auto key = service->get_public_key(); key.is_ok()) pubkey = key.value().to_base58();
    } else if (has_data) {
        if (auto stored = service->stored_public_key()) pubkey = stored->to_base58();
    }
    const char* status = !has_data ? "uninitialized" : locked ? "locked" : "unlocked";
    return signer::KeystoreStatus{status, locked, has_data, std::move(pubkey), std::nullopt};
}

Result<signer::PublicKeyResponse, DravikError> signer_get_pubkey(AppState& state) {
    auto service = state.signer_service;
    auto key = service->get_public_key();
    if (key.is_error()) return fail(signer_failure(key.error()));
    return signer::PublicKeyResponse{key.value().to_base58(), std::nullopt};
}

Result<signer::SeedPhraseResponse, DravikError> signer_generate_seed(signer::GenerateSeedRequest input) {
    const std::uint8_t count = input.word_count.value_or(kDefaultWordCount);
    auto phrase = signer::Keystore::generate_seed_phrase(count);
    if (phrase.is_error()) return fail(signer_failure(phrase.error()));
    return signer::SeedPhraseResponse{phrase.release_value(), count};
}

Result<signer::PublicKeyResponse, DravikError> signer_restore_from_seed(signer::RestoreFromSeedRequest input,
                                                                        AppState& state) {
    WipeOnExit wipe_phrase(input.mnemonic);
    WipeOnExit wipe_pass(input.passphrase);
    auto service = state.signer_service;
    const auto profile = signer::profile_from_request(input.security_profile);
    auto restored = replacing_keystore(*service, [&] {
        return service->restore_keystore(input.mnemonic, input.passphrase, profile,
                                         signer::kDefaultUnlockMinutes);
    });
    if (restored.is_error()) return fail(signer_failure(restored.error()));
    return signer::PublicKeyResponse{restored.value().pubkey.to_base58(), restored.value().metadata};
}

Result<signer::SignTransactionResponse, DravikError> signer_sign_message(signer::SignMessageRequest input,
                                                                         AppState& state) {
    // The passphrase is read but never unlocks here: signing a message needs an open keystore.
    WipeOnExit wipe(input.passphrase);
    logger()->info("Command: signer_sign_message");
    auto service = state.signer_service;
    auto bytes = decode_base58_argument(input.message, kMaxMessageBytes, "message");
    if (bytes.is_error()) return fail(DravikError::signer("Invalid base58 message: " + bytes.error()));
    auto signature = service->sign_message(bytes.value());
    if (signature.is_error()) return fail(signer_failure(signature.error()));
    return signer::SignTransactionResponse{signature.value().to_base58(), ""};
}

Result<signer::SignTransactionResponse, DravikError> signer_sign_transaction(
    signer::SignTransactionRequest input, AppState& state) {
    WipeOnExit wipe(input.passphrase);
    logger()->info("Command: signer_sign_transaction");
    auto service = state.signer_service;

    if (input.passphrase && service->is_locked()) {
        logger()->info("Temporary unlock for transaction signing");
        auto unlocked = service->unlock(*input.passphrase, kSigningUnlockMinutes);
        if (unlocked.is_error()) {
            logger()->warn("Temporary unlock failed during signing");
            return fail(signer_failure(unlocked.error()));
        }
    }

    auto bytes = decode_base58_argument(input.transaction, kMaxTransactionBytes, "transaction");
    if (bytes.is_error()) return fail(DravikError::signer("Invalid base58 transaction: " + bytes.error()));
    auto decoded = solana::Transaction::decode_for_signing(bytes.value());
    if (decoded.is_error())
        return fail(DravikError::signer("Invalid transaction format: " + decoded.error()));
    auto transaction = decoded.release_value();

    auto signed_by = service->sign_transaction_with_key(transaction);
    if (signed_by.is_error()) return fail(signer_failure(signed_by.error()));

    // The signature goes to the key's own slot among the required signers; the others stay.
    const std::size_t required = transaction.message.header.num_required_signatures;
    const auto& keys = transaction.message.account_keys;
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(std::min(required, keys.size()));
    const auto slot = std::find(keys.begin(), end, signed_by.value().signer);
    if (slot == end)
        return fail(DravikError::signer("Signer " + signed_by.value().signer.to_base58() +
                                        " is not a required signer of this transaction"));
    transaction.signatures.resize(required);
    transaction.signatures[static_cast<std::size_t>(slot - keys.begin())] = signed_by.value().signature;

    const auto wire = transaction.serialize();
    return signer::SignTransactionResponse{signed_by.value().signature.to_base58(), base58_encode(wire)};
}

}  // namespace dravik::commands
