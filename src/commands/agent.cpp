/*
 * Registers, publishes, lists, looks up and removes agent records, and reads profile and dashboard
 * figures through chain jobs. The records live in the shared agents_map, keyed by the agent's
 * address text; a command that changes one does so under the write lock, lets the lock go and then
 * saves the map to disk. Register and publish first run their job with a signing key and touch the
 * map only once it has succeeded, so a failed job leaves the records as they were. No command
 * holds the map's lock while a chain job runs.
 */
#include "commands/agent.h"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "commands/keypair_source.h"
#include "registry/chain.h"
#include "signer/service.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/log.h"

namespace dravik::commands {

namespace {

using solana::Keypair;
using solana::Pubkey;

constinit log::Target logger{"quorvel_dravik_lib::commands::agent"};

constexpr std::string_view kBadName = "Nome agente non valido (1-64 caratteri)";
constexpr std::string_view kNoKeypair =
    "Keystore locked o nessun wallet caricato. Crea o importa un wallet prima.";
constexpr std::string_view kNoWallet = "Wallet non caricato. Chiama wallet_load prima.";
constexpr std::string_view kMissingPubkey = "Campo 'pubkey' mancante";

// The member "pubkey" of an input, as a text and as an address.
struct NamedAgent {
    std::string text;
    Pubkey key;
};

// A missing or non-text member and a text that is not an address give different errors. The text
// is kept beside the parsed key because the records are looked up by text.
Result<NamedAgent, DravikError> read_pubkey_argument(const nlohmann::json& input) {
    if (!input.is_object()) return fail(DravikError::brq(std::string(kMissingPubkey)));
    auto it = input.find("pubkey");
    if (it == input.end() || !it->is_string()) return fail(DravikError::brq(std::string(kMissingPubkey)));
    std::string text = it->get<std::string>();
    auto key = Pubkey::from_base58(text);
    if (key.is_error()) return fail(DravikError::brq("Pubkey non valida: " + key.error()));
    return NamedAgent{std::move(text), key.value()};
}

// The agent records' not-found errors carry their own user message and are not recoverable.
DravikError not_found(std::string message, std::string_view user_message) {
    return DravikError::with_user_message(ErrorKind::NotFound, std::move(message), std::string(user_message),
                                          false);
}

// A failed write is only logged: the change stays in memory and the command that made it still
// succeeds.
void save_agents(AppState& state, std::string_view command) {
    if (auto saved = state.save_agents_to_file(); saved.is_error())
        logger()->error("{}: agents.json could not be written: {}", command, saved.error());
}

// The keypair that owns a record: the unlocked keystore's or the loaded wallet's. Registration
// signs with the keystore first, so either may own an agent created here.
Result<Keypair, DravikError> owner_keypair(AppState& state, const std::string& owner,
                                           const std::string& pubkey) {
    // A keystore that gives no keypair is not an error here, and neither is one holding another
    // address: both fall through to the wallet. With A in the keystore and B in the wallet, an
    // agent of B is signed by the wallet, and one of C ends in the error that names C.
    if (auto keystore = state.signer_service->get_keypair();
        keystore.is_ok() && keystore->pubkey().to_base58() == owner)
        return keystore.release_value();
    // Two failures are told apart: an error while copying the wallet is passed on as it is, while
    // an empty result means no wallet is loaded.
    auto wallet = DRAVIK_TRY(copy_loaded_wallet(state));
    if (!wallet) return fail(DravikError::signer(std::string(kNoWallet)));
    if (wallet->pubkey().to_base58() != owner)
        return fail(DravikError::signer("L'agente " + pubkey + " appartiene a " + owner +
                                        ": sblocca il keystore o carica il wallet che lo possiede."));
    return std::move(*wallet);
}

}  // namespace

Result<AgentDescriptorDto, DravikError> agent_register(RegisterAgentInput input, AppState& state,
                                                       runtime::Runtime& runtime) {
    // Checked before a keypair is taken, so a bad name is reported even while the keystore is
    // locked.
    if (registry::is_invalid_agent_name(input.name)) return fail(DravikError::brq(std::string(kBadName)));
    registry::SigningCopy signing =
        registry::SigningCopy::of(DRAVIK_TRY(take_signing_keypair(state, kNoKeypair)));
    registry::RegisterJob job{state.brq_config.rpc_url,
                              state.brq_config.program_id,
                              std::move(signing),
                              {std::move(input.name), std::move(input.description),
                               std::move(input.protocols), std::move(input.x402_endpoint)}};
    // The job is moved into the lambda, which must be mutable for run to be called on a job it may
    // change. An error returns from here, before anything is recorded.
    const AgentDescriptorDto record = DRAVIK_TRY(registry::run_blocking_job<AgentDescriptorDto>(
        runtime, [job = std::move(job)]() mutable { return job.run(); }));
    {
        // The braces end the write lock before the save. Assignment through the index replaces a
        // record already held under the same address.
        auto agents = state.agents_map->write();
        (*agents)[record.pubkey] = record;
    }
    save_agents(state, "agent_register");
    return record;
}

// Works in three steps: read the owner under the read lock, run the job with no lock held, then
// find the record again under the write lock and mark it. An unknown agent is reported before any
// key is asked for.
Result<AgentDescriptorDto, DravikError> agent_publish(nlohmann::json input, AppState& state,
                                                      runtime::Runtime& runtime) {
    const NamedAgent named = DRAVIK_TRY(read_pubkey_argument(input));
    std::string owner;
    {
        auto agents = state.agents_map->read();
        auto it = agents->find(named.text);
        if (it == agents->end())
            return fail(not_found("Agente " + named.text + " non trovato in locale", "Agente non trovato"));
        // Copied out because neither the iterator nor the record may be used once the read lock is
        // gone.
        owner = it->second.owner;
    }
    registry::SigningCopy signing =
        registry::SigningCopy::of(DRAVIK_TRY(owner_keypair(state, owner, named.text)));
    registry::PublishJob job{state.brq_config.rpc_url, state.brq_config.program_id, std::move(signing)};
    DRAVIK_TRY(
        registry::run_blocking_job<Ok>(runtime, [job = std::move(job)]() mutable { return job.run(); }));

    AgentDescriptorDto record;
    {
        auto agents = state.agents_map->write();
        // Looked up afresh because agent_close may have erased the record while the job ran. In
        // that case the job has already succeeded, yet the command answers not found and saves
        // nothing.
        auto it = agents->find(named.text);
        if (it == agents->end())
            return fail(not_found("Agente " + named.text + " non trovato dopo tx", "Agente non trovato"));
        it->second.state = "Published";
        it->second.updated_at = rfc3339_now(Rfc3339Style::Auto);
        // Copied while the lock is held, so the answer is the record exactly as it was marked.
        record = it->second;
    }
    save_agents(state, "agent_publish");
    return record;
}

// Lists only the records whose owner is among the current owner keys; with no keys the list is
// empty. The order is descending by the text of created_at, and records with equal texts keep the
// order in which the map gave them.
std::vector<AgentDescriptorDto> agent_list(AppState& state) {
    // As a set, it holds an address once even if two sources name the same key.
    std::set<std::string> owners;
    for (const Pubkey& key : agent_owner_keys(state)) owners.insert(key.to_base58());
    std::vector<AgentDescriptorDto> listed;
    {
        // Matching records are copied out so that the sort runs after the lock is released.
        auto agents = state.agents_map->read();
        for (const auto& [key, record] : *agents)
            if (owners.count(record.owner)) listed.push_back(record);
    }
    // std::string compares as unsigned bytes, a prefix before its extensions.
    std::stable_sort(
        listed.begin(), listed.end(),
        [](const AgentDescriptorDto& a, const AgentDescriptorDto& b) { return a.created_at > b.created_at; });
    return listed;
}

// Unlike agent_list, this finds a record whoever owns it.
Result<AgentDescriptorDto, DravikError> agent_get(nlohmann::json input, AppState& state) {
    const NamedAgent named = DRAVIK_TRY(read_pubkey_argument(input));
    auto agents = state.agents_map->read();
    auto it = agents->find(named.text);
    if (it == agents->end())
        return fail(
            not_found("Agente " + named.text + " non trovato", "Agente non trovato nello storage locale"));
    // The copy into the result is made before the read lock ends with the function.
    return it->second;
}

// Works on the local map and its file alone: no chain job runs and no keypair is taken.
Result<std::nullptr_t, DravikError> agent_close(nlohmann::json input, AppState& state) {
    const NamedAgent named = DRAVIK_TRY(read_pubkey_argument(input));
    bool removed = false;
    {
        auto agents = state.agents_map->write();
        // Erasing and learning whether the record existed are one step under the lock, so of two
        // closes of the same agent at once only one succeeds. The other gets not found and skips
        // the save.
        removed = agents->erase(named.text) > 0;
    }
    if (!removed)
        return fail(
            not_found("Agente " + named.text + " non trovato", "Agente non trovato nello storage locale"));
    save_agents(state, "agent_close");
    return nullptr;
}

namespace {

// The steady clock keeps a change of the system time out of the figure. The cast cuts off the
// fraction, so 1.9 ms gives 1.
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

}  // namespace

Result<AgentProfileDto, DravikError> agent_get_profile(std::string pubkey, AppState& state,
                                                       runtime::Runtime& runtime) {
    const auto start = std::chrono::steady_clock::now();
    auto agent = Pubkey::from_base58(pubkey);
    if (agent.is_error()) return fail(DravikError::brq("Pubkey non valida: " + agent.error()));
    const registry::ProfileJob job{state.brq_config.rpc_url, state.brq_config.program_id,
                                   state.brq_config.explorer_url, agent.value()};
    // Only a failure to run the job returns here; what the job itself answered is handed on after
    // the time is logged.
    registry::ProfileOutcome outcome = DRAVIK_TRY(
        registry::run_blocking_job<registry::ProfileOutcome>(runtime, [job] { return job.run(); }));
    registry::chain_log(fmt::format("[BRQ] agent_get_profile ✅ elapsed={}ms", whole_ms_since(start)));
    return outcome;
}

Result<DashboardStatsDto, DravikError> dashboard_get_stats(AppState& state, runtime::Runtime& runtime) {
    const auto start = std::chrono::steady_clock::now();
    registry::DashboardJob job{state.brq_config.rpc_url, state.brq_config.program_id,
                               agent_owner_keys(state)};
    // With no owner keys there is nothing to total, so default figures come back without a chain
    // job. This has to precede the move of job into the lambda.
    if (job.owners.empty()) return DashboardStatsDto{};
    using StatsOutcome = Result<DashboardStatsDto, DravikError>;
    // Two results are nested: the outer one says whether the job could be run, the inner one is
    // the job's own answer. The lambda names the outer type so that an inner error travels as a
    // value, and the macro unwraps only the outer layer, leaving that error for the final return.
    StatsOutcome totals = DRAVIK_TRY(registry::run_blocking_job<StatsOutcome>(
        runtime, [job = std::move(job)] { return Result<StatsOutcome, DravikError>(job.run()); }));
    registry::chain_log(fmt::format("[BRQ] dashboard_get_stats ✅ elapsed={}ms", whole_ms_since(start)));
    return totals;
}

}  // namespace dravik::commands
