#pragma once
// The frame every chain command follows: the command chooses the signing keypairs and hands
// copies of them to a job on the blocking pool (no lock held while the network is used); the job
// sends each group of instructions as one legacy transaction, signed and confirmed. Nothing here
// reads the application's state.

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error/dravik_error.h"
#include "runtime/runtime.h"
#include "solana/instruction.h"
#include "solana/keypair.h"
#include "solana/rpc_client.h"
#include "util/result.h"

namespace dravik::registry {

// Chain commands report their steps as plain lines on standard error ("[BRQ] ...").
void chain_log(std::string_view line);

// Runs the job on the blocking pool and waits for it. A job that cannot be joined (it threw, or
// the pool dropped it at shutdown) gives the internal error "Task join: {}".
template <typename T, typename F>
Result<T, DravikError> run_blocking_job(runtime::Runtime& runtime, F&& job) {
    auto future = runtime.spawn_blocking(std::forward<F>(job));
    try {
        return future.get();
    } catch (const std::exception& error) {
        return fail(DravikError::internal(std::string("Task join: ") + error.what()));
    } catch (...) {
        return fail(DravikError::internal("Task join: the job failed"));
    }
}

struct SendFailure {
    enum class Stage { Blockhash, Send };
    Stage stage = Stage::Send;
    std::string message;  // the client's error text
};

// How a command words a failed send: an RPC error for the blockhash, a Brq error for the rest,
// each text followed by the client's error text.
struct SendErrorTexts {
    std::string_view send;
    std::string_view blockhash = "get_latest_blockhash: ";
};
DravikError send_error(const SendFailure& failure, const SendErrorTexts& texts);

// Asks for the latest blockhash, builds a transaction of the instructions with the payer as fee
// payer, signs it with the payer and the co-signers, then sends and confirms it at the client's
// commitment.
Result<solana::Signature, SendFailure> send_instructions(
    solana::RpcClient& client, const solana::Keypair& payer,
    std::span<const solana::Instruction> instructions,
    std::span<const solana::Keypair* const> co_signers = {}, const solana::ConfirmOptions& options = {});

}  // namespace dravik::registry
