// What the assistant's tools send of a child's output: fresh secrets printed the ways the
// ecosystem's tools print them cannot be read back, while ordinary output passes unchanged.

#include "ai/secret_shapes.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <map>
#include <sstream>

#include "secret_forms.h"
#include "util/bip39_lists.h"
#include "util/codec.h"

namespace dravik::ai {
namespace {

std::string joined(const std::vector<std::string>& lines) {
    return test::join(lines, "\n");
}

// Each form is masked alone first, so a failure names the form that leaked, then all forms are
// masked together.
TEST(SecretShapes, FreshSecretsPrintedEveryWayCannotBeReadBack) {
    // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure,
    // so the tests can run in one process in any order.
    ASSERT_GE(sodium_init(), 0);
    // The secrets are made anew each round, so a form that leaks only for some values gets twenty
    // chances to show.
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const auto secrets = test::make_secret_outputs();
        for (const auto& printed : secrets.printed) {
            // The lines go in as one group, not one by one, because a name on one line can hide a
            // value on the next.
            const std::string shown = joined(mask_output_lines(printed.lines));
            const auto readable = test::readable_secrets(secrets, shown);
            EXPECT_TRUE(readable.empty())
                << printed.form << ": " << test::join(readable, "; ") << "\nprinted:\n"
                << joined(printed.lines) << "\nshown:\n"
                << shown;
        }
        // The whole lot as one stream, as a sidecar that printed all of it keeps it.
        std::vector<std::string> stream;
        // Here each form follows another, so whatever the masking carries over from earlier lines
        // must not let a later secret through.
        for (const auto& printed : secrets.printed)
            stream.insert(stream.end(), printed.lines.begin(), printed.lines.end());
        const std::string shown = joined(mask_output_lines(stream));
        EXPECT_TRUE(test::readable_secrets(secrets, shown).empty()) << shown;
        // The public key is how the model names the wallet: solana-keygen's "pubkey:" line keeps it.
        EXPECT_NE(shown.find("pubkey: " + secrets.public_keys.front()), std::string::npos) << shown;
    }
}

TEST(SecretShapes, OrdinaryOutputPassesUnchanged) {
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> key{};
    randombytes_buf(key.data(), key.size());
    // Base58 of 32 random bytes looks the same whether it is a public key or a secret. Only the
    // words around it can decide, and the lines below must all decide for showing it.
    const std::string pub = base58_encode(key);
    // Many lines come close to a rule: "Token program" and "Public key" hold words that elsewhere
    // name a secret, the commit and the request id are long hex, and the sentences in other
    // languages are plain prose. A broader rule is likely to fail here first.
    const std::vector<std::string> lines = {
        "Listening on http://127.0.0.1:8080",
        "[2026-12-18T04:15:18.123Z INFO  relay::server] connected to https://api.devnet.solana.com",
        "GET /api/v1/accounts?limit=20 200 12.4ms",
        "Compiled successfully in 2.31s (1234 modules)",
        "Wallet " + pub + " balance 1.5 SOL",
        "Public key: " + pub,
        "pubkey: " + pub,
        "Program Id: " + pub,
        "Program 11111111111111111111111111111111 invoke [1]",
        "Program log: Instruction: Initialize",
        "Blockhash: " + pub,
        "Token program: " + pub,
        "Chiave pubblica: " + pub,
        "Sending 0.25 SOL to " + pub + " (fee 5000 lamports)",
        "slot 312345678 confirmed, blockhash age 3",
        "solana-cli 1.18.22 (src:8a6a1b2c; feat:3469865029, client:Agave)",
        "commit 3f2a9c1e8b7d6a5f4e3c2b1a0f9e8d7c6b5a4f3e",
        "request id 123e4567-e89b-12d3-a456-426614174000",
        "warning: unused variable `balance` in src/lib.rs:42:9",
        "Keys loaded: 3, sessions open: 2",
        "Processed 17 of 20 transactions; 3 retried",
        "Done in 0.42s.",
        "  - anchor build",
        "Reading config from /home/dev/.config/solana/cli/config.yml",
        "ok: all 128 tests passed",
        "Il server è pronto sulla porta 3000",
        "El servidor está listo",
        "Le serveur écoute sur le port 3000",
        "Der Server läuft auf Port 3000",
        "CPU 12% 7% 3% 1% mem 512 MiB",
        "",
    };
    // Comparing whole vectors also checks that no line is added, dropped or moved, the empty last
    // one included.
    EXPECT_EQ(mask_output_lines(lines), lines);
}

// A word that names a secret hides its value however the word is spelled or the value placed,
// and the value of a 32-byte base58 string only then.
TEST(SecretShapes, NamedValuesGoAndPublicKeysStay) {
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> key{};
    randombytes_buf(key.data(), key.size());
    const std::string value = base58_encode(key);
    // The name may be followed by a remark in brackets, a table bar or escaped quotes, and the
    // text around the value must stay as it was. With "wallet" the same value stays, and "token"
    // before an ordinary word hides nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"seed: " + value, "seed: ****"},
        {"Seed (base58): " + value, "Seed (base58): ****"},
        {"| password | " + value + " |", "| password | **** |"},
        {R"({\"password\":\")" + value + R"(\"})", R"({\"password\":\"****\"})"},
        {"Using API key " + value, "Using API key ****"},
        {"wallet " + value, "wallet " + value},
        {"my key is " + value, "my key is ****"},
        {"the token expired", "the token expired"},
    };
    for (const auto& [line, shown] : cases) EXPECT_EQ(mask_output_line(line), shown) << line;
    // The bar opens a YAML block, so every indented line below it belongs to the password, even
    // the harmless "more". The indent is kept, and "user: dev", back at the margin, ends the
    // block.
    EXPECT_EQ(mask_output_lines({"password: |", "  " + value, "  more", "user: dev"}),
              (std::vector<std::string>{"password: |", "  ****", "  ****", "user: dev"}));
    // The closing bracket is not part of the value and must survive.
    EXPECT_EQ(mask_free_text("relay (token ghp_" + value + ")"), "relay (token ****)");
    // Free text is one string that may hold line feeds: a name at the end of a line hides the
    // value on the next.
    EXPECT_EQ(mask_free_text("line one\napi_key:\n" + value), "line one\napi_key:\n****");
}

