#include "commands/agent.h"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "registry/accounts.h"
#include "registry/chain.h"
#include "registry/unicode.h"
#include "signer/service.h"
#include "solana/rpc_client.h"
#include "state/agents_file.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/log.h"

namespace dravik::commands {

namespace {

using solana::Keypair;
using solana::Pubkey;

const char* const kTarget = "quorvel_dravik_lib::commands::agent";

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

void save_agents(AppState& state, std::string_view command) {
    if (auto saved = state.save_agents_to_file(); saved.is_error())
        log::get(kTarget)->error("{}: agents.json could not be written: {}", command, saved.error());
}

// The first steps of a job: the keypair rebuilt from its copy (which is wiped), the registry
// program read from its text, and the agent's addresses derived from the wallet.
struct JobStart {
    Keypair keypair;
    Pubkey program;
    registry::AgentAccounts accounts;
};

Result<JobStart, DravikError> start_job(SecretBuffer& keypair_bytes, const std::string& program_id,
                                        const Pubkey& wallet, std::string_view program_error) {
    auto keypair = Keypair::from_bytes(keypair_bytes.bytes());
    keypair_bytes.wipe();
    if (keypair.is_error()) return fail(DravikError::signer("Keypair from_bytes: " + keypair.error()));
    auto program = Pubkey::from_base58(program_id);
    if (program.is_error()) return fail(DravikError::internal(std::string(program_error) + program.error()));
    auto accounts = registry::derive_agent_accounts(wallet, program.value());
    if (accounts.is_error()) return fail(DravikError::internal("PDA: " + accounts.error()));
    return JobStart{keypair.release_value(), program.value(), accounts.value()};
}

std::string discriminator_text(std::span<const std::uint8_t> bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(bytes[i]);
    }
    return text + "]";
}

// What the registration job gets: copies only, so that no lock is needed while it runs.
struct RegisterJob {
    std::string rpc_url;
    std::string program_id;
    SecretBuffer keypair_bytes;
    Pubkey wallet;
    registry::RegisterAgentArgs args;

    Result<AgentDescriptorDto, DravikError> run() {
        const JobStart start =
            DRAVIK_TRY(start_job(keypair_bytes, program_id, wallet, "Program ID non valido: "));
        const Keypair& keypair = start.keypair;
        const Pubkey& program = start.program;
        const registry::AgentAccounts& accounts = start.accounts;

        solana::RpcClient client(rpc_url, solana::Commitment::Confirmed, solana::RpcClient::kDefaultTimeout);

        bool initialise = true;
        if (auto global = client.get_account_info(accounts.global); global.is_ok()) {
            registry::chain_log(fmt::format("[BRQ] global_pda={}  owner={}  lamports={}",
                                            accounts.global.to_base58(), global->owner.to_base58(),
                                            global->lamports));
            if (global->owner == program) {
                registry::chain_log("[BRQ] GlobalRegistry già inizializzato, skip init");
                initialise = false;
            }
        } else {
            registry::chain_log(fmt::format("[BRQ] global_pda={}  get_account err: {}",
                                            accounts.global.to_base58(), global.error().message()));
        }
        if (initialise) {
            registry::chain_log("[BRQ] initialize_global in corso…");
            const solana::Instruction init[] = {
                registry::initialize_global_instruction(program, wallet, accounts.global)};
            auto sent = registry::send_instructions(client, keypair, init);
            if (sent.is_ok())
                registry::chain_log("[BRQ] GlobalRegistry inizializzato ✅  sig=" + sent->to_base58());
            else if (sent.error().stage == registry::SendFailure::Stage::Blockhash)
                return fail(DravikError::rpc("blockhash (init_global): " + sent.error().message));
            else
                registry::chain_log("[BRQ] initialize_global FALLITA (continuo comunque): " +
                                    sent.error().message);
        }

        solana::Bytes data = registry::register_agent_data(args);
        registry::chain_log(fmt::format("[BRQ] accounts: wallet={} agent={} stats={} global={}",
                                        wallet.to_base58(), accounts.agent.to_base58(),
                                        accounts.stats.to_base58(), accounts.global.to_base58()));
        registry::chain_log(fmt::format("[BRQ] data_len={} discriminator={}", data.size(),
                                        discriminator_text(std::span(data).first(8))));
        const solana::Instruction instructions[] = {
            registry::register_agent_instruction(program, wallet, accounts, std::move(data))};
        auto sent = registry::send_instructions(client, keypair, instructions);
        if (sent.is_error()) {
            if (sent.error().stage == registry::SendFailure::Stage::Send)
                registry::chain_log("[BRQ] agent_register ERRORE: " + sent.error().message);
            return fail(registry::send_error(sent.error(), {"Registrazione on-chain fallita: "}));
        }
        registry::chain_log(fmt::format("[BRQ] agent_register ✅  sig={}  pda={}", sent->to_base58(),
                                        accounts.agent.to_base58()));
        const std::string now = rfc3339_now(Rfc3339Style::Auto);
        return AgentDescriptorDto{accounts.agent.to_base58(),
                                  wallet.to_base58(),
                                  std::move(args.name),
                                  std::move(args.description),
                                  std::move(args.protocols),
                                  "Created",
                                  now,
                                  now};
    }
};

struct PublishJob {
    std::string rpc_url;
    std::string program_id;
    SecretBuffer keypair_bytes;
    Pubkey wallet;

