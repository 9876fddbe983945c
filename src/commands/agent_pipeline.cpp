/*
 * Validation is passed straight to the registry, and a receipt is computed locally from the steps
 * the caller reports, with no keypair and no job. The other three commands share one path: parse
 * the agent key, check the remaining input, copy the signing keypair, build a job from that copy
 * and the configured endpoints, and run it through run_blocking_job. DRAVIK_TRY ends a command at
 * its first failure, so the order of the checks decides which error the caller sees.
 */
#include "commands/agent_pipeline.h"

#include <spdlog/fmt/fmt.h>

#include <chrono>

#include "commands/keypair_source.h"
#include "registry/brq.h"
#include "registry/chain.h"
#include "registry/unicode.h"
#include "solana/programs/token_metadata.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/codec.h"
#include "util/saturating.h"
#include "util/sha256.h"

namespace dravik::commands {

namespace {

using registry::chain_log;
using solana::Pubkey;

constexpr std::string_view kNoKeypair = "Keystore locked o nessun wallet caricato.";

// ---------------------------------------------------------------- receipts

std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------- chain steps

// The pipeline's keypair source, copied for its job.
Result<registry::SigningCopy, DravikError> signing_copy(AppState& state) {
    return registry::SigningCopy::of(DRAVIK_TRY(take_signing_keypair(state, kNoKeypair)));
}

// The commands that take an agent key call this first, so a malformed key is refused before a
// keypair is taken or a job is built. The decoder's own reason is kept in the message.
Result<Pubkey, DravikError> read_agent_pubkey(const std::string& text) {
    auto key = Pubkey::from_base58(text);
    if (key.is_error()) return fail(DravikError::brq("Agent pubkey non valida: " + key.error()));
    return key.value();
}

}  // namespace

ValidationResult agent_validate(ValidateAgentInput input) {
    return validate_agent(input);
}

// For the action "deploy" with one step completed in 1200 ms, one failed after 300 ms and one
// completed without a time, total is 1500 and completed is 2, so the text hashed is the agent key
// followed by ":deploy:2:1500".
Result<ReceiptGenerateResult, DravikError> receipt_generate(ReceiptGenerateInput input) {
    const Pubkey agent = DRAVIK_TRY(read_agent_pubkey(input.agent_pubkey));
    const std::string agent_text = agent.to_base58();
    chain_log("[RECEIPT] Generazione receipt per " + input.action);
    chain_log("[RECEIPT] Agente: " + agent_text);
    chain_log(fmt::format("[RECEIPT] Steps: {}", input.steps.size()));
    std::uint64_t total = 0;
    std::size_t completed = 0;
    for (const auto& step : input.steps) {
        // Time counts whatever the step's status, and a step without a time adds nothing. The sum
        // stops at the type's maximum instead of wrapping.
        if (step.elapsed_ms) total = saturating_add(total, *step.elapsed_ms);
        if (step.status == "completed") ++completed;
    }
    chain_log(fmt::format("[RECEIPT] Totale tempo: {}ms", total));
    chain_log(fmt::format("[RECEIPT] Steps completati: {}/{}", completed, input.steps.size()));

    ReceiptGenerateResult receipt;
    receipt.receipt_id = fmt::format("receipt_{}_{}", agent_text.substr(0, 8), unix_seconds_now());
    // Neither the clock nor the step ids enter this text, so the same key, action and totals give
    // the same digest on a later call, while the id and timestamp move on.
    const std::string text = fmt::format("{}:{}:{}:{}", input.agent_pubkey, input.action, completed, total);
    receipt.signature = hex_encode(sha256(text));
    receipt.timestamp = rfc3339_now(Rfc3339Style::Auto);
    chain_log(fmt::format("[RECEIPT] Receipt generato ✅ id={} signature={}", receipt.receipt_id,
                          receipt.signature.substr(0, 16)));
    return receipt;
}

Result<DiscoveryPublishResult, DravikError> discovery_publish(DiscoveryPublishInput input, AppState& state,
                                                              runtime::Runtime& runtime) {
    const Pubkey agent = DRAVIK_TRY(read_agent_pubkey(input.agent_pubkey));
    if (input.capabilities.empty())
        return fail(DravikError::brq("Almeno una capability è richiesta per l'indicizzazione"));
    registry::SigningCopy signing = DRAVIK_TRY(signing_copy(state));
    const Pubkey program = DRAVIK_TRY(registry::read_program_id(state.brq_config.program_id));
    std::size_t categories = 0;
    // The keys must be derived while the capabilities are still intact, since the next statement
    // moves them into the job. The same call fills categories through the pointer.
    std::vector<std::string> keys = discovery_index_keys(input.capabilities, &categories);
    registry::DiscoveryJob job{state.brq_config.rpc_url,      std::move(signing), program,   agent,
                               std::move(input.capabilities), std::move(keys),    categories};
    // The closure owns the job, signing copy included, so it needs no local of this function;
    // mutable lets run() alter the job it holds.
    const DiscoveryPublishResult result = DRAVIK_TRY(registry::run_blocking_job<DiscoveryPublishResult>(
        runtime, [job = std::move(job)]() mutable { return job.run(); }));
    return result;
}

Result<MemorySetupResult, DravikError> memory_setup(MemorySetupInput input, AppState& state,
                                                    runtime::Runtime& runtime) {
    const Pubkey agent = DRAVIK_TRY(read_agent_pubkey(input.agent_pubkey));
    // The cost lookup is also the check of the type: an unknown one has no cost, and *cost below
    // relies on this return.
    const auto cost = registry::memory_cost(input.memory_type);
    if (!cost)
        return fail(DravikError::brq("Memory type deve essere 'ledger', 'vault', 'buffer', o 'digest'"));
    registry::SigningCopy signing = DRAVIK_TRY(signing_copy(state));
    const Pubkey program = DRAVIK_TRY(registry::read_program_id(state.brq_config.program_id));
    // Computed before the job is built, because memory_type is moved into it there.
    auto session = registry::memory_address(agent, input.memory_type, program);
    if (session.is_error()) return fail(DravikError::internal("Session PDA: " + session.error()));
    registry::MemoryJob job{state.brq_config.rpc_url, std::move(signing),           program, agent,
                            session.value(),          std::move(input.memory_type), *cost};
    const MemorySetupResult result = DRAVIK_TRY(registry::run_blocking_job<MemorySetupResult>(
        runtime, [job = std::move(job)]() mutable { return job.run(); }));
    return result;
}

Result<MetaplexMintResult, DravikError> metaplex_mint_identity(MetaplexMintInput input, AppState& state,
                                                               runtime::Runtime& runtime) {
    const Pubkey agent = DRAVIK_TRY(read_agent_pubkey(input.agent_pubkey));
    // size() counts bytes, so an accented letter in UTF-8 uses up two of the limit. A blank name
    // is refused as well as an empty one.
    if (registry::is_blank(input.name) || input.name.size() > solana::programs::token_metadata::kMaxNameBytes)
        return fail(DravikError::brq("Nome NFT deve essere 1-32 caratteri"));
    registry::SigningCopy signing = DRAVIK_TRY(signing_copy(state));
    registry::MintJob job{state.brq_config.rpc_url, state.brq_config.site_url, std::move(signing), agent,
                          std::move(input.name)};
    const MetaplexMintResult result = DRAVIK_TRY(registry::run_blocking_job<MetaplexMintResult>(
        runtime, [job = std::move(job)]() mutable { return job.run(); }));
    return result;
}

}  // namespace dravik::commands
