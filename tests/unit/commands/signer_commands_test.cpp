// The signer commands through the dispatcher, called with JSON exactly as a page sends it, in a
// fresh HOME.

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

#include "app_harness.h"
#include "command_support.h"
#include "signer/service.h"
#include "signer_support.h"
#include "solana/transaction.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/codec.h"

namespace dravik {

using test::data_json;
using test::data_of;
using test::Json;
using test::signer_error;
using testing::App;
using testing::TempHome;
namespace fs = std::filesystem;

namespace {

// The full answer of a command that needs an open keystore. It is the same whether the keystore is
// locked or was never created.
const std::string kLocked =
    R"({"code":"E_SIGNER","message":"Keystore locked: Keystore is locked","recoverable":false,"userMessage":"errors.signer.noKeypair"})";
// Compared as text against the reply of signer_init, so the order of the keys matters here.
const std::string kStandardMetadata =
    R"({"profile":"standard","algorithm":"Argon2id + AES-256-GCM","memoryKb":32768,"iterations":3,"usesOsKeyring":false})";

// The signer commands take their whole request as one argument named `input`; this adds that outer
// layer.
Json input(Json record) {
    return Json{{"input", std::move(record)}};
}

// Spells the reply out by hand so that key order and nulls are checked too. The autoLockAt field
// is null in each state tested here, even while an auto-lock is scheduled.
std::string status_text(const std::string& status, bool locked, bool has,
                        const std::optional<std::string>& pubkey) {
    return std::string(R"({"status":")") + status + R"(","isLocked":)" + (locked ? "true" : "false") +
           R"(,"hasKeypair":)" + (has ? "true" : "false") + R"(,"pubkey":)" +
           (pubkey ? "\"" + *pubkey + "\"" : "null") + R"(,"autoLockAt":null})";
}

// The vector parameter lets a test pass a braced list of bytes directly.
std::string b58(const std::vector<std::uint8_t>& bytes) {
    return base58_encode(bytes);
}

// An unsigned transfer-like transaction whose signers are the given keys, in order.
solana::Transaction unsigned_transaction(const std::vector<solana::Pubkey>& signers) {
    // The list must not be empty, since its front is used below. The extra account at the end is
    // writable but does not sign, so it takes no signature slot.
    solana::Instruction instruction;
    instruction.program_id = solana::system_program_id();
    for (const auto& key : signers) instruction.accounts.push_back(solana::AccountMeta::signer_writable(key));
    instruction.accounts.push_back(solana::AccountMeta::writable(solana::Keypair::generate().pubkey()));
    instruction.data = {2, 0, 0, 0, 64, 66, 15, 0, 0, 0, 0, 0};
    solana::Hash blockhash;
    blockhash.mutable_data()[0] = 7;
    // The first signer is also passed on its own. The two-signer test relies on the given order
    // being the order of the signature slots, with the first key at slot 0.
    auto built = solana::Transaction::build(std::span<const solana::Instruction>(&instruction, 1),
                                            signers.front(), blockhash);
    EXPECT_TRUE(built.is_ok());
    return built.release_value();
}

// The log capture is one instance shared by all tests, so it is emptied before each. Members are
// built before SetUp runs, so lines written while the App starts are dropped as well. The HOME is
// declared before the App and therefore outlives it.
class SignerCommands : public ::testing::Test {
protected:
    void SetUp() override { test::LogCapture::instance()->clear(); }
    // Creates a keystore, or replaces the one that is there, and leaves it unlocked. Returns the
    // new public key as base58.
    std::string init(const std::string& passphrase = "pw") {
        auto data = data_json(m_app->invoke("signer_init", input({{"passphrase", passphrase}})));
        return data["pubkey"];
    }
    // Counts since the last clear, so the expected numbers add up over a test: the second
    // occurrence of a line is checked with 2.
    std::size_t logged(const std::string& text) { return test::LogCapture::instance()->count(text); }

    TempHome m_home;
    // Held by pointer so that a test can destroy the App and build another on the same HOME, which
    // stands for a restart.
    std::unique_ptr<App> m_app = std::make_unique<App>();
};

}  // namespace

TEST_F(SignerCommands, FreshInstallationThenInitLockUnlockAndRestart) {
    // With no keystore at all the status already reports itself as locked.
    EXPECT_EQ(data_of(m_app->invoke("signer_status")),
              status_text("uninitialized", true, false, std::nullopt));
    EXPECT_EQ(m_app->invoke("signer_get_pubkey").text, kLocked);

    test::LogCapture::instance()->clear();
    auto created = m_app->invoke("signer_init", input({{"passphrase", "correct horse"}}));
    const auto data = data_json(created);
    const std::string pubkey = data["pubkey"];
    // The metadata comes with the creation only; signer_get_pubkey further down answers null in
    // its place.
    EXPECT_EQ(data_of(created), R"({"pubkey":")" + pubkey + R"(","metadata":)" + kStandardMetadata + "}");
    EXPECT_EQ(logged("Scheduling auto-lock in 15 minutes"), 1u);
    EXPECT_EQ(test::mode_of(m_home.config_dir() / "master_keystore.dat"), 0600u);
    EXPECT_EQ(data_of(m_app->invoke("signer_status")), status_text("unlocked", false, true, pubkey));
    EXPECT_EQ(data_of(m_app->invoke("signer_get_pubkey")),
              R"({"pubkey":")" + pubkey + R"(","metadata":null})");

    EXPECT_EQ(data_of(m_app->invoke("signer_lock")), "null");
    EXPECT_EQ(data_of(m_app->invoke("signer_lock")), "null");  // locking twice answers the same
    EXPECT_EQ(data_of(m_app->invoke("signer_status")), status_text("locked", true, true, pubkey));
    EXPECT_EQ(m_app->invoke("signer_get_pubkey").text, kLocked);

    // The wrong passphrase gets its own message, distinct from the one for a locked keystore.
    auto wrong = m_app->invoke("signer_unlock", input({{"passphrase", "wrong"}}));
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.text, signer_error("Invalid passphrase"));
    EXPECT_EQ(logged("Signer unlock command failed: Invalid passphrase"), 1u);
    // A null timeout means the same as none, the default of 15 minutes.
    EXPECT_EQ(data_of(m_app->invoke("signer_unlock",
                                    input({{"passphrase", "correct horse"}, {"timeoutMinutes", nullptr}}))),
              "null");
    // Two, because the failed attempt with the wrong passphrase was logged with the default
    // timeout too.
    EXPECT_EQ(logged("Command: signer_unlock (timeout: 15m)"), 2u);
    // Unlocking a keystore that is already open succeeds and takes the new timeout.
    EXPECT_EQ(data_of(m_app->invoke("signer_unlock",
                                    input({{"passphrase", "correct horse"}, {"timeoutMinutes", 60}}))),
              "null");
    EXPECT_EQ(logged("Command: signer_unlock (timeout: 60m)"), 1u);

