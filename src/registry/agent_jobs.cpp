#include "registry/agent_jobs.h"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "registry/accounts.h"
#include "solana/rpc_client.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/saturating.h"

namespace dravik::registry {

namespace {

using solana::Keypair;
using solana::Pubkey;

// The agent commands' own target: their warnings read as the commands'.
constinit log::Target logger{"quorvel_dravik_lib::commands::agent"};

// The first steps of a registration or publication: the keypair rebuilt from its copy, the
// registry program read from its text, and the agent's addresses derived from the wallet.
struct AgentStart {
    Keypair keypair;
    Pubkey program;
    AgentAccounts accounts;
};

Result<AgentStart, DravikError> start_agent_job(SigningCopy& signing, const std::string& program_id,
                                                std::string_view program_error) {
    Keypair keypair = DRAVIK_TRY(rebuild_keypair(signing, kKeypairFromBytes));
    const Pubkey program = DRAVIK_TRY(read_program_id(program_id, program_error));
    auto accounts = derive_agent_accounts(signing.wallet, program);
    if (accounts.is_error()) return fail(DravikError::internal("PDA: " + accounts.error()));
    return AgentStart{std::move(keypair), program, accounts.value()};
}

std::string discriminator_text(std::span<const std::uint8_t> bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(bytes[i]);
    }
    return text + "]";
}

std::uint32_t clamp_u32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// A secondary account (stats, stake) is used only when it reads and the registry owns it; a
// read refused for its size is noted in `refused` where one is given.
std::optional<solana::Bytes> registry_account_data(solana::RpcClient& client, const Pubkey& address,
                                                   const Pubkey& program, bool* refused = nullptr) {
    auto account = client.get_account_info(address);
    if (account.is_error()) {
        if (account.error().kind() != solana::RpcError::Kind::AccountNotFound)
            logger()->warn("account {} could not be read: {}", address.to_base58(),
                           account.error().message());
        if (refused && account.error().kind() == solana::RpcError::Kind::TooLarge) *refused = true;
        return std::nullopt;
    }
    if (account->owner != program) return std::nullopt;
    return std::move(account->data);
}

// How many accounts hold the key at the offset, each handed to `each` as it is read and not kept;
// none when the scan failed, whatever it had handed over (a refusal for its size is noted in
// `refused`, any other failure's text in `failure` where one is given): a failed scan counts as one
// that found nothing.
std::optional<std::uint64_t> scan(solana::RpcClient& client, const Pubkey& program, std::size_t offset,
                                  const Pubkey& key,
                                  const std::function<void(const solana::KeyedAccount&)>& each, bool& refused,
                                  std::string* failure = nullptr) {
    const solana::ProgramAccountFilter filters[] = {
        solana::ProgramAccountFilter::memcmp(offset, solana::Bytes(key.bytes().begin(), key.bytes().end()))};
    std::uint64_t found = 0;
    auto scanned = client.for_each_program_account(program, filters, [&](solana::KeyedAccount&& keyed) {
        found = saturating_add(found, 1);
        each(keyed);
    });
    if (scanned.is_error()) {
        logger()->warn("dashboard_get_stats: scan for {} at offset {} failed: {}", key.to_base58(), offset,
                       scanned.error().message());
        if (scanned.error().kind() == solana::RpcError::Kind::TooLarge)
            refused = true;
        else if (failure)
            *failure = scanned.error().message();
        return std::nullopt;
    }
    return found;
}

}  // namespace