// Hashes the bytes as they are, so a changed line ending or a missing last line feed gives another
// digest.
std::string sha256_hex(std::string_view text) {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return hex_encode(hash);
}

// The standard lists, byte for byte, as compiled in and as kept in data/.
TEST(SecretShapes, WordListsAreTheStandardLists) {
    ASSERT_GE(sodium_init(), 0);
    const std::map<std::string_view, std::string_view> expected = {
        {"chinese-simplified", "5c5942792bd8340cb8b27cd592f1015edf56a8c5b26276ee18a482428e7c5726"},
        {"chinese-traditional", "417b26b3d8500a4ae3d59717d7011952db6fc2fb84b807f3f94ac734e89c1b5f"},
        {"french", "0101d889f622a6064ca97cdb7368838dd5a13f13bbb0b3adfa74511403755898"},
        {"italian", "d392c49fdb700a24cd1fceb237c1f65dcc128f6b34a8aacb58b59384b5c648c2"},
        {"japanese", "2eed0aef492291e061633d7ad8117f1a2b03eb80a29d0e4e3117ac2528d05ffd"},
        {"korean", "9e95f86c167de88f450f0aaf89e87f6624a57f973c67b516e338e8e8b8897f60"},
        {"spanish", "46846a5a0139d1e3cb77293e521c2865f7bcdb82c44e8d0a06a2cd0ecba48c0b"},
    };
    // The count catches a list added or dropped without its digest here. The check in the loop
    // stops at an unknown language before at() would throw.
    ASSERT_EQ(bip39_other_lists().size(), expected.size());
    for (const auto& list : bip39_other_lists()) {
        ASSERT_TRUE(expected.contains(list.language)) << list.language;
        EXPECT_EQ(sha256_hex(list.text), expected.at(list.language)) << list.language;
        // Binary mode keeps the bytes untranslated. A file that cannot be opened leaves the text
        // empty, and its digest then matches none of the expected ones.
        std::ifstream in(std::string(DRAVIK_DATA_DIR) + "/bip39-" + std::string(list.language) + ".txt",
                         std::ios::binary);
        std::stringstream file;
        file << in.rdbuf();
        EXPECT_EQ(sha256_hex(file.str()), expected.at(list.language)) << list.language;
        // BIP39 takes 11 bits per word, so a list must have 2^11 = 2048 entries. This also checks
        // that the test's own splitting of the text finds them all.
        EXPECT_EQ(test::word_list(list.text).size(), 2048u) << list.language;
    }
}

}  // namespace
}  // namespace dravik::ai
