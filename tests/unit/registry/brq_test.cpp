/*
 * Checks the bytes and addresses that the registry module produces for its on-chain program.
 * Instruction data starts with an eight-byte discriminator taken from the instruction's name,
 * followed by Borsh-encoded arguments, and the tests compare both parts as hex. Addresses are
 * derived from a wallet and a program key, so they are checked by how they relate to each other
 * and not against fixed values.
 */
#include "registry/brq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "solana/borsh.h"
#include "solana/keypair.h"
#include "util/codec.h"

namespace dravik {
namespace {

// The instruction name is the only input, so renaming an instruction changes its discriminator.
// Each expected value has 16 hex digits, which is eight bytes.
TEST(Brq, DiscriminatorsAreTheFirstBytesOfTheGlobalHash) {
    struct Case {
        std::string_view name;
        std::string_view hex;
    };
    const Case cases[] = {{"initialize_global", "2fe10f705633bee7"},
                          {"register_agent", "879d42c30271af1e"},
                          {"reactivate_agent", "e707b361d218d10c"},
                          {"publish_to_discovery", "e8beb90ceae95a38"},
                          {"initialize_memory_ledger", "bcf2daf762e4665d"}};
    for (const auto& c : cases)
        EXPECT_EQ(hex_encode(registry::anchor_discriminator(c.name)), c.hex) << c.name;
}

TEST(Brq, TheModulesBorshHelpersWriteThePublishedForms) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string hex;
    };
    // The helpers append to the vector they are given, so each case starts from its own empty one.
    std::vector<std::uint8_t> absent, empty, no_items, one_item;
    solana::borsh_optional_string(absent, std::nullopt);
    solana::borsh_optional_string(empty, std::string());
    solana::borsh_string_list(no_items, {});
    const std::vector<std::string> ab = {"ab"};
    solana::borsh_string_list(one_item, ab);
    // Absent and empty text must stay distinct: absent is the single byte 00, while empty is 01
    // followed by a four-byte zero length. The list of "ab" is a count of 1, a length of 2 and
    // then the bytes 61 62, with both numbers little-endian.
    const Case cases[] = {{"absent text", absent, "00"},
                          {"empty text", empty, "0100000000"},
                          {"empty list", no_items, "00000000"},
                          {"list of ab", one_item, "01000000020000006162"}};
    for (const auto& c : cases) EXPECT_EQ(hex_encode(c.bytes), c.hex) << c.name;
}

TEST(Brq, RegisterDataCarriesTheArgumentsButNeverTheInstructionName) {
    // The agent is deliberately named like the instruction, which makes the two roles of that text
    // visible. As an argument it appears once, after its length 0e000000 (14 characters); as the
    // instruction it appears only through the discriminator.
    const auto data = registry::register_agent_data({"register_agent", "", {}, std::nullopt});
    // discriminator, the name as an argument, empty description, zeros, empty list, zeros, none
    EXPECT_EQ(hex_encode(data),
              "879d42c30271af1e"
              "0e000000" +
                  hex_encode(as_bytes("register_agent")) +
                  "00000000"
                  "00000000"
                  "00000000"
                  "00000000"
                  "0000"
                  "00");
    // With the agent named "x", the text register_agent has no reason to be in the data.
    // std::search returns the end iterator when it finds nothing, so equality with end means
    // absent.
    const auto plain = registry::register_agent_data({"x", "", {}, std::nullopt});
    const std::string name = "register_agent";
    EXPECT_EQ(std::search(plain.begin(), plain.end(), name.begin(), name.end()), plain.end());
}

TEST(Brq, AgentAddressesDependOnTheWalletAndTheProgram) {
    // Fresh keys on each run mean that no address can be written down in advance. Three different
    // keys are enough to change one input at a time.
    const auto wallet = solana::Keypair::generate().pubkey();
    const auto other = solana::Keypair::generate().pubkey();
    const auto program = solana::Keypair::generate().pubkey();
    const auto accounts = registry::derive_agent_accounts(wallet, program).value();
    // The combined derivation must agree with the single-address functions, because callers may
    // use either to find the same account.
    EXPECT_EQ(accounts.agent, registry::agent_address(wallet, program).value());
    EXPECT_NE(accounts.agent, registry::agent_address(other, program).value());
    EXPECT_NE(accounts.agent, registry::agent_address(wallet, other).value());
    // The stats address hangs on the agent's address and not directly on the wallet, so the agent
    // has to be derived first.
    EXPECT_EQ(accounts.stats, registry::stats_address(accounts.agent, program).value());
    EXPECT_EQ(accounts.global, registry::global_address(program).value());
    // Another wallet under the same program gets the same global account, which shows that the
    // wallet takes no part in it.
    EXPECT_EQ(accounts.global, registry::derive_agent_accounts(other, program)->global);
}

}  // namespace
}  // namespace dravik