    Result<Ok, DravikError> run() {
        const JobStart start = DRAVIK_TRY(start_job(keypair_bytes, program_id, wallet, "Program ID: "));
        const solana::Instruction instructions[] = {registry::reactivate_agent_instruction(
            start.program, wallet, start.accounts.agent, start.accounts.stats)};

        solana::RpcClient client(rpc_url, solana::Commitment::Confirmed, solana::RpcClient::kDefaultTimeout);
        auto sent = registry::send_instructions(client, start.keypair, instructions);
        if (sent.is_error()) return fail(registry::send_error(sent.error(), {"agent_publish on-chain: "}));
        registry::chain_log("[BRQ] agent_publish ✅  sig=" + sent->to_base58());
        return ok();
    }
};

// The keypair that owns a record: the unlocked keystore's or the loaded wallet's. Registration
// signs with the keystore first, so either may own an agent created here.
Result<Keypair, DravikError> owner_keypair(AppState& state, const std::string& owner,
                                           const std::string& pubkey) {
    if (auto keystore = state.signer_service->get_keypair();
        keystore.is_ok() && keystore->pubkey().to_base58() == owner)
        return keystore.release_value();
    auto wallet = DRAVIK_TRY(copy_loaded_wallet(state));
    if (!wallet) return fail(DravikError::signer(std::string(kNoWallet)));
    if (wallet->pubkey().to_base58() != owner)
        return fail(DravikError::signer("L'agente " + pubkey + " appartiene a " + owner +
                                        ": sblocca il keystore o carica il wallet che lo possiede."));
    return std::move(*wallet);
}

}  // namespace

Result<std::optional<Keypair>, DravikError> copy_loaded_wallet(AppState& state) {
    SecretBuffer bytes;
    {
        auto wallet = state.loaded_wallet->read();
        if (!wallet->has_value()) return std::optional<Keypair>{};
        bytes = (*wallet)->to_bytes();
    }
    auto rebuilt = Keypair::from_bytes(bytes.bytes());
    if (rebuilt.is_error()) return fail(DravikError::signer("Keypair invalid: " + rebuilt.error()));
    return std::optional<Keypair>(rebuilt.release_value());
}

Result<Keypair, DravikError> take_signing_keypair(AppState& state, std::string_view none_text) {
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
    if (owners.size() == 2 && owners[0] == owners[1]) owners.pop_back();
    return owners;
}

void borsh_vec_string(std::vector<std::uint8_t>& buffer, std::span<const std::string> items) {
    solana::borsh_string_list(buffer, items);
}

void borsh_option_string(std::vector<std::uint8_t>& buffer, const std::optional<std::string>& value) {
    solana::borsh_optional_string(buffer, value);
}

bool is_invalid_agent_name(std::string_view name) {
    return name.size() > kMaxAgentNameBytes || registry::is_blank(name);
}

