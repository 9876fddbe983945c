#pragma once
// Readers of the registry program's accounts. Account data comes from the network: every length
// and count is checked against the bytes that remain, and nothing is reserved from a count.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "solana/pubkey.h"
#include "util/result.h"

namespace dravik::registry {

// Offsets the registry's accounts share: the 8-byte discriminator, then the owning wallet of an
// agent account, or the agent that an escrow or receipt names.
inline constexpr std::size_t kAccountOwnerOffset = 8;
inline constexpr std::size_t kNamedAgentOffset = 40;

struct AgentAccountData {
    solana::Pubkey owner;
    std::string name;
    std::string description;
    std::vector<std::string> protocols;
};

// The agent account: discriminator, owner, name, description, protocols, then the capability and
// pricing lists, which are read in full (data ending inside them fails) and dropped. Texts with
// invalid UTF-8 come back with U+FFFD in place of each bad sequence.
Result<AgentAccountData, std::string> decode_agent_account(std::span<const std::uint8_t> data);

struct AgentStats {
    std::uint64_t total_calls = 0;
    std::uint64_t volume_lamports = 0;
    std::uint32_t reputation = 0;
};

// Calls, volume and reputation at 8, 16 and 24; nothing when the data holds fewer than
// min_size bytes (28 with the reputation, 24 without it).
inline constexpr std::size_t kStatsSize = 28;
inline constexpr std::size_t kStatsSizeWithoutReputation = 24;
std::optional<AgentStats> decode_stats(std::span<const std::uint8_t> data, std::size_t min_size = kStatsSize);

// The staked lamports at offset 8; nothing under 16 bytes.
std::optional<std::uint64_t> decode_stake(std::span<const std::uint8_t> data);

// An account naming an agent is an active escrow when it holds a non-zero amount at offset 72.
bool is_active_escrow(std::span<const std::uint8_t> data);

}  // namespace dravik::registry
