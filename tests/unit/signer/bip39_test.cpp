/*
 * Checks the BIP39 code against fixed answers: the word list by digest, phrases and seeds by known
 * vectors, and generated phrases by parsing them back. Two small helpers turn bytes into hex and
 * back, so that expected values can stand in the tables as text. The path under test runs from
 * entropy to phrase, from typed phrase to canonical phrase, and from canonical phrase plus
 * passphrase to seed. The tests share only constant tables and can run in any order.
 */
#include "signer/bip39.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>

#include "signer/keystore.h"
#include "util/codec.h"

using namespace dravik;
using namespace dravik::signer;

namespace {

constexpr const char* kWordListSha256 = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda";

// Hashes the bytes exactly as given, so one changed line ending or a lost final newline gives
// another digest.
std::string sha256_hex(std::string_view text) {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return hex_encode(hash);
}

// Reads two digits at a time: "7f80" gives 0x7f, 0x80. The bound i + 1 < size drops an odd last
// digit, so "abc" would give only 0xab, and std::stoi throws on a pair that starts with no hex
// digit.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Published BIP39 vectors (passphrase "TREZOR"), one per supported length.
struct Vector {
    // Hex, 32 to 64 digits. 16 bytes are 128 bits plus 4 checksum bits, 132 in all, which is 12
    // words of 11 bits; 32 bytes plus 8 checksum bits give 24 words.
    const char* entropy;
    const char* phrase;
    const char* seed;
};
const Vector kVectors[] = {
    {"00000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
     "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3"
     "c4ab7c81b2f"
     "001698e7463b04"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank yellow",
     "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937a1c1069be3a3a5b"
     "d381ee626"
     "0e8d9739fce1f607"},
    {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
     "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b11c61dee327"
     "651a14c34"
     "e18231052e48c069"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank year wave sausage wise",
     "f938c2f3ebd11f1c9057b713d977b5260e4282a57811ab163a9708c4ce15307983ac24c4451c7cb353b2002d0a1ee8a404fa59f"
     "0f6aa8323"
     "fa9bb61248cf4808"},
    {"808080808080808080808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor "
     "acoustic avoid "
     "letter always",
     "107d7c02a5aa6f38c58083ff74f04c607c2d2c0ecc55501dadd72d025b751bc27fe913ffb796f841c49b1d33b610cf0e91d3aa2"
     "39027f5e9"
     "9fe4ce9e5088cd65"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo veteran",
     "4aa0af4ca02ef1d9fa675cd02aa06d318425564e7fadd3d51b6165cc56d77398f28d8522073cd036c2a4a24a83e919211c84500"
     "d96cb1200"
     "84e613ff5fcd96c1"},
    {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
     "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel "
     "tennis maple "
     "dilemma loan word shrug inflict delay length",
     "64c87cde7e12ecf6704ab95bb1408bef047c22db4cc7491c4271d170a1b213d20b385bc1588d9c7b38f1b39d415665b8a9030c9"
     "ec653d75e"
     "65f847d8fc1fc440"},
};

}  // namespace

TEST(Bip39, WordListIsTheStandardEnglishList) {
    // Binary mode keeps the line endings untranslated, which the digest depends on. If the file
    // cannot be opened, the text stays empty and the digest comparison fails.
    std::ifstream in(std::string(DRAVIK_DATA_DIR) + "/bip39-english.txt", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(sha256_hex(file.str()), kWordListSha256);
    // The copy compiled into the program is the same list.
    EXPECT_EQ(sha256_hex(bip39::word_list_text()), kWordListSha256);
    // The digest covers the raw text; these three cover its splitting into words. An empty entry
    // after a final newline, for example, would make back() differ from "zoo".
    EXPECT_EQ(bip39::words().front(), "abandon");
    EXPECT_EQ(bip39::words()[1337], "poet");
    EXPECT_EQ(bip39::words().back(), "zoo");
}

TEST(Bip39, PublishedVectors) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.phrase);
        auto phrase = bip39::phrase_from_entropy(from_hex(v.entropy));
        // ASSERT leaves the whole test, so the vectors after a failing one do not run; value()
        // must not be reached on an error.
        ASSERT_TRUE(phrase.is_ok()) << phrase.error();
        EXPECT_EQ(phrase.value(), v.phrase);
        auto canonical = bip39::parse_phrase(v.phrase);
        ASSERT_TRUE(canonical.is_ok()) << canonical.error();
        // A different passphrase would give a different seed and not an error, so only the
        // comparison with the table can show a mistake here.
        auto seed = bip39::seed_from_phrase(canonical.value(), "TREZOR");
        ASSERT_TRUE(seed.is_ok());
        EXPECT_EQ(hex_encode(seed.value()), v.seed);
    }
}

