#pragma once
// The frame every chain command follows: the command chooses the signing keypair and hands a
// copy of it (SigningCopy) with the texts it needs to a job on the blocking pool
// (run_blocking_job; no lock held while the network is used). The job rebuilds the keypair, reads
// the program id, opens its own RPC client, and sends each group of instructions as one legacy
// transaction, signed and confirmed. Nothing here reads the application's state.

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
#include "util/secret.h"

namespace dravik::registry {

// The frame's failures name the step that failed, then the failing call's own text.
inline constexpr std::string_view kKeypairInvalid = "Keypair invalid: ";
inline constexpr std::string_view kKeypairFromBytes = "Keypair from_bytes: ";
inline constexpr std::string_view kProgramIdInvalid = "Program ID non valido: ";

// What a command hands a signing job: the keypair's 64-byte form (wiped when dropped, on every
// path) and its public key, the fee payer.
struct SigningCopy {
    SecretBuffer keypair_bytes;
    solana::Pubkey wallet;

    static SigningCopy of(const solana::Keypair& keypair);
};

// The job's keypair rebuilt from its copy, which is wiped whether or not that succeeds; a failure
// is a signer error with error_text before the rebuild's reason.
Result<solana::Keypair, DravikError> rebuild_keypair(SigningCopy& copy,
                                                     std::string_view error_text = kKeypairInvalid);

// The registry program's address read from its text; a failure is an internal error.
Result<solana::Pubkey, DravikError> read_program_id(std::string_view text,
                                                    std::string_view error_text = kProgramIdInvalid);

// The one RPC client of a job: commitment "confirmed", 30 seconds per request. A job opens it
// before its first request and drops it when it ends; nothing is kept between jobs.
solana::RpcClient open_client(const std::string& rpc_url);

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