    // After a restart the keystore is locked, shows its stored key and opens with the passphrase.
    m_app.reset();
    m_app = std::make_unique<App>();
    EXPECT_EQ(data_of(m_app->invoke("signer_status")), status_text("locked", true, true, pubkey));
    // A request may also be an array with the fields in order, here passphrase and then timeout.
    EXPECT_EQ(data_of(m_app->invoke("signer_unlock", input(Json::array({"correct horse", 5})))), "null");
    EXPECT_EQ(data_json(m_app->invoke("signer_get_pubkey"))["pubkey"], pubkey);

    // No passphrase reached any log line.
    EXPECT_EQ(test::LogCapture::instance()->text().find("correct horse"), std::string::npos);
}

TEST_F(SignerCommands, RequestRecordsAndReaderMessages) {
    struct Case {
        const char* command;
        Json args;
        std::string text;  // the plain-text failure
    };
    // In the array form each slot must be there, even an optional one: one element for InitRequest
    // is too short, three are too many. In the object form optional fields may be left out. The
    // value 256 is the first beyond a u8, and -1 fits neither unsigned type.
    const Case cases[] = {
        {"signer_init", Json::object(),
         "invalid args `input` for command `signer_init`: command signer_init missing required key input"},
        {"signer_init", input(Json::array({"pw"})),
         "invalid args `input` for command `signer_init`: invalid length 1, expected struct InitRequest with "
         "2 elements"},
        {"signer_init", input(Json::array({"pw", nullptr, 1})),
         "invalid args `input` for command `signer_init`: invalid length 3, expected fewer elements in "
         "array"},
        {"signer_init", input(5),
         "invalid args `input` for command `signer_init`: invalid type: integer `5`, expected struct "
         "InitRequest"},
        {"signer_init", input({{"securityProfile", "strong"}}),
         "invalid args `input` for command `signer_init`: missing field `passphrase`"},
        {"signer_unlock", input({{"passphrase", "x"}, {"timeoutMinutes", -1}}),
         "invalid args `input` for command `signer_unlock`: invalid value: integer `-1`, expected u64"},
        {"signer_unlock", input(Json::array({"x"})),
         "invalid args `input` for command `signer_unlock`: invalid length 1, expected struct UnlockRequest "
         "with 2 elements"},
        {"signer_generate_seed", input({{"wordCount", 256}}),
         "invalid args `input` for command `signer_generate_seed`: invalid value: integer `256`, expected "
         "u8"},
        {"signer_generate_seed", input({{"wordCount", -1}}),
         "invalid args `input` for command `signer_generate_seed`: invalid value: integer `-1`, expected u8"},
        {"signer_generate_seed", input(Json::array()),
         "invalid args `input` for command `signer_generate_seed`: invalid length 0, expected struct "
         "GenerateSeedRequest "
         "with 1 element"},
        {"signer_restore_from_seed", input(Json::array({"a", "b"})),
         "invalid args `input` for command `signer_restore_from_seed`: invalid length 2, expected struct "
         "RestoreFromSeedRequest with 3 elements"},
        {"signer_sign_message", input("text"),
         "invalid args `input` for command `signer_sign_message`: invalid type: string \"text\", expected "
         "struct "
         "SignMessageRequest"},
        {"signer_sign_transaction", input(Json::array({"a"})),
         "invalid args `input` for command `signer_sign_transaction`: invalid length 1, expected struct "
         "SignTransactionRequest with 2 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto answer = m_app->invoke(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        // The plain text arrives as a JSON string. Dumping the expected text the same way adds the
        // quotes and escapes those inside it, as in the case with string "text".
        EXPECT_EQ(answer.text, Json(c.text).dump());
    }
    // Nothing ran: the keystore is still uninitialised.
    EXPECT_EQ(data_of(m_app->invoke("signer_status")),
              status_text("uninitialized", true, false, std::nullopt));

    // The array form of a record with its optional slot present reads.
    EXPECT_FALSE(
        data_json(m_app->invoke("signer_init", input(Json::array({"pw", nullptr}))))["pubkey"].empty());
}

TEST_F(SignerCommands, SeedPhrases) {
    // A missing word count and a null one both give 12 words. Words are counted as spaces plus
    // one, so a phrase with 11 spaces has 12.
    for (auto [args, words] :
         {std::pair{Json::object(), 12}, std::pair{Json{{"wordCount", nullptr}}, 12},
          std::pair{Json{{"wordCount", 24}}, 24}, std::pair{Json{{"wordCount", 15}}, 15}}) {
        auto data = data_json(m_app->invoke("signer_generate_seed", input(args)));
        const std::string phrase = data["mnemonic"];
        EXPECT_EQ(1 + std::count(phrase.begin(), phrase.end(), ' '), words);
        EXPECT_EQ(data["wordCount"], words);
    }
    // 13 fits a u8 and so passes the reader. The command itself refuses it, which is why the
    // answer is a signer error and not a plain text.
    EXPECT_EQ(m_app->invoke("signer_generate_seed", input({{"wordCount", 13}})).text,
              signer_error("Validation error: Word count 13 not supported. Use 12/15/18/21/24."));

    // A phrase restores the same key after a restart; the passphrase is part of the key.
    const std::string phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
    auto restored = data_json(
        m_app->invoke("signer_restore_from_seed", input({{"mnemonic", phrase}, {"passphrase", "TREZOR"}})));
    const std::string pubkey = restored["pubkey"];
    // No securityProfile was given, so the standard one applies.
    EXPECT_EQ(restored["metadata"].dump(), Json::parse(kStandardMetadata).dump());
    // The published seed of this phrase and passphrase begins with these 32 bytes.
    const std::string seed = "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6f";
    // Works out the expected key without the code under test: each pair of hex digits is one byte,
    // so "2e" becomes 46, and libsodium makes the key pair straight from the 32 bytes. The key is
    // thus the start of the seed itself, with no derivation path in between.
    std::array<unsigned char, 32> secret{}, pk{};
    std::array<unsigned char, 64> sk{};
    for (std::size_t i = 0; i < 32; ++i) secret[i] = std::stoi(seed.substr(2 * i, 2), nullptr, 16);
    crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
    EXPECT_EQ(pubkey, base58_encode(pk));

    m_app.reset();
    m_app = std::make_unique<App>();
    EXPECT_EQ(data_of(m_app->invoke("signer_unlock", input({{"passphrase", "TREZOR"}}))), "null");
    EXPECT_EQ(data_json(m_app->invoke("signer_get_pubkey"))["pubkey"], pubkey);

    // The same words with another passphrase give another key. A securityProfile of "STRONG" is
    // accepted, but the answer names the standard profile.
    auto other = data_json(
        m_app->invoke("signer_restore_from_seed",
                      input({{"mnemonic", phrase}, {"passphrase", "other"}, {"securityProfile", "STRONG"}})));
    EXPECT_NE(other["pubkey"], pubkey);
    EXPECT_EQ(other["metadata"]["profile"], "standard");

    auto bad =
        m_app->invoke("signer_restore_from_seed", input({{"mnemonic", "legal winner"}, {"passphrase", "x"}}));
    EXPECT_FALSE(bad.ok);
    // Only the beginning is fixed; what follows gives the reason.
    EXPECT_EQ(bad.value()["message"].get<std::string>().rfind("Validation error: Invalid mnemonic: ", 0), 0u);
    // Both the valid phrase and the broken one begin with these words, so one search covers
    // successes and failures.
    EXPECT_EQ(test::LogCapture::instance()->text().find("legal winner"), std::string::npos);
}

TEST_F(SignerCommands, SignMessage) {
    // The record carries a passphrase on purpose, to show that this command makes no use of it to
    // open a keystore.
    auto message = input({{"message", b58({1, 2, 3, 4})}, {"passphrase", "pw"}});
    EXPECT_EQ(m_app->invoke("signer_sign_message", message).text, kLocked);
    const std::string pubkey = init();
    auto data = data_json(m_app->invoke("signer_sign_message", message));
    // The reply has the same shape as that of signing a transaction, with this field left empty.
    EXPECT_EQ(data["signedTransaction"], "");
    auto signature = base58_decode(data["signature"].get<std::string>());
    auto key = base58_decode(pubkey);
    ASSERT_TRUE(signature && key);
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    // Verified by libsodium over the four raw bytes, which shows that the decoded message was
    // signed and not its base58 text.
    EXPECT_EQ(crypto_sign_verify_detached(signature->data(), bytes, 4, key->data()), 0);
    // The refused call at the top is logged as well, hence two.
    EXPECT_EQ(logged("Command: signer_sign_message"), 2u);

    // These are the four letters and digits that the base58 alphabet leaves out.
    EXPECT_EQ(m_app->invoke("signer_sign_message", input({{"message", "0OIl"}})).text,
              signer_error("Invalid base58 message: Invalid Base58 string"));
    // A passphrase does not open a locked keystore for messages.
    m_app->invoke("signer_lock");
    EXPECT_EQ(m_app->invoke("signer_sign_message", message).text, kLocked);
}

TEST_F(SignerCommands, SignTransactionPlacesTheSignatureAtItsSigner) {
    const std::string pubkey_text = init("pw");
    const auto pubkey = solana::Pubkey::from_base58(pubkey_text).value();
    // Turns a reply back into a transaction. A lambda that returns a value cannot use the ASSERT
    // macros, so the checks here are EXPECTs.
    auto decode = [](const Json& data) {
        auto bytes = base58_decode(data["signedTransaction"].get<std::string>());
        EXPECT_TRUE(bytes);
        auto tx = solana::Transaction::decode(*bytes);
        EXPECT_TRUE(tx.is_ok()) << tx.error();
        return tx.release_value();
    };

    // One signer: the signature comes back in its slot, the message unchanged byte for byte.
    auto single = unsigned_transaction({pubkey});
    auto data = data_json(
        m_app->invoke("signer_sign_transaction", input({{"transaction", b58(single.serialize())}})));
    auto signed_single = decode(data);
    EXPECT_EQ(signed_single.signatures.size(), 1u);
    // The reply gives the signature twice, by itself and inside the transaction, and both must
    // agree.
    EXPECT_EQ(signed_single.signatures[0].to_base58(), data["signature"]);
    EXPECT_EQ(signed_single.message.serialize(), single.message.serialize());
    EXPECT_TRUE(signed_single.verify());

    // Extra bytes after the message are ignored and dropped; surplus signature slots too.
    auto wire = single.serialize();
    // Three bytes that belong to no part of the transaction.
    wire.insert(wire.end(), {9, 9, 9});
    auto extra =
        decode(data_json(m_app->invoke("signer_sign_transaction", input({{"transaction", b58(wire)}}))));
    EXPECT_TRUE(extra.verify());
    // Two slots for a message that needs one signature. The reply must come back with one, or it
    // would not match its message.
    auto doubled = single;
    doubled.signatures.push_back(solana::Signature{});
    auto trimmed = decode(data_json(
        m_app->invoke("signer_sign_transaction", input({{"transaction", b58(doubled.serialize())}}))));
    EXPECT_EQ(trimmed.signatures.size(), 1u);
    EXPECT_TRUE(trimmed.verify());

    // Two signers, ours second: the other's signature stays, ours goes to the second slot.
    auto other = solana::Keypair::generate();
    auto pair = unsigned_transaction({other.pubkey(), pubkey});
    const auto message = pair.message.serialize();
    // A signature covers the message and not the other slots, so the other party can sign first
    // and stay valid after ours is added.
    pair.signatures[0] = other.sign(message);
    auto both = decode(
        data_json(m_app->invoke("signer_sign_transaction", input({{"transaction", b58(pair.serialize())}}))));
    ASSERT_EQ(both.signatures.size(), 2u);
    EXPECT_EQ(both.signatures[0], pair.signatures[0]);
    // Holds only if both signatures match their keys, so it would also fail if ours had gone to
    // the wrong slot.
    EXPECT_TRUE(both.verify());

    // A transaction our key does not sign is refused.
    auto foreign = unsigned_transaction({other.pubkey()});
    EXPECT_EQ(
        m_app->invoke("signer_sign_transaction", input({{"transaction", b58(foreign.serialize())}})).text,
        signer_error("Signer " + pubkey_text + " is not a required signer of this transaction"));

    EXPECT_EQ(m_app->invoke("signer_sign_transaction", input({{"transaction", "0OIl"}})).text,
              signer_error("Invalid base58 transaction: Invalid Base58 string"));
    // Valid base58 this time, so the failure comes from the next step, reading the bytes as a
    // transaction.
    auto garbage = m_app->invoke("signer_sign_transaction", input({{"transaction", b58({1, 2, 3})}}));
    EXPECT_EQ(garbage.value()["message"].get<std::string>().rfind("Invalid transaction format: ", 0), 0u);

    // Locked: without a passphrase refused; a wrong one fails the temporary unlock; the right one
    // signs and leaves the keystore open.
    m_app->invoke("signer_lock");
    const Json tx = {{"transaction", b58(single.serialize())}};
    // With no passphrase in the request the answer is the ordinary one for a locked keystore; the
    // wrong one below gives "Invalid passphrase" instead.
    EXPECT_EQ(m_app->invoke("signer_sign_transaction", input(tx)).text, kLocked);
    Json with_wrong = tx;
    with_wrong["passphrase"] = "nope";
    EXPECT_EQ(m_app->invoke("signer_sign_transaction", input(with_wrong)).text,
              signer_error("Invalid passphrase"));
    EXPECT_EQ(logged("Temporary unlock failed during signing"), 1u);
    Json with_right = tx;
    with_right["passphrase"] = "pw";
    // Cleared so that the counts below belong to the successful attempt alone.
    test::LogCapture::instance()->clear();
    EXPECT_TRUE(decode(data_json(m_app->invoke("signer_sign_transaction", input(with_right)))).verify());
    EXPECT_EQ(logged("Temporary unlock for transaction signing"), 1u);
    // An unlock made for signing lasts 5 minutes, not the 15 of an ordinary one.
    EXPECT_EQ(logged("Scheduling auto-lock in 5 minutes"), 1u);
    EXPECT_EQ(data_of(m_app->invoke("signer_status")), status_text("unlocked", false, true, pubkey_text));
}

TEST_F(SignerCommands, InitRefusedByTheRateLimitKeepsTheEarlierKeystore) {
    const std::string first = init("first");
    m_app->invoke("signer_lock");
    const auto file = m_home.config_dir() / "master_keystore.dat";
    const std::string before = test::read_text(file);
    // Five failures in a row bring on the limit that the following calls run into.
    for (int i = 0; i < 5; ++i) m_app->invoke("signer_unlock", input({{"passphrase", "wrong"}}));

    // Creating a keystore needs no old passphrase, yet the limit holds for it too. Otherwise a
    // refused creation might already have replaced the earlier file.
    auto refused = m_app->invoke("signer_init", input({{"passphrase", "second"}}));
    EXPECT_FALSE(refused.ok);
    // The message ends with the time left, which varies, so only its beginning is compared.
    EXPECT_EQ(refused.value()["message"].get<std::string>().rfind(
                  "Keystore locked: Troppi tentativi falliti. Riprova tra ", 0),
              0u);
    // The phrase is a well-known valid one, so a bad mnemonic is not what makes this fail.
    auto restored = m_app->invoke(
        "signer_restore_from_seed",
        input({{"mnemonic", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"}, {"passphrase", "x"}}));
    EXPECT_FALSE(restored.ok);
    // The file must be the same byte for byte, and the status below still shows the first key.
    EXPECT_EQ(test::read_text(file), before);
    EXPECT_EQ(data_of(m_app->invoke("signer_status")), status_text("locked", true, true, first));
}

TEST_F(SignerCommands, AReplacedKeystoreIsKeptAsABackup) {
    const auto file = m_home.config_dir() / "master_keystore.dat";
    // Reads the directory anew at each call and returns the backups sorted by name.
    auto backups = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(m_home.config_dir()))
            if (entry.path().filename().string().rfind("master_keystore.dat.bak-", 0) == 0)
                found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    };
    // The first keystore replaces nothing, so nothing is kept.
    init("first");
    EXPECT_TRUE(backups().empty());
    const std::string first_file = test::read_text(file);

    // Each later creation keeps the file it replaces, owner-only, under the UTC time; two in
    // the same second keep both.
    init("second");
    // Taken now, because the restore that follows replaces this file. Together with the first it
    // makes the two contents expected among the backups.
    const std::string second_file = test::read_text(file);
    const std::string phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
    ASSERT_TRUE(
        m_app->invoke("signer_restore_from_seed", input({{"mnemonic", phrase}, {"passphrase", "x"}})).ok);
    auto kept = backups();
    ASSERT_EQ(kept.size(), 2u);
    // Both lists are sorted by content, so the check does not depend on which file name holds
    // which keystore.
    std::vector<std::string> texts{test::read_text(kept[0]), test::read_text(kept[1])};
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected{first_file, second_file};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
    for (const auto& path : kept) {
        EXPECT_EQ(test::mode_of(path), 0600u);
        // After the time an optional number may follow, which keeps apart two backups made within
        // one second.
        EXPECT_TRUE(std::regex_search(path.filename().string(),
                                      std::regex(R"(^master_keystore\.dat\.bak-\d{8}T\d{6}Z(-\d+)?$)")))
            << path;
    }
    // Three keystores were made, but the first had nothing to replace.
    EXPECT_EQ(logged("Replaced keystore kept as "), 2u);

    // A creation that fails replaces nothing and leaves no further copy.
    auto bad =
        m_app->invoke("signer_restore_from_seed", input({{"mnemonic", "legal winner"}, {"passphrase", "x"}}));
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(backups().size(), 2u);

    // The backup unlocks with its own passphrase: nothing of the first keystore was lost.
    fs::copy_file(kept[0], file, fs::copy_options::overwrite_existing);
    m_app.reset();
    m_app = std::make_unique<App>();
    // The name order need not tell which keystore this is, so its content decides which passphrase
    // to try.
    const bool first_is_oldest = test::read_text(kept[0]) == first_file;
    EXPECT_TRUE(
        m_app->invoke("signer_unlock", input({{"passphrase", first_is_oldest ? "first" : "second"}})).ok);
}

// Base58 arguments are measured before they are decoded: what no field can hold is refused at
// once, whatever its length, and the largest allowed text still decodes quickly.
TEST_F(SignerCommands, Base58ArgumentsBeyondTheirFieldAreRefusedAtOnce) {
    const std::string pubkey_text = init("pw");
    const auto pubkey = solana::Pubkey::from_base58(pubkey_text).value();
    // Bytes of 0xff give the largest number for their count, and with it the longest base58 text.
    const auto full = [](std::size_t bytes) { return b58(std::vector<std::uint8_t>(bytes, 0xff)); };
    // Filled up to exactly 1232 bytes, the largest size accepted, while `full(1233)` below is one
    // byte more.
    auto padded = unsigned_transaction({pubkey}).serialize();
    padded.resize(1232, 0);  // trailing bytes are allowed, up to a packet
    // The field name is part of the case because the two commands call their argument differently.
    struct Case {
        const char* command;
        std::string field;
        std::string text;
        std::string error;  // empty: accepted
    };
    const std::string long_message = "Invalid base58 message: a message holds at most 65536 bytes";
    const std::string long_transaction = "Invalid base58 transaction: a transaction holds at most 1232 bytes";
    // The digit z is the highest in base58, so a run of it is the largest value of its length. The
    // cases sit on both sides of each edge: 89,523 digits are still decoded and then found too
    // large, while 89,524 are refused by their length alone.
    const Case cases[] = {
        // 89,499 digits z stand for 65,536 bytes; 89,523 pass the length check but decode to more.
        {"signer_sign_message", "message", std::string(89'499, 'z'), ""},
        {"signer_sign_message", "message", std::string(89'523, 'z'), long_message},
        {"signer_sign_message", "message", std::string(89'524, 'z'), long_message},
        {"signer_sign_message", "message", std::string(160'000, 'z'), long_message},
        {"signer_sign_message", "message", std::string(10'000'000, 'z'), long_message},
        {"signer_sign_transaction", "transaction", b58(padded), ""},
        {"signer_sign_transaction", "transaction", full(1233), long_transaction},
        {"signer_sign_transaction", "transaction", std::string(10'000'000, 'z'), long_transaction},
    };
    for (const auto& c : cases) {
        // Base58 decoding usually takes time that grows with the square of the length, so decoding
        // ten million digits before measuring them would overrun the limit by far.
        const auto started = std::chrono::steady_clock::now();
        auto answer = m_app->invoke(c.command, input({{c.field, c.text}}));
        // On failure the size is printed and not the text, which can be ten million characters
        // long.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.text.size();
        if (c.error.empty()) {
            EXPECT_TRUE(answer.ok) << answer.text;
        } else {
            EXPECT_EQ(answer.text, signer_error(c.error)) << c.text.size();
        }
    }
}

TEST_F(SignerCommands, AChangedAutoLockPeriodAppliesToTheOpenSession) {
    // The service with one-second "minutes", so that the change is seen to lock.
    signer::SignerService::Options options;
    // One "minute" of the service lasts a second, so a period of 15 runs out after 15 seconds.
    options.minute = std::chrono::seconds(1);
    // Must come before the first session is opened, as the session belongs to the service. It
    // works on the same directory as the one it replaces.
    m_app->state().signer_service =
        signer::SignerService::new_with_dir(m_home.config_dir(), m_app->runtime(), options);
    // Takes JSON rather than a number so that a negative value and the largest u64 can be sent as
    // they are.
    auto set = [&](Json minutes) {
        return m_app->invoke("signer_set_auto_lock", input({{"timeoutMinutes", minutes}}));
    };

    // No open session: nothing to change.
    EXPECT_EQ(data_of(set(1)), "false");
    // Refused while the request is read, so the answer is plain text and does not depend on a
    // session being open.
    EXPECT_EQ(set(-1).text, Json("invalid args `input` for command `signer_set_auto_lock`: invalid value: "
                                 "integer `-1`, expected u64")
                                .dump());

    // Open for 15 "minutes"; changed to 1, it locks after one.
    init();
    // True says that an open session was changed, as against the false above.
    EXPECT_EQ(data_of(set(1)), "true");
    EXPECT_EQ(logged("Auto-lock period changed: locking in 1 minutes"), 1u);
    // Left at 15 the session would stay open for 15 seconds; with the new period the lock should
    // follow about a second later.
    EXPECT_TRUE(
        test::wait_until([&] { return data_json(m_app->invoke("signer_status"))["isLocked"] == true; }));
    // 0 means at least a minute, as at a login; a period no date can hold is refused.
    ASSERT_EQ(data_of(m_app->invoke("signer_unlock", input({{"passphrase", "pw"}}))), "null");
    // The 0 is raised to 1, so the log line is the same as before and its count goes up to 2.
    EXPECT_EQ(data_of(set(0)), "true");
    EXPECT_EQ(logged("Auto-lock period changed: locking in 1 minutes"), 2u);
    // The largest u64 passes the reader, so it is the command that turns it down, with its own
    // message.
    EXPECT_EQ(test::message_of(set(18446744073709551615ull)),
              "auto_lock_minutes troppo grande: 18446744073709551615");

    // An account's session: the end user_current reports follows the change.
    auto made = m_app->invoke("user_create", input({{"displayName", "Ada"}, {"passphrase", "pw two"}}));
    ASSERT_TRUE(made.ok) << made.text;
    // Taken before the change, so that the reported end can be held between two readings of the
    // clock.
    const auto before = std::chrono::system_clock::now();
    EXPECT_EQ(data_of(set(7)), "true");
    const auto current = data_json(m_app->invoke("user_current"));
    ASSERT_TRUE(current["sessionExpiresAt"].is_string());
    const auto ends = parse_rfc3339(current["sessionExpiresAt"].get<std::string>());
    ASSERT_TRUE(ends);
    // The end must lie 7 minutes after some moment between the two clock readings. The extra
    // second allows for a reported time that has lost its fraction. These are real minutes, not
    // the shortened ones set above.
    EXPECT_GE(*ends + std::chrono::seconds(1), before + std::chrono::minutes(7));
    EXPECT_LE(*ends, std::chrono::system_clock::now() + std::chrono::minutes(7));
}

}  // namespace dravik
