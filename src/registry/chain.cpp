#include "registry/chain.h"

#include <cstdio>

#include "signer/service.h"
#include "solana/transaction.h"
#include "state/app_state.h"

namespace dravik::registry {

void chain_log(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

Result<std::optional<solana::Keypair>, DravikError> copy_loaded_wallet(AppState& state) {
    SecretBuffer bytes;
    {
        auto wallet = state.loaded_wallet->read();
        if (!wallet->has_value()) return std::optional<solana::Keypair>{};
        bytes = (*wallet)->to_bytes();
    }
    auto rebuilt = solana::Keypair::from_bytes(bytes.bytes());
    if (rebuilt.is_error()) return fail(DravikError::signer("Keypair invalid: " + rebuilt.error()));
    return std::optional<solana::Keypair>(rebuilt.release_value());
}

Result<solana::Keypair, DravikError> take_signing_keypair(AppState& state, std::string_view none_text) {
    if (auto keypair = state.signer_service->get_keypair(); keypair.is_ok()) return keypair.release_value();
    auto wallet = DRAVIK_TRY(copy_loaded_wallet(state));
    if (!wallet) return fail(DravikError::signer(std::string(none_text)));
    return std::move(*wallet);
}

Result<solana::Signature, SendFailure> send_instructions(solana::RpcClient& client,
                                                         const solana::Keypair& keypair,
                                                         std::span<const solana::Instruction> instructions,
                                                         const solana::ConfirmOptions& options) {
    auto latest = client.get_latest_blockhash();
    if (latest.is_error()) return fail(SendFailure{SendFailure::Stage::Blockhash, latest.error().message()});
    auto transaction = solana::build_signed(instructions, keypair, latest->blockhash);
    if (transaction.is_error()) return fail(SendFailure{SendFailure::Stage::Send, transaction.error()});
    auto signature = client.send_and_confirm_transaction(*transaction, options);
    if (signature.is_error()) return fail(SendFailure{SendFailure::Stage::Send, signature.error().message()});
    return *signature;
}

}  // namespace dravik::registry
