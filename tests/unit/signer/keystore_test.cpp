/*
 * Tests the keystore's life cycle: creating or restoring a keypair, encrypting it under a
 * passphrase, writing and reading the record, unlocking, signing and locking. A keystore has two
 * parts that the tests watch separately: the stored record, which survives locking, and the held
 * keypair, which exists only while unlocked. Records travel as a file, as JSON text or as an
 * in-memory value, and must unlock with the same passphrase afterwards. Failures are compared by
 * their displayed text, and several tests also check that a failure changed nothing.
 */
#include "signer/keystore.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "signer/bip39.h"
#include "signer_support.h"
#include "solana/transaction.h"
#include "temp_home.h"
#include "util/codec.h"

using namespace dravik;
using namespace dravik::signer;
namespace fs = std::filesystem;

namespace {

// A valid phrase, so the restore tests can make it invalid simply by adding a word.
const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The standard profile's real parameters cost about 0.1 s per derivation: affordable here.
Keystore created(const std::string& passphrase = "correct horse") {
    Keystore keystore;
    auto made = keystore.create_new(passphrase, SecurityProfile::Standard);
    // EXPECT, because ASSERT needs a function returning void. After a failed creation the caller
    // gets an empty keystore and fails in its own checks.
    EXPECT_TRUE(made.is_ok()) << made.error().display();
    return keystore;
}

// This JSON type sorts its members by name, which suits edits and lookups; a test of the order in
// the file has to parse with ordered_json.
nlohmann::json file_json(const Keystore& keystore) {
    return nlohmann::json::parse(keystore.to_file_text());
}

}  // namespace

TEST(Keystore, CreateEncryptsWithFreshSaltNonceAndFullCiphertext) {
    Keystore first = created();
    const auto record = first.to_persistable();
    // The three fields are optional, so this has to stop the test before they are dereferenced.
    ASSERT_TRUE(record.salt && record.nonce && record.encrypted_data);
    EXPECT_EQ(record.salt->size(), 32u);
    EXPECT_EQ(record.nonce->size(), 12u);
    // 80 bytes are the 64-byte secret key plus the 16-byte GCM tag; a shorter value would mean
    // that one of them was cut.
    EXPECT_EQ(record.encrypted_data->size(), 80u);
    EXPECT_TRUE(first.is_unlocked());
    EXPECT_EQ(first.stored_pubkey(), first.held_pubkey());

    // The same keypair encrypted again under the same passphrase differs in all three.
    auto keypair = first.get_keypair();
    ASSERT_TRUE(keypair.is_ok());
    Keystore second;
    ASSERT_TRUE(second.encrypt_keypair(keypair.value(), "correct horse", SecurityProfile::Standard).is_ok());
    const auto other = second.to_persistable();
    // Compared one by one, since a fresh salt alone would already change the ciphertext and hide a
    // repeated nonce. A nonce used twice under one key breaks GCM.
    EXPECT_NE(*other.salt, *record.salt);
    EXPECT_NE(*other.nonce, *record.nonce);
    EXPECT_NE(*other.encrypted_data, *record.encrypted_data);
}

TEST(Keystore, FileRoundTripUnlocksAfterRestart) {
    dravik::testing::TempHome home;
    const fs::path file = home.path() / "master_keystore.dat";
    std::string pubkey;
    {
        // The block destroys this keystore before the file is loaded, so the later checks depend
        // on the file alone. Only the public key is carried over, as text.
        Keystore keystore = created("pass phrase ü");
        pubkey = keystore.stored_pubkey()->to_base58();
        ASSERT_TRUE(keystore.save_to_file(file).is_ok());
    }
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(test::mode_of(file), 0600u);

    const std::string text = test::read_text(file);
    // Pins the layout: two-space indentation, the salt first, and one array element per line.
    EXPECT_EQ(text.rfind("{\n  \"salt\": [\n    ", 0), 0u) << text;
    EXPECT_NE(text.back(), '\n');
    const auto parsed = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"salt", "nonce", "encryptedData", "osKeyringService",
                                              "securityProfile", "pubkey"}));
    EXPECT_EQ(parsed["securityProfile"], "standard");
    // The member is written as null, not left out, when no keyring is in use.
    EXPECT_TRUE(parsed["osKeyringService"].is_null());
    EXPECT_EQ(parsed["pubkey"], pubkey);

    Keystore loaded;
    ASSERT_TRUE(loaded.load_from_file(file).is_ok());
    // Loading brings in the record without decrypting it. The public key stands in it unencrypted
    // and can be read at once, while the held key stays empty until unlock.
    EXPECT_FALSE(loaded.is_unlocked());
    EXPECT_TRUE(loaded.has_data());
    EXPECT_EQ(loaded.stored_pubkey()->to_base58(), pubkey);
    EXPECT_FALSE(loaded.held_pubkey().has_value());

    // Differs from the right passphrase only in u for ü, so letters must not be folded to their
    // base form before the key is derived.
    auto wrong = loaded.unlock("pass phrase u");
    ASSERT_TRUE(wrong.is_error());
    EXPECT_EQ(wrong.error().display(), "Invalid passphrase");
    EXPECT_FALSE(loaded.is_unlocked());

    ASSERT_TRUE(loaded.unlock("pass phrase ü").is_ok());
    EXPECT_EQ(loaded.held_pubkey()->to_base58(), pubkey);

    // A wrong passphrase on an unlocked keystore keeps the keypair it holds.
    ASSERT_TRUE(loaded.unlock("nope").is_error());
    ASSERT_TRUE(loaded.is_unlocked());
    EXPECT_EQ(loaded.held_pubkey()->to_base58(), pubkey);
}

