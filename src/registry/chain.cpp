#include "registry/chain.h"

#include "signer/service.h"
#include "solana/transaction.h"
#include "util/console.h"

namespace dravik::registry {

void chain_log(std::string_view line) {
    console::err_line(line);
}

DravikError send_error(const SendFailure& failure, const SendErrorTexts& texts) {
    if (failure.stage == SendFailure::Stage::Blockhash)
        return DravikError::rpc(std::string(texts.blockhash) + failure.message);
    return DravikError::brq(std::string(texts.send) + failure.message);
}

Result<solana::Signature, SendFailure> send_instructions(solana::RpcClient& client,
                                                         const solana::Keypair& payer,
                                                         std::span<const solana::Instruction> instructions,
                                                         std::span<const solana::Keypair* const> co_signers,
                                                         const solana::ConfirmOptions& options) {
    auto latest = client.get_latest_blockhash();
    if (latest.is_error()) return fail(SendFailure{SendFailure::Stage::Blockhash, latest.error().message()});
    auto transaction = solana::build_signed(instructions, payer, latest->blockhash, co_signers);
    if (transaction.is_error()) return fail(SendFailure{SendFailure::Stage::Send, transaction.error()});
    auto signature = client.send_and_confirm_transaction(*transaction, options);
    if (signature.is_error()) return fail(SendFailure{SendFailure::Stage::Send, signature.error().message()});
    return *signature;
}

}  // namespace dravik::registry
