#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solana/keypair.h"
#include "solana/pubkey.h"
#include "util/codec.h"

namespace dravik::solana {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(Pubkey, ParsesAndPrintsWellKnownAddresses) {
    struct Case {
        std::string_view text;
        std::string_view first_bytes_hex;
    };
    const Case cases[] = {
        {"11111111111111111111111111111111", "0000000000000000"},
        {"TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA", "06ddf6e1d765a193"},
        {"metaqbxxUerdq28cj1RbAWkYQm3ybzjb6a8bt518x1s", "0b7065b1e3d17c45"},
    };
    for (const auto& c : cases) {
        auto key = Pubkey::from_base58(c.text);
        ASSERT_TRUE(key.is_ok()) << c.text;
        EXPECT_EQ(hex_encode(std::span(key->bytes()).first(8)), c.first_bytes_hex) << c.text;
        EXPECT_EQ(key->to_base58(), c.text);
    }
    EXPECT_EQ(system_program_id().to_base58(), "11111111111111111111111111111111");
    EXPECT_EQ(token_program_id().to_base58(), "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA");
    EXPECT_EQ(token_metadata_program_id().to_base58(), "metaqbxxUerdq28cj1RbAWkYQm3ybzjb6a8bt518x1s");
}

TEST(Pubkey, RefusesTextThatIsNotAnAddress) {
    struct Case {
        std::string text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "String is the wrong size"},
        {"1111111111111111111111111111111", "String is the wrong size"},  // 31 zero bytes
        {std::string(45, '2'), "String is the wrong size"},               // too long to try
        {std::string(45, '0'), "String is the wrong size"},               // length comes first
        {"0OIl111111111111111111111111111111", "Invalid Base58 string"},  // not in the alphabet
        {"TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5D!", "Invalid Base58 string"},
        {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "String is the wrong size"},  // 33 bytes
        {"héllo", "Invalid Base58 string"},
    };
    for (const auto& c : cases) {
        auto key = Pubkey::from_base58(c.text);
        ASSERT_TRUE(key.is_error()) << c.text;
        EXPECT_EQ(key.error(), c.error) << c.text;
    }
}

// RFC 8032, test 1 and test 2.
TEST(Keypair, MatchesPublishedEd25519Vectors) {
    struct Case {
        std::string_view secret, public_key, message, signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25"
         "bf5f0595bbe"
         "24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387"
         "b2eaeb4302a"
         "eeb00d291612bb0c00"},
    };
    for (const auto& c : cases) {
        const auto seed = hex(c.secret);
        const auto keypair = Keypair::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
        EXPECT_EQ(hex_encode(keypair.pubkey().bytes()), c.public_key);
        const auto message = hex(c.message);
        const Signature signature = keypair.sign(message);
        EXPECT_EQ(hex_encode(signature.bytes()), c.signature);
        EXPECT_TRUE(verify_signature(keypair.pubkey(), message, signature));
        auto tampered = message;
        tampered.push_back(0);
        EXPECT_FALSE(verify_signature(keypair.pubkey(), tampered, signature));
        // The 64-byte form is the secret seed followed by the public key.
        EXPECT_EQ(hex_encode(keypair.bytes()), std::string(c.secret) + std::string(c.public_key));
    }
}

TEST(Keypair, RebuildsFromItsBytesOnlyWhenTheHalvesAgree) {
    const auto keypair = Keypair::generate();
    auto rebuilt = Keypair::from_bytes(keypair.bytes());
    ASSERT_TRUE(rebuilt.is_ok());
    EXPECT_EQ(rebuilt->pubkey(), keypair.pubkey());

    auto bytes = keypair.to_bytes();
    bytes.data()[40] ^= 1;  // a public half that is not the secret's
    auto mismatched = Keypair::from_bytes(bytes.bytes());
    ASSERT_TRUE(mismatched.is_error());
    EXPECT_EQ(mismatched.error(),
              "keypair bytes do not specify same pubkey as derived from their secret key");

    for (std::size_t size : {0u, 32u, 63u, 65u}) {
        std::vector<std::uint8_t> wrong(size, 7);
        EXPECT_TRUE(Keypair::from_bytes(wrong).is_error()) << size;
    }
}

TEST(Keypair, CloneIsIndependentAndMovedFromKeypairSignsNothing) {
    auto keypair = Keypair::generate();
    const auto copy = keypair.clone();
    EXPECT_EQ(copy.pubkey(), keypair.pubkey());
    const std::vector<std::uint8_t> message = {1, 2, 3};
    EXPECT_TRUE(verify_signature(copy.pubkey(), message, copy.sign(message)));

    Keypair moved = std::move(keypair);
    EXPECT_EQ(moved.pubkey(), copy.pubkey());
    EXPECT_TRUE(keypair.bytes().empty());  // NOLINT: checking the moved-from state on purpose
    EXPECT_EQ(keypair.sign(message), Signature{});
}

TEST(Signature, RoundTripsThroughBase58) {
    const auto keypair = Keypair::generate();
    const std::vector<std::uint8_t> message = {9};
    const Signature signature = keypair.sign(message);
    auto parsed = Signature::from_base58(signature.to_base58());
    ASSERT_TRUE(parsed.is_ok());
    EXPECT_EQ(*parsed, signature);
    EXPECT_TRUE(Signature::from_base58(keypair.pubkey().to_base58()).is_error());
}

}  // namespace
}  // namespace dravik::solana