TEST(Bip39, PhraseParsing) {
    const std::string about =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    struct Case {
        std::string phrase;
        bool accepted;
        std::string reason;
    };
    // The refusals also fix the order of the checks. "abandon \xff" has too few words yet must be
    // reported as bad UTF-8, so decoding comes before counting. Twelve times "abandon" passes
    // count and lookup, but its last word carries checksum bits 0000 where zero entropy needs
    // 0011, the low bits of "about" (index 3). Case matters and a prefix is not completed; word
    // positions count from 1.
    const Case cases[] = {
        {"  abandon\tabandon abandon abandon abandon abandon abandon abandon abandon abandon abandon\nabout "
         " ",
         true, ""},
        // U+3000 (ideographic space) becomes a plain space under NFKD.
        {"abandon\u3000abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
         true, ""},
        {about + " abandon", false, "invalid word count: 13"},
        {"", false, "invalid word count: 0"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
         false, "checksum"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon About",
         false, "unknown word (word 12)"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abou",
         false, "unknown word (word 12)"},
        {std::string("abandon \xff"), false, "UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        auto parsed = bip39::parse_phrase(c.phrase);
        // EXPECT lets the remaining cases run, so both branches below test the result again before
        // they read value() or error().
        EXPECT_EQ(parsed.is_ok(), c.accepted);
        if (c.accepted && parsed.is_ok()) {
            EXPECT_EQ(parsed.value(), about);
        }
        if (!c.accepted && parsed.is_error()) {
            EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
            // A refused phrase's words never reach the reason text.
            EXPECT_EQ(parsed.error().find("abandon"), std::string::npos);
        }
    }
}

TEST(Bip39, PassphraseIsNormalisedForTheSeed) {
    const std::string phrase =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    // "café ①" composed and decomposed: NFKD makes them one passphrase (and ① becomes 1).
    auto composed = bip39::seed_from_phrase(phrase, "caf\u00e9 \u2460");
    auto decomposed = bip39::seed_from_phrase(phrase, "cafe\u0301 1");
    ASSERT_TRUE(composed.is_ok() && decomposed.is_ok());
    // The fixed seed is needed besides the equality below, which would also hold if both spellings
    // were normalised in the same wrong way.
    EXPECT_EQ(hex_encode(composed.value()),
              "d5746b7c1adc93186e414a729c09e900089f2f6282c1c83c0583c6eb2016315e01c5b9a34030e8dff7f07b38b337cf"
              "9f804e095a0ac24c"
              "f4b17533f6bdd6b89e");
    EXPECT_EQ(composed.value(), decomposed.value());
}

TEST(Bip39, GeneratedPhrases) {
    for (std::uint8_t count : {12, 15, 18, 21, 24}) {
        auto phrase = Keystore::generate_seed_phrase(count);
        ASSERT_TRUE(phrase.is_ok());
        // Counts separators: 11 spaces mean 12 words. A doubled space would inflate the count,
        // hence the search for one below.
        std::size_t words = 1 + std::count(phrase.value().begin(), phrase.value().end(), ' ');
        EXPECT_EQ(words, count);
        EXPECT_EQ(phrase.value().find("  "), std::string::npos);
        auto parsed = bip39::parse_phrase(phrase.value());
        ASSERT_TRUE(parsed.is_ok()) << parsed.error();
        // A generated phrase must already be in canonical form, so parsing returns it unchanged.
        EXPECT_EQ(parsed.value(), phrase.value());
    }
    EXPECT_NE(Keystore::generate_seed_phrase(12).value(), Keystore::generate_seed_phrase(12).value());
    // Both ends of the 8-bit range and the neighbours of valid counts. std::to_string promotes the
    // count to int, so the message shows digits and not a character.
    for (std::uint8_t count : {0, 11, 13, 25, 255}) {
        auto refused = Keystore::generate_seed_phrase(count);
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.error().display(), "Validation error: Word count " + std::to_string(count) +
                                                 " not supported. Use 12/15/18/21/24.");
    }
}
