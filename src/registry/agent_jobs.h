#pragma once
// The registry's chain jobs for one agent: registration, publication, its profile, and the
// dashboard's totals over the shown wallets. Each job holds copies only and runs on the blocking
// pool (registry/chain.h); the command updates the local records once a job has succeeded.

#include <cstdint>
#include <string>
#include <vector>

#include "error/dravik_error.h"
#include "json/record.h"
#include "registry/agent.h"
#include "registry/brq.h"
#include "registry/chain.h"
#include "util/result.h"

namespace dravik::registry {

// The reply of agent_get_profile: the agent decoded from its account, then its stake and stats.
struct AgentProfileDto {
    AgentDescriptorDto agent;
    std::string staked_amount;
    bool stake_account_exists = false;
    std::uint32_t active_escrows = 0;
    std::string total_settled;
    std::uint64_t total_calls = 0;
    std::string total_volume;
    std::uint32_t reputation_score = 0;
    bool has_vault = false;
    std::uint32_t session_count = 0;
    std::uint32_t memory_count = 0;
    bool is_published = true;
    std::string discovery_url;

    static constexpr std::string_view record_name = "AgentProfileDto";
    static constexpr auto fields() {
        using P = AgentProfileDto;
        return std::tuple{json::field("agent", &P::agent),
                          json::field("stakedAmount", &P::staked_amount),
                          json::field("stakeAccountExists", &P::stake_account_exists),
                          json::field("activeEscrows", &P::active_escrows),
                          json::field("totalSettled", &P::total_settled),
                          json::field("totalCalls", &P::total_calls),
                          json::field("totalVolume", &P::total_volume),
                          json::field("reputationScore", &P::reputation_score),
                          json::field("hasVault", &P::has_vault),
                          json::field("sessionCount", &P::session_count),
                          json::field("memoryCount", &P::memory_count),
                          json::field("isPublished", &P::is_published),
                          json::field("discoveryUrl", &P::discovery_url)};
    }
};

// The reply of dashboard_get_stats: totals over the agents of the shown wallets.
struct DashboardStatsDto {
    std::uint64_t total_agents = 0;
    std::uint64_t published_agents = 0;
    std::uint64_t total_calls = 0;
    std::string total_volume = "0.00 SOL";
    std::uint32_t active_escrows = 0;
    std::uint32_t receipts_count = 0;
    std::string total_staked = "0.00 SOL";
    // A read was refused for what it would hold (a reply over its cap, or beyond the memory left
    // for the replies being read): the totals leave out what it held.
    bool read_refused = false;

    static constexpr std::string_view record_name = "DashboardStatsDto";
    static constexpr auto fields() {
        using D = DashboardStatsDto;
        return std::tuple{json::field("totalAgents", &D::total_agents),
                          json::field("publishedAgents", &D::published_agents),
                          json::field("totalCalls", &D::total_calls),
                          json::field("totalVolume", &D::total_volume),
                          json::field("activeEscrows", &D::active_escrows),
                          json::field("receiptsCount", &D::receipts_count),
                          json::field("totalStaked", &D::total_staked),
                          json::field("readRefused", &D::read_refused)};
    }
};

// Initialises the global registry where the program does not own it yet, then registers the
// agent of the signing wallet; the record it returns is the new local record.
struct RegisterJob {
    std::string rpc_url;
    std::string program_id;
    SigningCopy signing;
    RegisterAgentArgs args;

    Result<AgentDescriptorDto, DravikError> run();
};

// Reactivates the signing wallet's agent.
struct PublishJob {
    std::string rpc_url;
    std::string program_id;
    SigningCopy signing;

    Result<Ok, DravikError> run();
};

// The profile job's outcome; the outer error is a job that did not complete (the agent data
// cut short), which the command answers like a failed join, without its log line.
using ProfileOutcome = Result<AgentProfileDto, DravikError>;

struct ProfileJob {
    std::string rpc_url;
    std::string program_id;
    std::string explorer_url;
    solana::Pubkey agent;

    Result<ProfileOutcome, DravikError> run() const;
};

// Sums over the agents of the owners; a scan or account that fails to read counts as empty.
struct DashboardJob {
    std::string rpc_url;
    std::string program_id;
    std::vector<solana::Pubkey> owners;

    Result<DashboardStatsDto, DravikError> run() const;
};

// Lamports as SOL with the given number of decimals: "1.5000 SOL".
std::string lamports_as_sol(std::uint64_t lamports, int decimals);

}  // namespace dravik::registry
