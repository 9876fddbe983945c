#include "solana/pda.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <random>
#include <string>

#include "solana/curve.h"
#include "solana/keypair.h"
#include "util/sha256.h"

namespace dravik::solana {
namespace {

std::array<std::uint8_t, 32> bytes_of(std::string_view hex_text) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex_text.substr(2 * i, 2)), nullptr, 16));
    return out;
}

// The published example: seed "helloWorld" under the System program, each bump tried by hand.
TEST(ProgramAddress, MatchesThePublishedHelloWorldExample) {
    struct Case {
        std::uint8_t bump;
        std::string_view address;  // empty: the hash lies on the curve
    };
    const Case cases[] = {
        {255, ""},
        {254, "46GZzzetjCURsdFPb7rcnspbEMnCBXe9kpjrsZAkKb6X"},
        {253, "GBNWBGxKmdcd7JrMnBdZke9Fumj9sir4rpbruwEGmR4y"},
        {252, "THfBMgduMonjaNsCisKa7Qz2cBoG1VCUYHyso7UXYHH"},
        {251, "EuRrNqJAofo7y3Jy6MGvF7eZAYegqYTwH2dnLCwDDGdP"},
        {250, ""},
    };
    for (const auto& c : cases) {
        const std::uint8_t bump[] = {c.bump};
        auto address = create_program_address({seed_of("helloWorld"), Seed(bump)}, system_program_id());
        if (c.address.empty()) {
            ASSERT_TRUE(address.is_error()) << int(c.bump);
            EXPECT_EQ(address.error(), "Provided seeds do not result in a valid address");
        } else {
            ASSERT_TRUE(address.is_ok()) << int(c.bump) << ": " << address.error();
            EXPECT_EQ(address->to_base58(), c.address);
        }
    }
    auto found = find_program_address({seed_of("helloWorld")}, system_program_id());
    ASSERT_TRUE(found.is_ok());
    EXPECT_EQ(found->address.to_base58(), "46GZzzetjCURsdFPb7rcnspbEMnCBXe9kpjrsZAkKb6X");
    EXPECT_EQ(found->bump, 254);
}

TEST(ProgramAddress, RefusesSeedsBeyondTheLimits) {
    const std::array<std::uint8_t, 33> long_seed{};
    EXPECT_EQ(find_program_address({Seed(long_seed)}, system_program_id()).error(),
              "Length of the seed is too long for address generation");
    const std::array<std::uint8_t, 32> max_seed{};
    EXPECT_TRUE(find_program_address({Seed(max_seed)}, system_program_id()).is_ok());

    // 16 seeds in all, the bump included.
    std::vector<Seed> seeds(15, seed_of("a"));
    EXPECT_TRUE(find_program_address(seeds, system_program_id()).is_ok());
    seeds.push_back(seed_of("a"));
    EXPECT_TRUE(find_program_address(seeds, system_program_id()).is_error());
    auto sixteen = create_program_address(seeds, system_program_id());
    EXPECT_TRUE(sixteen.is_ok() || sixteen.error() == "Provided seeds do not result in a valid address");
    seeds.push_back(seed_of("a"));
    EXPECT_EQ(create_program_address(seeds, system_program_id()).error(),
              "Length of the seed is too long for address generation");
}

TEST(ProgramAddress, DifferentSeedsGiveDifferentAddresses) {
    const auto agent = Keypair::generate().pubkey();
    const auto program = Keypair::generate().pubkey();
    auto vault = find_program_address({seed_of("brq_memory"), seed_of(agent), seed_of("vault")}, program);
    auto ledger = find_program_address({seed_of("brq_memory"), seed_of(agent), seed_of("ledger")}, program);
    ASSERT_TRUE(vault.is_ok() && ledger.is_ok());
    EXPECT_NE(vault->address, ledger->address);
    EXPECT_FALSE(is_on_curve(vault->address.span()));
}

