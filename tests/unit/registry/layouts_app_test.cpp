// The registry's account readers, the character classes of the agent rules, and the bytes of
// the instructions the pipeline sends, against layouts written out by hand.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/agent.h"
#include "commands/agent_pipeline.h"
#include "commands/x402.h"
#include "registry/accounts.h"
#include "registry/agent_jobs.h"
#include "registry/unicode.h"
#include "solana/borsh.h"
#include "solana/programs/spl_token.h"
#include "solana/programs/system.h"
#include "solana/programs/token_metadata.h"
#include "util/codec.h"

namespace dravik {
namespace {

using solana::Bytes;
using solana::Pubkey;

// Writes an agent account by hand in the order the decoder reads it. capabilities_claimed is only
// the count that is written; exactly one capability string follows whatever it says, so a larger
// number gives a list that claims more than it holds.
Bytes agent_bytes(std::string_view name, std::uint32_t capabilities_claimed = 1, bool complete = true) {
    // Eight filler bytes fill the header. Decoding succeeds with them, so the decoder steps over
    // the header without requiring a particular value.
    Bytes data(8, 0xaa);
    Pubkey owner;
    owner.mutable_data()[0] = 7;
    // The owner takes 32 raw bytes with no length before it. Only its first byte is set, which is
    // enough to show that it was read from the right place.
    solana::borsh_pubkey(data, owner);
    solana::borsh_string(data, name);
    solana::borsh_string(data, "desc");
    const std::vector<std::string> protocols{"a2a", "mcp"};
    solana::borsh_string_list(data, protocols);
    solana::borsh_u32(data, capabilities_claimed);
    solana::borsh_string(data, "data:read");
    // A list of one pair: the count, then the two strings one after the other.
    solana::borsh_u32(data, 1);
    solana::borsh_string(data, "k");
    solana::borsh_string(data, "v");
    if (!complete) return data;
    // The pricing list holds one entry made of a string, a u64, a u32 and a string. It is the last
    // part the decoder needs, so the account is valid from the end of this entry on.
    solana::borsh_u32(data, 1);
    solana::borsh_string(data, "basic");
    solana::borsh_u64(data, 5000);
    solana::borsh_u32(data, 10);
    solana::borsh_string(data, "sol");
    data.push_back(0xff);  // bytes after the pricing list are ignored
    return data;
}

// The decoded fields lie ahead of the capability and pricing lists, but the decoder still walks
// through those lists, as the next test shows.
TEST(AgentAccount, DecodesEveryFieldAndIgnoresTheTail) {
    auto agent = registry::decode_agent_account(agent_bytes("Bot"));
    ASSERT_TRUE(agent.is_ok()) << agent.error();
    EXPECT_EQ(agent->owner.data()[0], 7);
    EXPECT_EQ(agent->name, "Bot");
    EXPECT_EQ(agent->description, "desc");
    EXPECT_EQ(agent->protocols, (std::vector<std::string>{"a2a", "mcp"}));
}

TEST(AgentAccount, DataEndingAnywhereBeforeThePricingListEndsFails) {
    // Full data has one extra byte, so the shortest valid size is full.size() - 1. The loop stops
    // at full.size() - 2 and the line after it checks the first size that works, which pins the
    // boundary from both sides.
    const Bytes full = agent_bytes("Bot");
    // Every cut up to the last byte of the pricing list (the trailing byte is extra).
    for (std::size_t size = 0; size + 1 < full.size(); ++size)
        EXPECT_TRUE(registry::decode_agent_account(std::span(full).first(size)).is_error()) << size;
    EXPECT_TRUE(registry::decode_agent_account(std::span(full).first(full.size() - 1)).is_ok());
}

TEST(AgentAccount, HugeCountsFailAtOnce) {
    // The data claims 4294967295 capabilities but holds one. The decoder has to fail on the
    // missing bytes and must not make room for the claimed number first.
    EXPECT_TRUE(registry::decode_agent_account(agent_bytes("Bot", 0xffffffff)).is_error());
    // 40 bytes cover the header of 8 and the owner of 32. After the name and description comes a
    // protocol count of 0x40000000 with nothing behind it, so the same rule is checked for an
    // earlier list.
    Bytes protocols(40, 0);
    solana::borsh_string(protocols, "n");
    solana::borsh_string(protocols, "d");
    solana::borsh_u32(protocols, 0x40000000);
    EXPECT_TRUE(registry::decode_agent_account(protocols).is_error());
}

// Broken names must not make an account unreadable. A sequence that starts correctly and is cut
// short, such as e2 82, becomes one replacement character. In ed a0 80 the second byte can't
// follow the first, so each byte is replaced on its own and three result.
TEST(AgentAccount, InvalidUtf8BecomesReplacementCharacters) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"B\xfft", "B\xEF\xBF\xBDt"},
        {"\xc3\xa8", "\xc3\xa8"},                                  // è stays
        {"\xe2\x82", "\xEF\xBF\xBD"},                              // a cut sequence is one replacement
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong form
        {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        auto agent = registry::decode_agent_account(agent_bytes(c.bytes));
        ASSERT_TRUE(agent.is_ok());
        EXPECT_EQ(agent->name, c.text)
            << hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
    }
}

