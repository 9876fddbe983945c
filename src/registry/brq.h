#pragma once
// The Brq registry program's side of the chain: instruction discriminators, the seeds of its
// program-derived addresses and the instructions the application sends.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "solana/borsh.h"
#include "solana/instruction.h"
#include "solana/pda.h"
#include "solana/pubkey.h"
#include "util/result.h"

namespace dravik::registry {

using Discriminator = std::array<std::uint8_t, 8>;

// The first 8 bytes of SHA-256("global:" + name): how the program tells its instructions apart.
Discriminator anchor_discriminator(std::string_view name);

inline constexpr std::string_view kAgentSeed = "brq_agent";
inline constexpr std::string_view kStatsSeed = "brq_stats";
inline constexpr std::string_view kGlobalSeed = "brq_global";
inline constexpr std::string_view kStakeSeed = "brq_stake";
inline constexpr std::string_view kMemorySeed = "brq_memory";

// ["brq_agent", wallet], ["brq_stats", agent], ["brq_global"] under the registry program.
Result<solana::Pubkey, std::string> agent_address(const solana::Pubkey& wallet,
                                                  const solana::Pubkey& program);
Result<solana::Pubkey, std::string> stats_address(const solana::Pubkey& agent, const solana::Pubkey& program);
Result<solana::Pubkey, std::string> global_address(const solana::Pubkey& program);
// ["brq_stake", agent] under the registry program.
Result<solana::Pubkey, std::string> stake_address(const solana::Pubkey& agent, const solana::Pubkey& program);
// ["brq_memory", agent, memory type bytes] under the registry program, with its bump.
Result<solana::ProgramAddress, std::string> memory_address(const solana::Pubkey& agent,
                                                           std::string_view memory_type,
                                                           const solana::Pubkey& program);

// The three addresses an agent's registration touches.
struct AgentAccounts {
    solana::Pubkey agent;
    solana::Pubkey stats;
    solana::Pubkey global;
};
Result<AgentAccounts, std::string> derive_agent_accounts(const solana::Pubkey& wallet,
                                                         const solana::Pubkey& program);

struct RegisterAgentArgs {
    std::string name;
    std::string description;
    std::vector<std::string> protocols;
    std::optional<std::string> x402_endpoint;
};

// Discriminator, name, description, two u32 zeros, protocols, two u8 zeros, the endpoint.
solana::Bytes register_agent_data(const RegisterAgentArgs& args);

solana::Instruction initialize_global_instruction(const solana::Pubkey& program, const solana::Pubkey& wallet,
                                                  const solana::Pubkey& global);
solana::Instruction register_agent_instruction(const solana::Pubkey& program, const solana::Pubkey& wallet,
                                               const AgentAccounts& accounts, solana::Bytes data);
// Accounts: the wallet (signer, writable), the agent (writable), the System program; data: the
// discriminator and the capability texts as a list.
solana::Instruction publish_to_discovery_instruction(const solana::Pubkey& program,
                                                     const solana::Pubkey& wallet,
                                                     const solana::Pubkey& agent,
                                                     std::span<const std::string> capabilities);
// Accounts: the wallet (signer, writable), the session, the agent (both writable), the System
// program; data: the discriminator and the memory type as a text.
solana::Instruction initialize_memory_ledger_instruction(const solana::Pubkey& program,
                                                         const solana::Pubkey& wallet,
                                                         const solana::Pubkey& session,
                                                         const solana::Pubkey& agent,
                                                         std::string_view memory_type);
solana::Instruction reactivate_agent_instruction(const solana::Pubkey& program, const solana::Pubkey& wallet,
                                                 const solana::Pubkey& agent, const solana::Pubkey& stats);

}  // namespace dravik::registry