TEST(Keystore, SeedRestoreTakesTheFirstHalfOfTheBip39Seed) {
    // The published seed of this phrase with passphrase "TREZOR"; its first 32 bytes are the secret.
    const std::string seed_hex = "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e5349553";
    std::array<unsigned char, 32> secret{};
    // Byte i comes from the digits at 2i and 2i + 1: for i = 1 that is "52", so 0x52.
    for (std::size_t i = 0; i < 32; ++i) secret[i] = std::stoi(seed_hex.substr(2 * i, 2), nullptr, 16);
    std::array<unsigned char, 32> expected_pk{};
    std::array<unsigned char, 64> expected_sk{};
    // libsodium derives the expected key directly from the secret, independently of the keystore
    // code.
    crypto_sign_seed_keypair(expected_pk.data(), expected_sk.data(), secret.data());

    Keystore restored;
    // The one passphrase serves twice: it enters the BIP39 seed and it encrypts the result.
    // Restoring with another passphrase therefore succeeds but yields another key, as shown
    // further down.
    auto made = restored.create_from_seed(kPhrase, "TREZOR", SecurityProfile::Standard);
    ASSERT_TRUE(made.is_ok()) << made.error().display();
    EXPECT_EQ(hex_encode(made.value().pubkey.bytes()), hex_encode(expected_pk));
    EXPECT_EQ(made.value().metadata.profile, "standard");

    // Same phrase and passphrase: same key whatever the profile; another passphrase: another key.
    Keystore strong;
    // The profile sets the cost of the encryption and has no part in deriving the keypair.
    auto again = strong.create_from_seed(kPhrase, "TREZOR", SecurityProfile::Strong);
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(again.value().pubkey, made.value().pubkey);
    EXPECT_EQ(strong.to_persistable().security_profile, SecurityProfile::Strong);
    Keystore other;
    auto different = other.create_from_seed(kPhrase, "TREZOR2", SecurityProfile::Standard);
    ASSERT_TRUE(different.is_ok());
    EXPECT_NE(different.value().pubkey, made.value().pubkey);

    // A refused phrase leaves the keystore as it was.
    const auto before = restored.to_file_text();
    // A thirteenth word makes the count invalid. The keystore still holds its earlier key at this
    // point, so the comparisons below would notice a partial overwrite.
    auto refused = restored.create_from_seed(kPhrase + " abandon", "TREZOR", SecurityProfile::Standard);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().display().rfind("Validation error: Invalid mnemonic: ", 0), 0u);
    EXPECT_EQ(restored.to_file_text(), before);
    EXPECT_EQ(restored.held_pubkey(), made.value().pubkey);
}