Result<AgentDescriptorDto, DravikError> RegisterJob::run() {
    const Pubkey wallet = signing.wallet;
    const AgentStart start = DRAVIK_TRY(start_agent_job(signing, program_id, kProgramIdInvalid));
    const Keypair& keypair = start.keypair;
    const Pubkey& program = start.program;
    const AgentAccounts& accounts = start.accounts;

    auto client = open_client(rpc_url);

    bool initialise = true;
    if (auto global = client.get_account_info(accounts.global); global.is_ok()) {
        chain_log(fmt::format("[BRQ] global_pda={}  owner={}  lamports={}", accounts.global.to_base58(),
                              global->owner.to_base58(), global->lamports));
        if (global->owner == program) {
            chain_log("[BRQ] GlobalRegistry già inizializzato, skip init");
            initialise = false;
        }
    } else {
        chain_log(fmt::format("[BRQ] global_pda={}  get_account err: {}", accounts.global.to_base58(),
                              global.error().message()));
    }
    if (initialise) {
        chain_log("[BRQ] initialize_global in corso…");
        const solana::Instruction init[] = {initialize_global_instruction(program, wallet, accounts.global)};
        auto sent = send_instructions(client, keypair, init);
        if (sent.is_ok())
            chain_log("[BRQ] GlobalRegistry inizializzato ✅  sig=" + sent->to_base58());
        else if (sent.error().stage == SendFailure::Stage::Blockhash)
            return fail(DravikError::rpc("blockhash (init_global): " + sent.error().message));
        else
            chain_log("[BRQ] initialize_global FALLITA (continuo comunque): " + sent.error().message);
    }

    solana::Bytes data = register_agent_data(args);
    chain_log(fmt::format("[BRQ] accounts: wallet={} agent={} stats={} global={}", wallet.to_base58(),
                          accounts.agent.to_base58(), accounts.stats.to_base58(),
                          accounts.global.to_base58()));
    chain_log(fmt::format("[BRQ] data_len={} discriminator={}", data.size(),
                          discriminator_text(std::span(data).first(8))));
    const solana::Instruction instructions[] = {
        register_agent_instruction(program, wallet, accounts, std::move(data))};
    auto sent = send_instructions(client, keypair, instructions);
    if (sent.is_error()) {
        if (sent.error().stage == SendFailure::Stage::Send)
            chain_log("[BRQ] agent_register ERRORE: " + sent.error().message);
        return fail(send_error(sent.error(), {"Registrazione on-chain fallita: "}));
    }
    chain_log(
        fmt::format("[BRQ] agent_register ✅  sig={}  pda={}", sent->to_base58(), accounts.agent.to_base58()));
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

Result<Ok, DravikError> PublishJob::run() {
    const Pubkey wallet = signing.wallet;
    const AgentStart start = DRAVIK_TRY(start_agent_job(signing, program_id, "Program ID: "));
    const solana::Instruction instructions[] = {
        reactivate_agent_instruction(start.program, wallet, start.accounts.agent, start.accounts.stats)};

    auto client = open_client(rpc_url);
    auto sent = send_instructions(client, start.keypair, instructions);
    if (sent.is_error()) return fail(send_error(sent.error(), {"agent_publish on-chain: "}));
    chain_log("[BRQ] agent_publish ✅  sig=" + sent->to_base58());
    return ok();
}

Result<ProfileOutcome, DravikError> ProfileJob::run() const {
    auto client = open_client(rpc_url);
    auto program = read_program_id(program_id);
    if (program.is_error()) return ProfileOutcome(fail(program.release_error()));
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
    auto decoded = decode_agent_account(account->data);
    if (decoded.is_error())
        return fail(DravikError::internal("Task join: agent account data: " + decoded.error()));

    AgentProfileDto profile;
    AgentStats stats;
    if (auto address = stats_address(agent, program.value()); address.is_ok())
        if (auto data = registry_account_data(client, address.value(), program.value()))
            stats = decode_stats(*data).value_or(AgentStats{});
    std::uint64_t staked = 0;
    if (auto address = stake_address(agent, program.value()); address.is_ok())
        if (auto data = registry_account_data(client, address.value(), program.value()))
            if (auto amount = decode_stake(*data)) {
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

Result<DashboardStatsDto, DravikError> DashboardJob::run() const {
    auto client = open_client(rpc_url);
    const Pubkey program = DRAVIK_TRY(read_program_id(program_id));

    bool refused = false;
    std::uint64_t agents_total = 0, published = 0, calls = 0, volume = 0, staked = 0;
    // Only the agents' addresses are kept from the owner scans, not their accounts.
    std::vector<Pubkey> agents;
    std::size_t owners_read = 0;
    std::string owner_failure;
    for (const Pubkey& owner : owners) {
        std::vector<Pubkey> found;
        const auto count = scan(
            client, program, kAccountOwnerOffset, owner,
            [&](const solana::KeyedAccount& keyed) {
                if (keyed.account.data.size() >= 8) found.push_back(keyed.pubkey);
            },
            refused, &owner_failure);
        if (!count) continue;
        ++owners_read;
        agents_total = saturating_add(agents_total, *count);
        for (const Pubkey& agent : found) {
            agents.push_back(agent);
            if (auto address = stats_address(agent, program); address.is_ok())
                if (auto data = registry_account_data(client, address.value(), program, &refused))
                    if (auto stats = decode_stats(*data, kStatsSizeWithoutReputation)) {
                        calls = saturating_add(calls, stats->total_calls);
                        volume = saturating_add(volume, stats->volume_lamports);
                        published = saturating_add(published, 1);
                    }
            if (auto address = stake_address(agent, program); address.is_ok())
                if (auto data = registry_account_data(client, address.value(), program, &refused))
                    if (auto amount = decode_stake(*data)) staked = saturating_add(staked, *amount);
        }
    }
    // No owner could be scanned (the endpoint unreachable, say): zeros would read as a wallet
    // without agents, so the failure is the reply.
    if (owners_read == 0 && !refused && !owner_failure.empty())
        return fail(DravikError::rpc("get_program_accounts: " + owner_failure));
    std::uint64_t escrows = 0, receipts = 0;
    for (const Pubkey& agent : agents) {
        std::uint64_t active = 0;
        const auto named = [&](const solana::KeyedAccount& keyed) {
            if (is_active_escrow(keyed.account.data)) active = saturating_add(active, 1);
        };
        if (scan(client, program, kNamedAgentOffset, agent, named, refused))
            escrows = saturating_add(escrows, active);
        const auto ignore = [](const solana::KeyedAccount&) {};
        receipts = saturating_add(
            receipts, scan(client, program, kNamedAgentOffset, agent, ignore, refused).value_or(0));
    }
    DashboardStatsDto totals;
    totals.total_agents = agents_total;
    totals.published_agents = published;
    totals.total_calls = calls;
    totals.total_volume = lamports_as_sol(volume, 2);
    totals.active_escrows = clamp_u32(escrows);
    totals.receipts_count = clamp_u32(receipts);
    totals.total_staked = lamports_as_sol(staked, 2);
    totals.read_refused = refused;
    return totals;
}

std::string lamports_as_sol(std::uint64_t lamports, int decimals) {
    return fmt::format("{:.{}f} SOL", static_cast<double>(lamports) / 1e9, decimals);
}

}  // namespace dravik::registry
