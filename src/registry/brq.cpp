/*
 * Builds what a client needs to call the registry program: derived addresses on one side,
 * instructions with their account lists and Borsh data on the other. Addresses come first, since
 * the instruction builders take them as arguments and derive none themselves. Data built here
 * opens with an eight-byte discriminator hashed from the instruction's name, followed by the
 * arguments if there are any. Nothing is signed or sent, and the only state kept between calls is
 * a few discriminators in function-local statics.
 */
#include "registry/brq.h"

#include <algorithm>

#include "util/sha256.h"

namespace dravik::registry {

using solana::AccountMeta;
using solana::Pubkey;
using solana::seed_of;

Discriminator anchor_discriminator(std::string_view name) {
    const auto digest = Sha256().update("global:").update(name).finish();
    Discriminator out{};
    // Only the leading 8 of the digest's 32 bytes are kept; the count comes from out.size(), so it
    // follows the Discriminator type.
    std::copy_n(digest.begin(), out.size(), out.begin());
    return out;
}

namespace {

// Drops the bump that find_program_address returns beside the address. memory_address does not go
// through this helper because it returns the bump too.
Result<Pubkey, std::string> address_of(std::initializer_list<solana::Seed> seeds, const Pubkey& program) {
    auto found = DRAVIK_TRY(solana::find_program_address(seeds, program));
    return found.address;
}

}  // namespace

Result<Pubkey, std::string> agent_address(const Pubkey& wallet, const Pubkey& program) {
    return address_of({seed_of(kAgentSeed), seed_of(wallet)}, program);
}

Result<Pubkey, std::string> stats_address(const Pubkey& agent, const Pubkey& program) {
    return address_of({seed_of(kStatsSeed), seed_of(agent)}, program);
}

Result<Pubkey, std::string> global_address(const Pubkey& program) {
    return address_of({seed_of(kGlobalSeed)}, program);
}

Result<Pubkey, std::string> stake_address(const Pubkey& agent, const Pubkey& program) {
    return address_of({seed_of(kStakeSeed), seed_of(agent)}, program);
}

// The memory type is itself a seed, so one agent has a separate address per type, and a change of
// spelling changes the address. Solana caps a seed at 32 bytes, which bounds the length of this
// text.
Result<solana::ProgramAddress, std::string> memory_address(const Pubkey& agent, std::string_view memory_type,
                                                           const Pubkey& program) {
    return solana::find_program_address({seed_of(kMemorySeed), seed_of(agent), seed_of(memory_type)},
                                        program);
}

Result<AgentAccounts, std::string> derive_agent_accounts(const Pubkey& wallet, const Pubkey& program) {
    AgentAccounts accounts;
    accounts.agent = DRAVIK_TRY(agent_address(wallet, program));
    // The stats seeds contain the agent's address, so the agent has to be derived first; the
    // global address depends on the program alone.
    accounts.stats = DRAVIK_TRY(stats_address(accounts.agent, program));
    accounts.global = DRAVIK_TRY(global_address(program));
    return accounts;
}

solana::Bytes register_agent_data(const RegisterAgentArgs& args) {
    solana::Bytes data;
    // One allocation for the usual case. The 16 bytes per protocol, length prefix included, are an
    // estimate, and longer names merely make the vector grow. A 3-byte name with no description,
    // protocols or endpoint reserves 8 + 7 + 4 + 8 + 4 + 2 + 5 = 38 bytes.
    data.reserve(8 + 4 + args.name.size() + 4 + args.description.size() + 8 + 4 + 16 * args.protocols.size() +
                 2 + 5 + (args.x402_endpoint ? args.x402_endpoint->size() : 0));
    static const Discriminator discriminator = anchor_discriminator("register_agent");
    // Borsh writes no field names, so the order of these calls is the wire format: swapping two of
    // them would make the reader misread the fields.
    solana::borsh_raw(data, discriminator);
    solana::borsh_string(data, args.name);
    solana::borsh_string(data, args.description);
    solana::borsh_u32(data, 0);
    solana::borsh_u32(data, 0);
    solana::borsh_string_list(data, args.protocols);
    solana::borsh_u8(data, 0);
    solana::borsh_u8(data, 0);
    solana::borsh_optional_string(data, args.x402_endpoint);
    return data;
}

solana::Instruction initialize_global_instruction(const Pubkey& program, const Pubkey& wallet,
                                                  const Pubkey& global) {
    static const Discriminator discriminator = anchor_discriminator("initialize_global");
    // Solana programs find their accounts by position, so the order of this list is part of the
    // call, as it is in the builders below.
    return {program,
            {AccountMeta::signer_writable(wallet), AccountMeta::writable(global),
             AccountMeta::readonly(solana::system_program_id())},
            solana::Bytes(discriminator.begin(), discriminator.end())};
}

solana::Instruction register_agent_instruction(const Pubkey& program, const Pubkey& wallet,
                                               const AgentAccounts& accounts, solana::Bytes data) {
    // The payload arrives complete, discriminator included, as register_agent_data makes it; it is
    // moved in and nothing is added.
    return {program,
            {AccountMeta::signer_writable(wallet), AccountMeta::writable(accounts.agent),
             AccountMeta::writable(accounts.stats), AccountMeta::writable(accounts.global),
             AccountMeta::readonly(solana::system_program_id())},
            std::move(data)};
}

namespace {

solana::Bytes discriminator_then(std::string_view name) {
    solana::Bytes data;
    solana::borsh_raw(data, anchor_discriminator(name));
    return data;
}

}  // namespace

solana::Instruction publish_to_discovery_instruction(const Pubkey& program, const Pubkey& wallet,
                                                     const Pubkey& agent,
                                                     std::span<const std::string> capabilities) {
    solana::Bytes data = discriminator_then("publish_to_discovery");
    // A Borsh list is a u32 count and then its items, so an empty span still adds four zero bytes.
    solana::borsh_string_list(data, capabilities);
    return {program,
            {AccountMeta::signer_writable(wallet), AccountMeta::writable(agent),
             AccountMeta::readonly(solana::system_program_id())},
            std::move(data)};
}

solana::Instruction initialize_memory_ledger_instruction(const Pubkey& program, const Pubkey& wallet,
                                                         const Pubkey& session, const Pubkey& agent,
                                                         std::string_view memory_type) {
    solana::Bytes data = discriminator_then("initialize_memory_ledger");
    solana::borsh_string(data, memory_type);
    return {program,
            {AccountMeta::signer_writable(wallet), AccountMeta::writable(session),
             AccountMeta::writable(agent), AccountMeta::readonly(solana::system_program_id())},
            std::move(data)};
}

solana::Instruction reactivate_agent_instruction(const Pubkey& program, const Pubkey& wallet,
                                                 const Pubkey& agent, const Pubkey& stats) {
    static const Discriminator discriminator = anchor_discriminator("reactivate_agent");
    // The discriminator is the whole of the data, as this instruction takes no arguments.
    return {
        program,
        {AccountMeta::signer_writable(wallet), AccountMeta::writable(agent), AccountMeta::writable(stats)},
        solana::Bytes(discriminator.begin(), discriminator.end())};
}

}  // namespace dravik::registry