TEST(StatsAndStake, SizesDecideWhetherTheyCount) {
    // The layout is 8 header bytes, two little-endian u64 values at 8 and 16, and a reputation
    // value at 24, which makes 28 bytes. One low byte is set in each value, so a shifted offset
    // would give a wrong number.
    Bytes stats(28, 0);
    stats[8] = 3;
    stats[16] = 0x10;
    stats[24] = 9;
    auto full = registry::decode_stats(stats);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->total_calls, 3u);
    EXPECT_EQ(full->volume_lamports, 0x10u);
    EXPECT_EQ(full->reputation, 9u);
    // 24 bytes end just before the reputation. They are refused by default and accepted only when
    // the caller passes the smaller size; 20 bytes cut into the second u64 and are refused even
    // then.
    EXPECT_FALSE(registry::decode_stats(std::span(stats).first(24)));
    EXPECT_TRUE(registry::decode_stats(std::span(stats).first(24), registry::kStatsSizeWithoutReputation));
    EXPECT_FALSE(registry::decode_stats(std::span(stats).first(20), registry::kStatsSizeWithoutReputation));

    // The amount is a little-endian u64 at offset 8, so byte 15 is its highest byte and a 1 there
    // means 1 << 56. With only the 8 header bytes there is no amount to return.
    Bytes stake(16, 0);
    stake[15] = 1;
    EXPECT_EQ(registry::decode_stake(stake), std::optional<std::uint64_t>(1ull << 56));
    EXPECT_FALSE(registry::decode_stake(std::span(stake).first(8)));

    // The active flag is the byte at offset 79, so an escrow needs at least 80 bytes. One byte
    // less counts as inactive and not as an error.
    Bytes escrow(80, 0);
    EXPECT_FALSE(registry::is_active_escrow(escrow));
    escrow[79] = 1;
    EXPECT_TRUE(registry::is_active_escrow(escrow));
    EXPECT_FALSE(registry::is_active_escrow(std::span(escrow).first(79)));
}

// The cases go beyond ASCII where simple rules go wrong. The fraction U+00BD and the Roman numeral
// U+2167 count as numbers. U+0345 is a combining mark that Unicode treats as alphabetic, while the
// combining mark U+0301 is not. U+200B has no width but is not white space, unlike U+00A0 and
// U+3000.
TEST(CharacterClasses, FollowTheUnicodeData) {
    const struct {
        char32_t c;
        bool letter_or_number;
        bool white_space;
    } cases[] = {
        {U'a', true, false},      {U'Z', true, false},    {U'7', true, false},     {U'_', false, false},
        {U'-', false, false},     {U'.', false, false},   {U' ', false, true},     {U'\t', false, true},
        {0x0b, false, true},      {0xe8, true, false},    {0x4e2d, true, false},   {0x0663, true, false},
        {0x2167, true, false},    {0x00bd, true, false},  {0x0345, true, false},   {0x3000, false, true},
        {0x00a0, false, true},    {0x200b, false, false}, {0x1f600, false, false}, {0x0301, false, false},
        {0x10ffff, false, false}, {0x2028, false, true},
    };
    for (const auto& c : cases) {
        // The cast makes the code point print as a hex number; C++20 has no output of char32_t to
        // a narrow stream.
        EXPECT_EQ(registry::is_letter_or_number(c.c), c.letter_or_number) << std::hex << unsigned(c.c);
        EXPECT_EQ(registry::is_white_space(c.c), c.white_space) << std::hex << unsigned(c.c);
    }
}

