/*
 * Looks for a key in the signer service first and in the loaded wallet second. The wallet's key
 * leaves its read lock as raw bytes and is rebuilt after the lock is released.
 */
#include "commands/keypair_source.h"

#include "registry/chain.h"
#include "signer/service.h"
#include "state/app_state.h"

namespace dravik::commands {

using solana::Keypair;
using solana::Pubkey;

Result<std::optional<Keypair>, DravikError> copy_loaded_wallet(AppState& state) {
    SecretBuffer bytes;
    {
        auto wallet = state.loaded_wallet->read();
        // No loaded wallet is an empty result, not an error; take_signing_keypair turns it into
        // none_text.
        if (!wallet->has_value()) return std::optional<Keypair>{};
        bytes = (*wallet)->to_bytes();
    }
    auto rebuilt = Keypair::from_bytes(bytes.bytes());
    if (rebuilt.is_error())
        return fail(DravikError::signer(std::string(registry::kKeypairInvalid) + rebuilt.error()));
    return std::optional<Keypair>(rebuilt.release_value());
}

Result<Keypair, DravikError> take_signing_keypair(AppState& state, std::string_view none_text) {
    // Any error from the service leads to the wallet, whatever its cause.
    if (auto keypair = state.signer_service->get_keypair(); keypair.is_ok()) return keypair.release_value();
    auto wallet = DRAVIK_TRY(copy_loaded_wallet(state));
    if (!wallet) return fail(DravikError::signer(std::string(none_text)));
    return std::move(*wallet);
}

std::vector<Pubkey> agent_owner_keys(AppState& state) {
    std::vector<Pubkey> owners;
    if (auto key = state.signer_service->get_public_key(); key.is_ok()) owners.push_back(key.value());
    {
        auto wallet = state.loaded_wallet->read();
        if (wallet->has_value()) owners.push_back((*wallet)->pubkey());
    }
    // At most two keys are gathered, so one comparison removes the duplicate.
    if (owners.size() == 2 && owners[0] == owners[1]) owners.pop_back();
    return owners;
}

}  // namespace dravik::commands