Result<AgentDescriptorDto, DravikError> agent_register(RegisterAgentInput input, AppState& state,
                                                       runtime::Runtime& runtime) {
    if (is_invalid_agent_name(input.name)) return fail(DravikError::brq(std::string(kBadName)));
    SecretBuffer keypair_bytes;
    Pubkey wallet;
    {
        const Keypair keypair = DRAVIK_TRY(take_signing_keypair(state, kNoKeypair));
        keypair_bytes = keypair.to_bytes();
        wallet = keypair.pubkey();
    }
    RegisterJob job{state.brq_config.rpc_url,
                    state.brq_config.program_id,
                    std::move(keypair_bytes),
                    wallet,
                    {std::move(input.name), std::move(input.description), std::move(input.protocols),
                     std::move(input.x402_endpoint)}};
    const AgentDescriptorDto record = DRAVIK_TRY(registry::run_blocking_job<AgentDescriptorDto>(
        runtime, [job = std::move(job)]() mutable { return job.run(); }));
    {
        auto agents = state.agents_map->write();
        (*agents)[record.pubkey] = record;
    }
    save_agents(state, "agent_register");
    return record;
}

Result<AgentDescriptorDto, DravikError> agent_publish(nlohmann::json input, AppState& state,
                                                      runtime::Runtime& runtime) {
    const NamedAgent named = DRAVIK_TRY(read_pubkey_argument(input));
    std::string owner;
    {
        auto agents = state.agents_map->read();
        auto it = agents->find(named.text);
        if (it == agents->end())
            return fail(not_found("Agente " + named.text + " non trovato in locale", "Agente non trovato"));
        owner = it->second.owner;
    }
    SecretBuffer keypair_bytes;
    Pubkey wallet;
    {
        const Keypair keypair = DRAVIK_TRY(owner_keypair(state, owner, named.text));
        keypair_bytes = keypair.to_bytes();
        wallet = keypair.pubkey();
    }
    PublishJob job{state.brq_config.rpc_url, state.brq_config.program_id, std::move(keypair_bytes), wallet};
    DRAVIK_TRY(
        registry::run_blocking_job<Ok>(runtime, [job = std::move(job)]() mutable { return job.run(); }));

    AgentDescriptorDto record;
    {
        auto agents = state.agents_map->write();
        auto it = agents->find(named.text);
        if (it == agents->end())
            return fail(not_found("Agente " + named.text + " non trovato dopo tx", "Agente non trovato"));
        it->second.state = "Published";
        it->second.updated_at = rfc3339_now(Rfc3339Style::Auto);
        record = it->second;
    }
    save_agents(state, "agent_publish");
    return record;
}

