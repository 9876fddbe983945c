#pragma once
// The signer commands: initialise, unlock, lock and query the keystore, make and restore seed
// phrases, sign messages and transactions.

#include <cstddef>

#include "error/dravik_error.h"
#include "signer/error.h"
#include "signer/types.h"
#include "util/result.h"

namespace dravik {
struct AppState;
}

namespace dravik::commands {

Result<signer::PublicKeyResponse, DravikError> signer_init(signer::InitRequest input, AppState& state);
Result<std::nullptr_t, DravikError> signer_unlock(signer::UnlockRequest input, AppState& state);
Result<std::nullptr_t, DravikError> signer_lock(AppState& state);
Result<signer::KeystoreStatus, DravikError> signer_status(AppState& state);
Result<signer::PublicKeyResponse, DravikError> signer_get_pubkey(AppState& state);
Result<signer::SeedPhraseResponse, DravikError> signer_generate_seed(signer::GenerateSeedRequest input);
Result<signer::PublicKeyResponse, DravikError> signer_restore_from_seed(signer::RestoreFromSeedRequest input,
                                                                        AppState& state);
// A changed auto-lock period for the open session: it locks that many minutes (at least one) from
// now; true when a session was open, false when the keystore was locked and nothing changed.
Result<bool, DravikError> signer_set_auto_lock(signer::AutoLockRequest input, AppState& state);
Result<signer::SignTransactionResponse, DravikError> signer_sign_message(signer::SignMessageRequest input,
                                                                         AppState& state);
Result<signer::SignTransactionResponse, DravikError> signer_sign_transaction(
    signer::SignTransactionRequest input, AppState& state);

// A keystore failure as the pages see it: kind Signer, the error's display text as message.
DravikError signer_failure(const signer::SignerError& error);

}  // namespace dravik::commands