// Encodings that decompress to points although libsodium's stricter check refuses them.
TEST(Curve, SmallOrderAndNonCanonicalPointsAreStillOnTheCurve) {
    const std::string_view on_curve[] = {
        "0100000000000000000000000000000000000000000000000000000000000000",  // identity, order 1
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = -1, order 2
        "0000000000000000000000000000000000000000000000000000000000000000",  // y = 0, order 4
        "0000000000000000000000000000000000000000000000000000000000000080",  // the same, sign set
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1 = 1 mod p
    };
    for (auto text : on_curve) {
        const auto point = bytes_of(text);
        EXPECT_TRUE(is_on_curve(point)) << text;
        EXPECT_EQ(crypto_core_ed25519_is_valid_point(point.data()), 0) << text;
    }
    // The base point, an ordinary point that both checks accept.
    const auto base = bytes_of("5866666666666666666666666666666666666666666666666666666666666666");
    EXPECT_TRUE(is_on_curve(base));
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(base.data()), 1);
    // y = 2 has no x.
    EXPECT_FALSE(is_on_curve(bytes_of("0200000000000000000000000000000000000000000000000000000000000000")));
}

// Arbitrary bytes, their answers worked out apart from this code (Euler's criterion in big
// integers).
TEST(Curve, MatchesAnIndependentReference) {
    struct Case {
        std::string_view bytes;
        bool on_curve;
    };
    const Case cases[] = {
        {"9f41bd5bcbb0f1d7bda6ec8707d777c6f13fa60de6281c5f78de3f618b1a923f", true},
        {"03bb3768472eeadec46328c3cc12239e9e71202100f8df0135c637f5fb2adf2a", true},
        {"4a50f6328ae0ada0342ef0f7b032f7f7e4624c055c6a2aef254310544dd19a96", false},
        {"0098adb556104f5ad14e7bb2502f7b78b42d0e41f9f005f3bf5bd867048cc96b", true},
        {"5d6094d702730bb52e9ff4f4321ec13eedd1f17658835ae48640c6761b96bfc7", true},
        {"cc5edc4b096ef2fa173557839c5ceb255746ecb38b174faf514e2dcc14a026b8", false},
        {"b04fff7b29b80c14fc9988ec67083cbd9858d34074a66b250efaeaa308cd7e55", true},
        {"d63521fbbb90f321a1e5c9691b2b6f5f260fd86b4b2474ecff9eda2bf98574f5", false},
        {"7cb0ba517a464a7867e6251c60d2fd88f52da0ef7fde562e167d4583c88cde80", false},
        {"5c10c9cbc65bb196a908c24e5d8fb4ab47d57c43c5fbb0b74bf4f257a62d94da", false},
        {"02798cc64053ab467649d180a5accc5b5946a458bcf0d46859ecd72cdeddb073", true},
        {"f95df455842487fa2a32d65cefda7a48b114b8abba6a2b9dc7ef9484aaef6b4d", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_on_curve(bytes_of(c.bytes)), c.on_curve) << c.bytes;
}

TEST(Curve, AgreesWithLibsodiumOnOrdinaryPoints) {
    ensure_sodium();
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(is_on_curve(Keypair::generate().pubkey().span()));
    }
    // Random bytes: whatever libsodium accepts is on the curve, and about half of all y work.
    std::mt19937_64 random(42);
    int on = 0;
    for (int i = 0; i < 2000; ++i) {
        std::array<std::uint8_t, 32> bytes{};
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const bool mine = is_on_curve(bytes);
        if (crypto_core_ed25519_is_valid_point(bytes.data()) == 1) {
            EXPECT_TRUE(mine) << i;
        }
        on += mine;
    }
    EXPECT_GT(on, 850);
    EXPECT_LT(on, 1150);
}

TEST(Sha256, MatchesTheStandardVectors) {
    const auto empty = sha256(std::string_view{});
    EXPECT_EQ(empty[0], 0xe3);
    EXPECT_EQ(empty[31], 0x55);
    // Hashing in pieces gives the digest of the whole.
    EXPECT_EQ(Sha256().update("ab").update("c").finish(), sha256(std::string_view("abc")));
    EXPECT_EQ(sha256(std::string_view("abc"))[0], 0xba);
}

}  // namespace
}  // namespace dravik::solana