std::vector<AgentDescriptorDto> agent_list(AppState& state) {
    std::set<std::string> owners;
    for (const Pubkey& key : agent_owner_keys(state)) owners.insert(key.to_base58());
    std::vector<AgentDescriptorDto> listed;
    {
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

Result<AgentDescriptorDto, DravikError> agent_get(nlohmann::json input, AppState& state) {
    const NamedAgent named = DRAVIK_TRY(read_pubkey_argument(input));
    auto agents = state.agents_map->read();
    auto it = agents->find(named.text);
    if (it == agents->end())
        return fail(
            not_found("Agente " + named.text + " non trovato", "Agente non trovato nello storage locale"));
    return it->second;
}

Result<std::nullptr_t, DravikError> agent_close(nlohmann::json input, AppState& state) {
    const NamedAgent named = DRAVIK_TRY(read_pubkey_argument(input));
    bool removed = false;
    {
        auto agents = state.agents_map->write();
        removed = agents->erase(named.text) > 0;
    }
    if (!removed)
        return fail(
            not_found("Agente " + named.text + " non trovato", "Agente non trovato nello storage locale"));
    save_agents(state, "agent_close");
    return nullptr;
}

namespace {

// Sums and counts of the dashboard stop at their largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

std::uint32_t clamp_u32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// A secondary account (stats, stake) is used only when it reads and the registry owns it.
std::optional<solana::Bytes> registry_account_data(solana::RpcClient& client, const Pubkey& address,
                                                   const Pubkey& program) {
    auto account = client.get_account_info(address);
    if (account.is_error()) {
        if (account.error().kind() != solana::RpcError::Kind::AccountNotFound)
            log::get(kTarget)->warn("account {} could not be read: {}", address.to_base58(),
                                    account.error().message());
        return std::nullopt;
    }
    if (account->owner != program) return std::nullopt;
    return std::move(account->data);
}

// The profile job's outcome; the outer error is a job that did not complete (the agent data
// cut short), which the command answers like a failed join, without its log line.
using ProfileOutcome = Result<AgentProfileDto, DravikError>;

struct ProfileJob {
    std::string rpc_url;
    std::string program_id;
    std::string explorer_url;
    Pubkey agent;

    Result<ProfileOutcome, DravikError> run() const {
        solana::RpcClient client(rpc_url, solana::Commitment::Confirmed, solana::RpcClient::kDefaultTimeout);
        auto program = Pubkey::from_base58(program_id);
        if (program.is_error())
            return ProfileOutcome(fail(DravikError::internal("Program ID non valido: " + program.error())));
        auto account = client.get_account_info(agent);
        if (account.is_error()) {
            // Only an account that is really absent is "not found"; a failed request says why.
            if (account.error().kind() == solana::RpcError::Kind::AccountNotFound)
                return ProfileOutcome(
                    fail(DravikError::brq("Agent account " + agent.to_base58() + " non trovato on-chain")));
            return ProfileOutcome(fail(DravikError::rpc("get_account_info: " + account.error().message())));
        }
        if (account->owner != program.value())
            return ProfileOutcome(fail(DravikError::brq("Account non posseduto dal programma BRQ")));
        auto decoded = registry::decode_agent_account(account->data);
        if (decoded.is_error())
            return fail(DravikError::internal("Task join: agent account data: " + decoded.error()));

        AgentProfileDto profile;
        registry::AgentStats stats;
        if (auto address = registry::stats_address(agent, program.value()); address.is_ok())
            if (auto data = registry_account_data(client, address.value(), program.value()))
                stats = registry::decode_stats(*data).value_or(registry::AgentStats{});
        std::uint64_t staked = 0;
        if (auto address = registry::stake_address(agent, program.value()); address.is_ok())
            if (auto data = registry_account_data(client, address.value(), program.value()))
                if (auto amount = registry::decode_stake(*data)) {
                    staked = *amount;
                    profile.stake_account_exists = true;
                }

        const std::string address = agent.to_base58();
        profile.agent.pubkey = address;
        profile.agent.owner = decoded->owner.to_base58();
        profile.agent.name = std::move(decoded->name);
        profile.agent.description = std::move(decoded->description);
        profile.agent.protocols = std::move(decoded->protocols);
        profile.agent.state = "Published";
        profile.agent.created_at = rfc3339_now(Rfc3339Style::Auto);
        profile.agent.updated_at = rfc3339_now(Rfc3339Style::Auto);
        profile.staked_amount = lamports_as_sol(staked, 4);
        profile.total_volume = lamports_as_sol(stats.volume_lamports, 4);
        profile.total_settled = profile.total_volume;
        profile.total_calls = stats.total_calls;
        profile.reputation_score = stats.reputation;
        profile.discovery_url = explorer_url + "/agents/" + address;
        return ProfileOutcome(std::move(profile));
    }
};

struct DashboardJob {
    std::string rpc_url;
    std::string program_id;
    std::vector<Pubkey> owners;

    // A scan that fails counts as one that found nothing.
    std::vector<solana::KeyedAccount> scan(solana::RpcClient& client, const Pubkey& program,
                                           std::size_t offset, const Pubkey& key) const {
        const solana::ProgramAccountFilter filters[] = {solana::ProgramAccountFilter::memcmp(
            offset, solana::Bytes(key.bytes().begin(), key.bytes().end()))};
        auto found = client.get_program_accounts(program, filters);
        if (found.is_error()) {
            log::get(kTarget)->warn("dashboard_get_stats: scan for {} at offset {} failed: {}",
                                    key.to_base58(), offset, found.error().message());
            return {};
        }
        return found.release_value();
    }

    Result<DashboardStatsDto, DravikError> run() const {
        solana::RpcClient client(rpc_url, solana::Commitment::Confirmed, solana::RpcClient::kDefaultTimeout);
        auto parsed = Pubkey::from_base58(program_id);
        if (parsed.is_error()) return fail(DravikError::internal("Program ID non valido: " + parsed.error()));
        const Pubkey program = parsed.value();

        std::uint64_t agents_total = 0, published = 0, calls = 0, volume = 0, staked = 0;
        std::vector<Pubkey> agents;
        for (const Pubkey& owner : owners) {
            const auto found = scan(client, program, registry::kAccountOwnerOffset, owner);
            agents_total = saturating_add(agents_total, found.size());
            for (const auto& keyed : found) {
                if (keyed.account.data.size() < 8) continue;
                agents.push_back(keyed.pubkey);
                if (auto address = registry::stats_address(keyed.pubkey, program); address.is_ok())
                    if (auto data = registry_account_data(client, address.value(), program))
                        if (auto stats =
                                registry::decode_stats(*data, registry::kStatsSizeWithoutReputation)) {
                            calls = saturating_add(calls, stats->total_calls);
                            volume = saturating_add(volume, stats->volume_lamports);
                            published = saturating_add(published, 1);
                        }
                if (auto address = registry::stake_address(keyed.pubkey, program); address.is_ok())
                    if (auto data = registry_account_data(client, address.value(), program))
                        if (auto amount = registry::decode_stake(*data))
                            staked = saturating_add(staked, *amount);
            }
        }
        std::uint64_t escrows = 0, receipts = 0;
        for (const Pubkey& agent : agents) {
            for (const auto& keyed : scan(client, program, registry::kNamedAgentOffset, agent))
                if (registry::is_active_escrow(keyed.account.data)) escrows = saturating_add(escrows, 1);
            receipts =
                saturating_add(receipts, scan(client, program, registry::kNamedAgentOffset, agent).size());
        }
        DashboardStatsDto totals;
        totals.total_agents = agents_total;
        totals.published_agents = published;
        totals.total_calls = calls;
        totals.total_volume = lamports_as_sol(volume, 2);
        totals.active_escrows = clamp_u32(escrows);
        totals.receipts_count = clamp_u32(receipts);
        totals.total_staked = lamports_as_sol(staked, 2);
        return totals;
    }
};

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

}  // namespace

std::string lamports_as_sol(std::uint64_t lamports, int decimals) {
    return fmt::format("{:.{}f} SOL", static_cast<double>(lamports) / 1e9, decimals);
}

Result<AgentProfileDto, DravikError> agent_get_profile(std::string pubkey, AppState& state,
                                                       runtime::Runtime& runtime) {
    const auto start = std::chrono::steady_clock::now();
    auto agent = Pubkey::from_base58(pubkey);
    if (agent.is_error()) return fail(DravikError::brq("Pubkey non valida: " + agent.error()));
    const ProfileJob job{state.brq_config.rpc_url, state.brq_config.program_id, state.brq_config.explorer_url,
                         agent.value()};
    ProfileOutcome outcome =
        DRAVIK_TRY(registry::run_blocking_job<ProfileOutcome>(runtime, [job] { return job.run(); }));
    registry::chain_log(fmt::format("[BRQ] agent_get_profile ✅ elapsed={}ms", whole_ms_since(start)));
    return outcome;
}

Result<DashboardStatsDto, DravikError> dashboard_get_stats(AppState& state, runtime::Runtime& runtime) {
    const auto start = std::chrono::steady_clock::now();
    DashboardJob job{state.brq_config.rpc_url, state.brq_config.program_id, agent_owner_keys(state)};
    if (job.owners.empty()) return DashboardStatsDto{};
    using StatsOutcome = Result<DashboardStatsDto, DravikError>;
    StatsOutcome totals = DRAVIK_TRY(registry::run_blocking_job<StatsOutcome>(
        runtime, [job = std::move(job)] { return Result<StatsOutcome, DravikError>(job.run()); }));
    registry::chain_log(fmt::format("[BRQ] dashboard_get_stats ✅ elapsed={}ms", whole_ms_since(start)));
    return totals;
}

}  // namespace dravik::commands
