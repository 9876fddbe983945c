#pragma once
// The agent registry commands: registration and publication on the Brq program, and the local
// agent records (list, get, close) kept in the agents map and agents.json.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/dravik_error.h"
#include "json/record.h"
#include "registry/brq.h"
#include "state/agent.h"
#include "util/result.h"

namespace dravik {

struct AppState;
namespace runtime {
class Runtime;
}
namespace solana {
class Keypair;
}

struct PricingTierInput {
    std::string tier_id;
    std::string price_per_call;
    std::uint32_t rate_limit = 0;
    std::string token_type;
    std::optional<std::string> spl_mint;

    static constexpr std::string_view record_name = "PricingTierInput";
    static constexpr auto fields() {
        using P = PricingTierInput;
        return std::tuple{json::field("tierId", &P::tier_id), json::field("pricePerCall", &P::price_per_call),
                          json::field("rateLimit", &P::rate_limit), json::field("tokenType", &P::token_type),
                          json::field("splMint", &P::spl_mint)};
    }
};

struct RegisterAgentInput {
    std::string owner;  // must be a text; neither sent nor stored
    std::string name;
    std::string description;
    std::vector<std::string> protocols;
    std::vector<PricingTierInput> pricing;  // must have its form; neither sent nor stored
    std::optional<std::string> x402_endpoint;

    static constexpr std::string_view record_name = "RegisterAgentInput";
    static constexpr auto fields() {
        using R = RegisterAgentInput;
        return std::tuple{json::field("owner", &R::owner),
                          json::field("name", &R::name),
                          json::field("description", &R::description),
                          json::field("protocols", &R::protocols),
                          json::field("pricing", &R::pricing),
                          json::field("x402Endpoint", &R::x402_endpoint)};
    }
};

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

    static constexpr std::string_view record_name = "DashboardStatsDto";
    static constexpr auto fields() {
        using D = DashboardStatsDto;
        return std::tuple{json::field("totalAgents", &D::total_agents),
                          json::field("publishedAgents", &D::published_agents),
                          json::field("totalCalls", &D::total_calls),
                          json::field("totalVolume", &D::total_volume),
                          json::field("activeEscrows", &D::active_escrows),
                          json::field("receiptsCount", &D::receipts_count),
                          json::field("totalStaked", &D::total_staked)};
    }
};

namespace commands {

// The longest agent name, in UTF-8 bytes.
inline constexpr std::size_t kMaxAgentNameBytes = 64;

using registry::anchor_discriminator;
void borsh_vec_string(std::vector<std::uint8_t>& buffer, std::span<const std::string> items);
void borsh_option_string(std::vector<std::uint8_t>& buffer, const std::optional<std::string>& value);

// The keypair a chain command signs with: the unlocked keystore's, else a copy of the loaded
// wallet's, else a signer error with none_text. The locks are held only while it is copied.
Result<solana::Keypair, DravikError> take_signing_keypair(AppState& state, std::string_view none_text);
// The loaded wallet's keypair, rebuilt from its 64 bytes, if one is loaded.
Result<std::optional<solana::Keypair>, DravikError> copy_loaded_wallet(AppState& state);
// The keys whose agents the application shows: the unlocked keystore's and the loaded
// wallet's, each once.
std::vector<solana::Pubkey> agent_owner_keys(AppState& state);

// Empty after trimming Unicode white space at both ends, or over 64 bytes.
bool is_invalid_agent_name(std::string_view name);

Result<AgentDescriptorDto, DravikError> agent_register(RegisterAgentInput input, AppState& state,
                                                       runtime::Runtime& runtime);
Result<AgentDescriptorDto, DravikError> agent_publish(nlohmann::json input, AppState& state,
                                                      runtime::Runtime& runtime);
std::vector<AgentDescriptorDto> agent_list(AppState& state);
Result<AgentDescriptorDto, DravikError> agent_get(nlohmann::json input, AppState& state);
Result<std::nullptr_t, DravikError> agent_close(nlohmann::json input, AppState& state);
Result<AgentProfileDto, DravikError> agent_get_profile(std::string pubkey, AppState& state,
                                                       runtime::Runtime& runtime);
Result<DashboardStatsDto, DravikError> dashboard_get_stats(AppState& state, runtime::Runtime& runtime);

// Lamports as SOL with the given number of decimals: "1.5000 SOL".
std::string lamports_as_sol(std::uint64_t lamports, int decimals);

}  // namespace commands
}  // namespace dravik