TEST(Amounts, SolTextsAndLamportConversion) {
    // The text is rounded, not cut, to the number of decimals asked for: 999999999 lamports is
    // 0.999999999 SOL and shows as 1.0000, and 0.032 SOL shows as 0.03 with two decimals.
    EXPECT_EQ(registry::lamports_as_sol(1500000000, 4), "1.5000 SOL");
    EXPECT_EQ(registry::lamports_as_sol(999999999, 4), "1.0000 SOL");
    EXPECT_EQ(registry::lamports_as_sol(0, 4), "0.0000 SOL");
    EXPECT_EQ(registry::lamports_as_sol(32000000, 2), "0.03 SOL");
    EXPECT_EQ(registry::lamports_as_sol(999999999, 2), "1.00 SOL");

    // Conversion to lamports cuts the fraction. The double nearest to 1.005 lies slightly below
    // it, so the product is just under 1005000000 and gives 1004999999.
    EXPECT_EQ(commands::sol_to_lamports(0.5), 500000000u);
    EXPECT_EQ(commands::sol_to_lamports(0.001), 1000000u);
    EXPECT_EQ(commands::sol_to_lamports(1.005), 1004999999u);
    // Values that do not fit are clamped, since converting them directly to an unsigned integer
    // would be undefined. Negative numbers and NaN give 0; 1e12 SOL would be 1e21 lamports, beyond
    // 64 bits, and gives the maximum, as infinity does.
    EXPECT_EQ(commands::sol_to_lamports(-1), 0u);
    EXPECT_EQ(commands::sol_to_lamports(std::nan("")), 0u);
    EXPECT_EQ(commands::sol_to_lamports(1e12), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(commands::sol_to_lamports(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::uint64_t>::max());

    // A float widened to double would print its extra digits, about 99.80000305 for 99.8f. Float32
    // keeps the short text that belongs to the float.
    EXPECT_EQ(json::to_text(Float32{99.8f}), "99.8");
    EXPECT_EQ(json::to_text(Float32{4.7f}), "4.7");
    EXPECT_EQ(json::to_text(Float32{98.2f}), "98.2");
}

TEST(DiscoveryIndex, CategoriesOnceBeforeTheirFirstCapability) {
    // The same counter is passed to all three calls. It goes 2, 0, 3, so the function sets it anew
    // and does not add to it.
    std::size_t categories = 0;
    EXPECT_EQ(commands::discovery_index_keys({"data:read", "data:write", "compute:run"}, &categories),
              (std::vector<std::string>{"category:data", "capability:data:read", "capability:data:write",
                                        "category:compute", "capability:compute:run"}));
    EXPECT_EQ(categories, 2u);
    EXPECT_EQ(commands::discovery_index_keys({"plain", "other"}, &categories),
              (std::vector<std::string>{"capability:plain", "capability:other"}));
    EXPECT_EQ(categories, 0u);
    // The category is the text before the first colon and may be empty, as in ":x". Case matters,
    // so a and A are two categories. Only categories are written once: the repeated "a:b" gives
    // its capability key twice, and the empty capability still gets a key.
    EXPECT_EQ(commands::discovery_index_keys({":x", "a:b", "a:b", "A:b", ""}, &categories),
              (std::vector<std::string>{"category:", "capability::x", "category:a", "capability:a:b",
                                        "capability:a:b", "category:A", "capability:A:b", "capability:"}));
    EXPECT_EQ(categories, 3u);
}

TEST(Programs, InstructionBytesFollowThePublishedLayouts) {
    namespace programs = solana::programs;
    // Each key differs in its first byte alone, so one byte of the data or one account entry tells
    // which key was put there.
    Pubkey a, b, c;
    a.mutable_data()[0] = 1;
    b.mutable_data()[0] = 2;
    c.mutable_data()[0] = 3;

    const auto create = programs::system::create_account(a, b, 1461600, 82, c);
    EXPECT_EQ(create.program_id, Pubkey{});
    // 52 bytes are a four-byte instruction number, lamports and space as u64 values, and the
    // 32-byte owner. 1461600 is 0x164d60, written low byte first as 60 4d 16, and the owner starts
    // at offset 20.
    ASSERT_EQ(create.data.size(), 52u);
    EXPECT_EQ(hex_encode(std::span(create.data).first(20)),
              "00000000"
              "604d160000000000"
              "5200000000000000");
    EXPECT_EQ(create.data[20], 3);
    // The flags are signer, then writable. The new account signs as well as the payer, because the
    // System program creates an account only with the consent of its own key.
    EXPECT_EQ(create.accounts, (std::vector<solana::AccountMeta>{{a, true, true}, {b, true, true}}));

    const auto mint = programs::spl_token::initialize_mint(b, 0, a, a);
    EXPECT_EQ(mint.program_id.to_base58(), "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA");
    // The 67 bytes are the tag, the decimals, the mint authority (32), a marker that a freeze
    // authority follows, and that authority (32). Without one only the marker is written, which
    // gives 1 + 1 + 32 + 1 = 35.
    ASSERT_EQ(mint.data.size(), 67u);
    EXPECT_EQ(mint.data[0], 0);
    EXPECT_EQ(mint.data[1], 0);
    EXPECT_EQ(mint.data[2], 1);
    EXPECT_EQ(mint.data[34], 1);
    EXPECT_EQ(mint.data[35], 1);
    EXPECT_EQ(mint.accounts[1].pubkey.to_base58(), "SysvarRent111111111111111111111111111111111");
    EXPECT_EQ(programs::spl_token::initialize_mint(b, 0, a, std::nullopt).data.size(), 35u);

    // The values go in exactly as given: each one-letter string has length 1 and no padding, so a
    // caller that wants padded text must pad it first. The fee of 500 is 0x01f4, written as f4 01.
    programs::token_metadata::MetadataValues values{"N", "S", "U", 500};
    const auto create_metadata =
        programs::token_metadata::create_metadata_account_v3({c, b, a, a, a}, values, true);
    EXPECT_EQ(hex_encode(create_metadata.data),
              "21"
              "010000004e"
              "0100000053"
              "0100000055"
              "f401"
              "000000"
              "01"
              "00");
    ASSERT_EQ(create_metadata.accounts.size(), 7u);
    // The metadata account comes first, then the mint, the mint authority, the payer and the
    // update authority. The last three are the same key here, so their flags tell them apart: all
    // sign, but only the payer, at index 3, is writable.
    EXPECT_EQ(create_metadata.accounts[0], (solana::AccountMeta{c, false, true}));
    EXPECT_EQ(create_metadata.accounts[1], (solana::AccountMeta{b, false, false}));
    EXPECT_EQ(create_metadata.accounts[2], (solana::AccountMeta{a, true, false}));
    EXPECT_EQ(create_metadata.accounts[3], (solana::AccountMeta{a, true, true}));
    EXPECT_EQ(create_metadata.accounts[4], (solana::AccountMeta{a, true, false}));
    EXPECT_EQ(create_metadata.accounts[5], (solana::AccountMeta{Pubkey{}, false, false}));

    // Padding counts bytes and never cuts.
    EXPECT_EQ(programs::token_metadata::pad_to_bytes("ZOVODO", 10), "ZOVODO    ");
    // The two characters take four bytes in UTF-8, so a width of 6 adds two spaces and not four.
    // Text already longer than the width is returned whole.
    EXPECT_EQ(programs::token_metadata::pad_to_bytes("\xc3\xa8\xc3\xa8", 6), "\xc3\xa8\xc3\xa8  ");
    EXPECT_EQ(programs::token_metadata::pad_to_bytes(std::string(12, 'x'), 10), std::string(12, 'x'));
}

TEST(Programs, MetadataAddressFollowsThePublishedRule) {
    // The metadata account of the wrapped SOL mint, as the chain shows it.
    const Pubkey mint = Pubkey::from_base58("So11111111111111111111111111111111111111112").value();
    EXPECT_EQ(solana::programs::token_metadata::metadata_address(mint)->address.to_base58(),
              "6dM4TqWyWJsbx7obrdLcviBkTafD5E8av61zfU6jq57X");
}

}  // namespace
}  // namespace dravik
