/*
 * Carries a group of instructions from a copied key to a confirmed signature. A job first turns
 * its SigningCopy back into a keypair, which uses the copy up, then opens a client and passes both
 * to send_instructions. A failure there records the stage it happened in, and send_error turns
 * that stage into the kind of error the command reports.
 */
#include "registry/chain.h"

#include "solana/transaction.h"
#include "util/console.h"

namespace dravik::registry {

void chain_log(std::string_view line) {
    console::err_line(line);
}

SigningCopy SigningCopy::of(const solana::Keypair& keypair) {
    return SigningCopy{keypair.to_bytes(), keypair.pubkey()};
}

Result<solana::Keypair, DravikError> rebuild_keypair(SigningCopy& copy, std::string_view error_text) {
    auto keypair = solana::Keypair::from_bytes(copy.keypair_bytes.bytes());
    // Wiped before the error check so that the early return cannot skip it. copy.wallet survives,
    // but the copy cannot serve a second rebuild.
    copy.keypair_bytes.wipe();
    if (keypair.is_error()) return fail(DravikError::signer(std::string(error_text) + keypair.error()));
    return keypair.release_value();
}

Result<solana::Pubkey, DravikError> read_program_id(std::string_view text, std::string_view error_text) {
    auto key = solana::Pubkey::from_base58(text);
    if (key.is_error()) return fail(DravikError::internal(std::string(error_text) + key.error()));
    return key.value();
}

solana::RpcClient open_client(const std::string& rpc_url) {
    return solana::RpcClient(rpc_url, solana::Commitment::Confirmed, solana::RpcClient::kDefaultTimeout);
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
    // Fetched first because the blockhash is part of the signed message; it also expires, so each
    // send asks for its own.
    auto latest = client.get_latest_blockhash();
    if (latest.is_error()) return fail(SendFailure{SendFailure::Stage::Blockhash, latest.error().message()});
    auto transaction = solana::build_signed(instructions, payer, latest->blockhash, co_signers);
    // A failed build or signing counts as the Send stage, so send_error reports it as a Brq error
    // although no transaction was sent.
    if (transaction.is_error()) return fail(SendFailure{SendFailure::Stage::Send, transaction.error()});
    auto signature = client.send_and_confirm_transaction(*transaction, options);
    if (signature.is_error()) return fail(SendFailure{SendFailure::Stage::Send, signature.error().message()});
    return *signature;
}

}  // namespace dravik::registry