TEST(Keystore, DamagedAndHandEditedFiles) {
    dravik::testing::TempHome home;
    Keystore source = created("pw");
    const nlohmann::json good = file_json(source);

    struct Case {
        std::string name;
        std::string text;          // empty: the good record with the edit applied
        std::string load_error;    // empty: loads
        std::string unlock_error;  // checked when it loads
    };
    // Each edit works on its own copy of the good record, so the cases do not affect one another.
    auto edited = [&](auto edit) {
        nlohmann::json j = good;
        edit(j);
        return j.dump(2);
    };
    const std::string full = good.dump(2);
    // Two stages refuse records. Bad JSON, a value out of range, an unknown profile and a bad
    // public key fail at load; missing or wrongly sized salt and nonce load and fail at unlock. A
    // changed profile selects other derivation parameters, so the right passphrase yields the
    // wrong key and looks like a wrong passphrase. Flipping the lowest bit keeps the ciphertext
    // byte within 0 to 255 (200 becomes 201), so only decryption can notice it. "0OIl" consists of
    // the four characters that Base58 leaves out.
    const std::vector<Case> cases = {
        {"profile changed by hand", edited([](auto& j) { j["securityProfile"] = "strong"; }), "",
         "Invalid passphrase"},
        {"salt of 31 bytes", edited([](auto& j) { j["salt"].erase(0); }), "",
         "Decryption error: Invalid salt size"},
        {"nonce of 11 bytes", edited([](auto& j) { j["nonce"].erase(0); }), "",
         "Decryption error: Invalid nonce size"},
        {"no salt", edited([](auto& j) { j.erase("salt"); }), "", "Decryption error: Missing salt"},
        {"no nonce", edited([](auto& j) { j["nonce"] = nullptr; }), "", "Decryption error: Missing nonce"},
        {"no encrypted data", edited([](auto& j) { j.erase("encryptedData"); }), "", "Keypair not found"},
        {"ciphertext altered",
         edited([](auto& j) { j["encryptedData"][3] = (j["encryptedData"][3].template get<int>() ^ 1); }), "",
         "Invalid passphrase"},
        {"no pubkey", edited([](auto& j) { j.erase("pubkey"); }), "", ""},
        {"unknown member", edited([](auto& j) { j["extra"] = 1; }), "", ""},
        {"no profile", edited([](auto& j) { j.erase("securityProfile"); }),
         "Validation error: Corrupt keystore file: missing field `securityProfile`", ""},
        {"unknown profile", edited([](auto& j) { j["securityProfile"] = "Standard"; }),
         "Validation error: Corrupt keystore file: unknown variant `Standard`, expected one of `standard`, "
         "`strong`, "
         "`paranoid`",
         ""},
        {"byte out of range", edited([](auto& j) { j["salt"][0] = 256; }),
         "Validation error: Corrupt keystore file: invalid value: integer `256`, expected u8", ""},
        {"pubkey not base58", edited([](auto& j) { j["pubkey"] = "0OIl"; }),
         "Validation error: Bad pubkey in keystore: Invalid Base58 string", ""},
        {"cut short", full.substr(0, full.size() / 2), "Validation error: Corrupt keystore file: ", ""},
        {"empty file", " ", "Validation error: Corrupt keystore file: ", ""},
        {"not an object", "42", "Validation error: Corrupt keystore file: invalid type: integer `42`", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = home.path() / "case.dat";
        test::write_text(file, c.text);
        Keystore keystore;
        auto loaded = keystore.load_from_file(file);
        if (!c.load_error.empty()) {
            ASSERT_TRUE(loaded.is_error());
            // Only the start is compared, so a case may leave out the parser's own detail, such as
            // where a cut file ends.
            EXPECT_EQ(loaded.error().display().rfind(c.load_error, 0), 0u) << loaded.error().display();
            EXPECT_EQ(test::read_text(file), c.text);  // a failed load never writes
            continue;
        }
        ASSERT_TRUE(loaded.is_ok()) << loaded.error().display();
        // The passphrase the source record was made with, so a refusal comes from the edit alone.
        auto unlocked = keystore.unlock("pw");
        if (c.unlock_error.empty()) {
            EXPECT_TRUE(unlocked.is_ok());
        } else {
            ASSERT_TRUE(unlocked.is_error());
            EXPECT_EQ(unlocked.error().display(), c.unlock_error);
            EXPECT_FALSE(keystore.is_unlocked());
        }
    }

    // A missing file is "Keypair not found".
    Keystore keystore;
    auto missing = keystore.load_from_file(home.path() / "absent.dat");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().display(), "Keypair not found");

    // The array form of the six values reads too.
    nlohmann::json array = nlohmann::json::array(
        {good["salt"], good["nonce"], good["encryptedData"], nullptr, "standard", good["pubkey"]});
    // The position decides the meaning here: the values follow the same order as the members in
    // the saved file, with null in the place of osKeyringService.
    test::write_text(home.path() / "array.dat", array.dump());
    Keystore from_array;
    ASSERT_TRUE(from_array.load_from_file(home.path() / "array.dat").is_ok());
    EXPECT_TRUE(from_array.unlock("pw").is_ok());
}

