#pragma once
// The frame every chain command follows: take a signing keypair in the command body, hand a
// copy of it to a job on the blocking pool (no lock held while the network is used), and in the
// job send each group of instructions as one legacy transaction, signed and confirmed.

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

namespace dravik {
struct AppState;
}

namespace dravik::registry {

// Chain commands report their steps as plain lines on standard error ("[BRQ] ..."), one write
// per line so that concurrent jobs do not interleave within a line.
void chain_log(std::string_view line);

// The unlocked keystore's keypair, else a copy of the loaded wallet's, else a signer error with
// none_text. The locks are held only while the keypair is copied.
Result<solana::Keypair, DravikError> take_signing_keypair(AppState& state, std::string_view none_text);

// The loaded wallet's keypair, rebuilt from its 64 bytes, if one is loaded.
Result<std::optional<solana::Keypair>, DravikError> copy_loaded_wallet(AppState& state);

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

// Asks for the latest blockhash, builds a transaction of the instructions with the keypair as
// fee payer and only signer, then sends and confirms it at the client's commitment.
Result<solana::Signature, SendFailure> send_instructions(solana::RpcClient& client,
                                                         const solana::Keypair& keypair,
                                                         std::span<const solana::Instruction> instructions,
                                                         const solana::ConfirmOptions& options = {});

}  // namespace dravik::registry
