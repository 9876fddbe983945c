// A full run of the signer, user, wallet and export commands, then a search of every log line and
// of standard output for the passphrases, phrases and key bytes that went through them.

#include <gtest/gtest.h>

#include "command_support.h"
#include "signer_support.h"
#include "solana/keypair_file.h"
#include "util/codec.h"

namespace dravik {
namespace {

using test::data_json;
using test::Json;
using testing::App;
using testing::TempHome;

}  // namespace

// Many calls are meant to fail, because an error path is where input is most easily quoted. Their
// replies are ignored; a reply is read only where it holds a secret or an id needed later.
TEST(NoSecretInLogs, FullRun) {
    TempHome home;
    App app;
    test::LogCapture::instance()->clear();
    ::testing::internal::CaptureStdout();

    const std::string master_pass = "Mast3r-Pass-Phrase";
    const std::string user_pass = "Us3r-Pass-Phrase";
    const std::string restore_phrase =
        "legal winner thank year wave sausage worth useful legal winner thank yellow";
    // Grows as the run produces new secrets, and is searched once at the end, so a secret is also
    // looked for in lines logged before it was added.
    std::vector<std::string> secrets = {master_pass, user_pass, restore_phrase};

    auto in = [](Json record) { return Json{{"input", std::move(record)}}; };
    data_json(app.invoke("signer_init", in({{"passphrase", master_pass}, {"securityProfile", "strong"}})));
    // The wrong passphrase contains the right one, so a log line that quotes the refused input is
    // found by the same search.
    app.invoke("signer_unlock", in({{"passphrase", master_pass + "x"}}));
    app.invoke("signer_unlock", in({{"passphrase", master_pass}, {"timeoutMinutes", 3}}));
    app.invoke("signer_sign_message",
               in({{"message", base58_encode(as_bytes("hello"))}, {"passphrase", master_pass}}));
    // The generated phrase is not known beforehand and has to be taken from the reply.
    secrets.push_back(data_json(app.invoke("signer_generate_seed", in(Json::object())))["mnemonic"]);
    app.invoke("signer_restore_from_seed", in({{"mnemonic", restore_phrase}, {"passphrase", master_pass}}));
    // A thirteenth word makes the phrase invalid, which sends it through the refusal path.
    app.invoke("signer_restore_from_seed",
               in({{"mnemonic", restore_phrase + " zoo"}, {"passphrase", master_pass}}));

    // The three formats spell the same key differently, so a search for one would miss the others
    // in a log.
    for (const std::string format : {"base58", "base64", "json"}) {
        auto exported = data_json(app.invoke("export_wallet_key", Json{{"req",
                                                                        {{"wallet_id", "default"},
                                                                         {"passphrase", master_pass},
                                                                         {"confirmed", true},
                                                                         {"confirmed_again", true},
                                                                         {"format", format}}}}));
        secrets.push_back(exported["secretKey"]);
    }
    app.invoke("export_wallet_key",
               Json{{"req", Json::array({"x", master_pass + "?", true, true, "json", nullptr})}});

    auto user = data_json(app.invoke("user_create", in({{"displayName", "Ann"}, {"passphrase", user_pass}})));
    secrets.push_back(user["seedPhrase"]);
    const std::string user_id = user["id"];
    app.invoke("user_switch", in({{"userId", user_id}, {"passphrase", user_pass + "!"}}));
    app.invoke("user_switch", in({{"userId", user_id}, {"passphrase", user_pass}}));
    app.invoke("user_delete",
               Json{{"request", {{"userId", user_id}, {"passphrase", user_pass + "!"}, {"confirm", true}}}});
    app.invoke("user_logout");

    auto wallet =
        data_json(app.invoke("create_wallet", Json{{"request", {{"name", "W"}, {"cluster", "devnet"}}}}));
    // The key file is named after the wallet's id, which is known only from the reply.
    const auto key_file = home.config_dir() / "keys" / (wallet["id"].get<std::string>() + ".json");
    const std::string key_text = test::read_text(key_file);
    secrets.push_back(key_text);
    auto keypair = solana::read_keypair_file(key_file).release_value();
    secrets.push_back(base58_encode(keypair.bytes()));
    // The first 32 bytes of an Ed25519 keypair are the seed, from which the whole key can be
    // rebuilt, so the seed is searched for by itself.
    secrets.push_back(hex_encode(keypair.bytes().subspan(0, 32)));
    app.invoke("import_wallet",
               Json{{"request", {{"name", "I"}, {"path", key_file.string()}, {"cluster", "devnet"}}}});
    app.invoke("wallet_load", Json{{"request", {{"path", key_file.string()}}}});
    app.invoke("list_wallets");
    app.invoke("wallet_status");

    // Ends the capture before the first check, so that failure messages reach the real output.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string logs = test::LogCapture::instance()->text();
    // With an empty log every search below would succeed without proving anything.
    ASSERT_FALSE(logs.empty());
    for (const auto& secret : secrets) {
        // An empty string is found in any text, so it would be reported as a leak.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        // Nor a good part of it (the first half of a key text, a phrase's first three words).
        const std::string part = secret.substr(0, secret.size() / 2);
        EXPECT_EQ(logs.find(part), std::string::npos) << part;
    }
    // The half searched above covers only the start of a passphrase, the first 9 of 18 characters
    // for the master one. This ending is shared by both passphrases and their wrong variants.
    EXPECT_EQ(logs.find("Pass-Phrase"), std::string::npos);
}

}  // namespace dravik