TEST(Keystore, LockedKeystoreRefusesAndLockWipesQuietly) {
    // The capture is one shared instance, so lines left by earlier tests would spoil the exact
    // counts.
    test::LogCapture::instance()->clear();
    Keystore empty;
    auto unlock = empty.unlock("pw");
    ASSERT_TRUE(unlock.is_error());
    EXPECT_EQ(unlock.error().display(), "Keypair not found");
    EXPECT_EQ(test::LogCapture::instance()->count("Unlock failed: No encrypted data found"), 1u);

    Keystore keystore = created("pw");
    keystore.lock();
    EXPECT_FALSE(keystore.is_unlocked());
    // Locking drops the keypair but keeps the encrypted record, which the unlock further down
    // needs.
    EXPECT_TRUE(keystore.has_data());
    // Cleared so that only the second lock() can add to the count.
    test::LogCapture::instance()->clear();
    keystore.lock();  // already locked: nothing happens, nothing is logged
    EXPECT_EQ(test::LogCapture::instance()->count("Locking keystore"), 0u);

    const std::uint8_t message[] = {1, 2, 3};
    for (const auto& error : {keystore.sign_bytes(message).error(), keystore.get_keypair().error()})
        EXPECT_EQ(error.display(), "Keystore locked: Keystore is locked");
    solana::Transaction tx;
    // An empty transaction is enough: the lock is reported before anything about the transaction.
    EXPECT_EQ(keystore.sign_transaction(tx).error().display(), "Keystore locked: Keystore is locked");

    // The copy is independent and signs like the held keypair.
    ASSERT_TRUE(keystore.unlock("pw").is_ok());
    auto copy = keystore.get_keypair();
    ASSERT_TRUE(copy.is_ok());
    // Locked before the copy is used: if the copy shared memory with the held keypair, its
    // signature would no longer verify.
    keystore.lock();
    EXPECT_EQ(copy.value().pubkey(), *keystore.stored_pubkey());
    EXPECT_TRUE(solana::verify_signature(copy.value().pubkey(), message, copy.value().sign(message)));
}

TEST(Keystore, ProfileMetadata) {
    struct Row {
        SecurityProfile profile;
        const char* text;
        const char* algorithm;
        std::uint32_t memory;
        std::uint32_t iterations;
        bool keyring;
    };
    const Row rows[] = {
        {SecurityProfile::Standard, "standard", "Argon2id + AES-256-GCM", 32768, 3, false},
        {SecurityProfile::Strong, "strong", "Argon2id (high) + AES-256-GCM", 65536, 4, false},
        {SecurityProfile::Paranoid, "paranoid", "Argon2id (max) + AES-256-GCM + Keychain", 262144, 5, true},
    };
    for (const auto& row : rows) {
        const auto metadata = profile_metadata(row.profile);
        // Compared as text, so the order and spelling of the members count as well as the values.
        // Memory is in KiB: 32768 is 32 MiB, 262144 is 256 MiB.
        EXPECT_EQ(json::to_text(metadata),
                  std::string("{\"profile\":\"") + row.text + "\",\"algorithm\":\"" + row.algorithm +
                      "\",\"memoryKb\":" + std::to_string(row.memory) +
                      ",\"iterations\":" + std::to_string(row.iterations) +
                      ",\"usesOsKeyring\":" + (row.keyring ? "true" : "false") + "}");
        EXPECT_EQ(profile_params(row.profile).lanes, 4u);
    }
    struct Request {
        std::optional<std::string> text;
        SecurityProfile profile;
    };
    // Only the exact lowercase names select a profile. A missing, empty or differently cased value
    // falls back to Standard without an error, so "STRONG" gives the weaker profile.
    const Request requests[] = {{std::nullopt, SecurityProfile::Standard},
                                {"standard", SecurityProfile::Standard},
                                {"strong", SecurityProfile::Strong},
                                {"STRONG", SecurityProfile::Standard},
                                {"paranoid", SecurityProfile::Paranoid},
                                {"Paranoid", SecurityProfile::Standard},
                                {"", SecurityProfile::Standard}};
    for (const auto& r : requests)
        EXPECT_EQ(profile_from_request(r.text), r.profile) << r.text.value_or("(none)");
}

TEST(Keystore, StrongProfileRoundTrip) {
    Keystore keystore;
    auto made = keystore.create_new("pw", SecurityProfile::Strong);
    ASSERT_TRUE(made.is_ok());
    EXPECT_EQ(made.value().metadata.memory_kb, 65536u);
    Keystore copy;
    // Goes through the record in memory, without a file. unlock() is given no profile, so the
    // strong parameters have to come from the record; with others the derived key would not fit.
    ASSERT_TRUE(copy.from_persistable(keystore.to_persistable()).is_ok());
    ASSERT_TRUE(copy.unlock("pw").is_ok());
    EXPECT_EQ(copy.held_pubkey(), made.value().pubkey);
}
