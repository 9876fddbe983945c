#pragma once
// The signer commands: initialise, unlock, lock and query the keystore, make and restore seed
// phrases, sign messages and transactions.

#include "error/dravik_error.h"
#include "ipc/envelope.h"
#include "signer/error.h"
#include "signer/types.h"
#include "util/result.h"

namespace dravik {
struct AppState;
}

namespace dravik::commands {

using SignerReply = Result<CmdEnvelope, DravikError>;

SignerReply signer_init(signer::InitRequest input, AppState& state);
SignerReply signer_unlock(signer::UnlockRequest input, AppState& state);
SignerReply signer_lock(AppState& state);
SignerReply signer_status(AppState& state);
SignerReply signer_get_pubkey(AppState& state);
SignerReply signer_generate_seed(signer::GenerateSeedRequest input);
SignerReply signer_restore_from_seed(signer::RestoreFromSeedRequest input, AppState& state);
SignerReply signer_sign_message(signer::SignMessageRequest input, AppState& state);
SignerReply signer_sign_transaction(signer::SignTransactionRequest input, AppState& state);

// A keystore failure as the pages see it: kind Signer, the error's display text as message.
DravikError signer_failure(const signer::SignerError& error);

}  // namespace dravik::commands
