// The key export through the dispatcher.

#include <gtest/gtest.h>

#include <regex>

#include "command_support.h"
#include "signer_support.h"
#include "solana/keypair_file.h"
#include "util/clock.h"
#include "util/codec.h"

namespace dravik {
namespace {

using test::data_json;
using test::error_text;
using test::Json;
using test::message_of;
using test::signer_error;
using testing::App;
using testing::TempHome;

// The export command takes one argument, `req`, which holds the whole record.
Json req(Json record) {
    return Json{{"req", std::move(record)}};
}

// Builds a request that passes both confirmations and matches the passphrase set by init(). It
// leaves out auto_clear_seconds, so the default applies unless `extra` brings a value.
Json export_request(const std::string& format, const std::string& passphrase = "pw",
                    Json extra = Json::object()) {
    Json record = {{"wallet_id", "default"},
                   {"passphrase", passphrase},
                   {"confirmed", true},
                   {"confirmed_again", true},
                   {"format", format}};
    // Merged last, so a field in `extra` replaces the one above: {"confirmed", false} turns a
    // valid request into an unconfirmed one.
    record.update(extra);
    return req(record);
}

class KeyExport : public ::testing::Test {
protected:
    // The log capture is shared by all tests in the process; without clearing it, the exact counts
    // below would include lines from earlier tests.
    void SetUp() override { test::LogCapture::instance()->clear(); }
    std::string status() { return data_json(m_app->invoke("signer_status"))["status"]; }
    // Creates the signer with the passphrase export_request() uses by default, and leaves it
    // unlocked.
    std::string init() {
        return data_json(m_app->invoke("signer_init", Json{{"input", {{"passphrase", "pw"}}}}))["pubkey"];
    }
    std::size_t logged(const std::string& text) { return test::LogCapture::instance()->count(text); }

    TempHome m_home;
    std::unique_ptr<App> m_app = std::make_unique<App>();
};

}  // namespace

TEST_F(KeyExport, ConfirmationsComeFirst) {
    const std::string pubkey = init();
    // With both confirmations missing, the message names the first one, so `confirmed` is checked
    // before `confirmed_again`.
    auto both_false = export_request("base58", "pw", {{"confirmed", false}, {"confirmed_again", false}});
    EXPECT_EQ(m_app->invoke("export_wallet_key", both_false).text,
              error_text("E_VALIDATION", "Manca conferma: 'Ho cancellato la clipboard'"));
    EXPECT_EQ(
        m_app->invoke("export_wallet_key", export_request("base58", "pw", {{"confirmed_again", false}})).text,
        error_text("E_VALIDATION", "Manca conferma: 'Ho copiato le chiavi'"));
    EXPECT_EQ(status(), "unlocked");  // nothing was touched

    // Argument errors come before anything runs.
    struct Case {
        Json args;
        std::string text;
    };
    // These errors are bare JSON strings without an error code. The last two cases tell a `req` of
    // the wrong type from one that is absent.
    const Case cases[] = {
        {export_request("json", "pw", {{"auto_clear_seconds", -1}}),
         "invalid args `req` for command `export_wallet_key`: invalid value: integer `-1`, expected u64"},
        {export_request("json", "pw", {{"auto_clear_seconds", 1.5}}),
         "invalid args `req` for command `export_wallet_key`: invalid type: floating point `1.5`, expected "
         "u64"},
        {export_request("json", "pw", {{"confirmed", "yes"}}),
         "invalid args `req` for command `export_wallet_key`: invalid type: string \"yes\", expected a "
         "boolean"},
        {Json{{"req", 3}},
         "invalid args `req` for command `export_wallet_key`: invalid type: integer `3`, expected "
         "struct ExportKeyRequest"},
        {Json::object(),
         "invalid args `req` for command `export_wallet_key`: command export_wallet_key missing "
         "required key req"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_app->invoke("export_wallet_key", c.args).text, Json(c.text).dump());
    // This value fits a u64, so it parses and is refused by a later range check. The maximum is
    // the largest signed 64-bit number, 9223372036854775807, divided by 1000: more seconds than
    // that would overflow when counted in milliseconds.
    EXPECT_EQ(message_of(m_app->invoke(
                  "export_wallet_key",
                  export_request("json", "pw", {{"auto_clear_seconds", 18446744073709551615ull}}))),
              "auto_clear_seconds troppo grande (massimo 9223372036854775)");
    EXPECT_EQ(status(), "unlocked");
}

TEST_F(KeyExport, ThreeFormatsAndTheSignerLockedAfterwards) {
    // No signer exists yet. The missing keypair is reported under the same prefix as a wrong
    // passphrase; only the tail of the message differs.
    EXPECT_EQ(m_app->invoke("export_wallet_key", export_request("base58")).text,
              signer_error("Passphrase non valida: Keypair not found"));
    const std::string pubkey = init();

    // An open signer with a wrong passphrase: refused, and locked afterwards.
    EXPECT_EQ(m_app->invoke("export_wallet_key", export_request("base58", "wrong")).text,
              signer_error("Passphrase non valida: Invalid passphrase"));
    EXPECT_EQ(status(), "locked");

    // An unknown format is found only after the passphrase: the signer stays open for its 5 minutes.
    EXPECT_EQ(m_app->invoke("export_wallet_key", export_request("BASE58")).text,
              error_text("E_VALIDATION", "Format non valido. Usa: base58 | base64 | json"));
    // A count of 1 also shows that the two attempts refused above never logged an unlock.
    EXPECT_EQ(logged("Signer temporaneamente sbloccato per export"), 1u);
    EXPECT_EQ(logged("Scheduling auto-lock in 5 minutes"), 1u);
    EXPECT_EQ(status(), "unlocked");

    std::vector<std::string> secrets;
    // The first pass starts with the signer left open by the unknown format, and the later ones
    // start locked because each export locks it. So the export is tried from both states.
    for (const std::string format : {"base58", "base64", "json"}) {
        SCOPED_TRACE(format);
        const auto before = std::chrono::system_clock::now();
        auto answer = m_app->invoke("export_wallet_key", export_request(format));
        // The ordered form keeps the members as they were sent, which the check of the key order
        // needs.
        auto data = answer.ordered()["data"];
        std::vector<std::string> keys;
        for (const auto& item : data.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"walletId", "pubkey", "secretKey", "format", "warning",
                                                  "autoClearAt"}));
        EXPECT_EQ(data["walletId"], "default");
        EXPECT_EQ(data["pubkey"], pubkey);
        EXPECT_EQ(data["format"], format);
        EXPECT_EQ(data["warning"], "\u26a0 CHIAVE PRIVATA \u2014 cancella la clipboard dopo l'uso.");
        const std::string secret = data["secretKey"];
        secrets.push_back(secret);
        std::vector<std::uint8_t> bytes;
        if (format == "base58") bytes = *base58_decode(secret);
        if (format == "base64") {
            // 64 bytes are 21 groups of three and one byte over: 22 groups of four characters make
            // 88, and the lone last byte leaves two padding signs.
            EXPECT_EQ(secret.size(), 88u);
            EXPECT_EQ(secret.substr(86), "==");
            bytes = *base64_decode(secret);
        }
        if (format == "json") {
            // 63 numbers followed by a comma and one without make 64, with no spaces between them.
            EXPECT_TRUE(std::regex_match(secret, std::regex(R"(\[(\d{1,3},){63}\d{1,3}\])")));
            // Read back with the key file parser, so the exported text also has to work as a
            // keypair file.
            auto keypair = solana::parse_keypair_file_text(secret);
            ASSERT_TRUE(keypair.is_ok());
            bytes.assign(keypair.value().bytes().begin(), keypair.value().bytes().end());
        }
        ASSERT_EQ(bytes.size(), 64u);
        // The right length alone proves little; deriving the public key shows that the secret
        // belongs to the signer made by init().
        EXPECT_EQ(solana::Keypair::from_bytes(bytes).value().pubkey().to_base58(), pubkey);
        const std::string clear_at = data["autoClearAt"];
        // The fraction may be absent or have 3, 6 or 9 digits, and UTC is written as +00:00, not
        // as Z.
        EXPECT_TRUE(std::regex_match(clear_at, std::regex(R"(.*T.*(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
            << clear_at;
        auto clear = parse_rfc3339(clear_at);
        ASSERT_TRUE(clear);
        // The request named no clear time, so the default of 30 seconds applies. The millisecond
        // of slack covers clock digits that the text may drop.
        EXPECT_GE(*clear, before + std::chrono::seconds(30) - std::chrono::milliseconds(1));
        EXPECT_LE(*clear, std::chrono::system_clock::now() + std::chrono::seconds(30));
        EXPECT_EQ(logged("Exported key for wallet 'default' in format '" + format + "'"), 1u);
        // The signer is locked once the key has been produced.
        EXPECT_EQ(status(), "locked");
    }
    // The key itself never reaches a log line.
    const auto logs = test::LogCapture::instance()->text();
    for (const auto& secret : secrets) EXPECT_EQ(logs.find(secret), std::string::npos);
    // The last secret is the JSON array. Searching for 20 characters after its bracket also
    // catches a log line that holds only part of it.
    EXPECT_EQ(logs.find(secrets[2].substr(1, 20)), std::string::npos);
}

TEST_F(KeyExport, UnknownWalletAndClearTimes) {
    init();
    const auto now = std::chrono::system_clock::now();
    // The record may also be an array, with its values in field order: wallet, passphrase, both
    // confirmations, format and clear time.
    auto unknown = data_json(
        m_app->invoke("export_wallet_key", req(Json::array({"wallet_nope", "pw", true, true, "json", 0}))));
    // An unknown wallet id does not stop the export: the signer's key is returned under the id
    // that was asked for, and a log line notes the mismatch.
    EXPECT_EQ(unknown["walletId"], "wallet_nope");
    EXPECT_EQ(logged("Export: wallet 'wallet_nope' non trovato in config, ma signer e' sbloccato"), 1u);
    // 0 seconds: the reply time itself.
    auto zero = *parse_rfc3339(unknown["autoClearAt"].get<std::string>());
    EXPECT_GE(zero + std::chrono::milliseconds(1), now);
    EXPECT_LE(zero, std::chrono::system_clock::now());
    // Past what the clock can hold: the current time instead.
    auto far = data_json(m_app->invoke(
        "export_wallet_key", export_request("json", "pw", {{"auto_clear_seconds", 9223372036854775ull}})));
    // The value sent is the largest one the range check accepts, so the request succeeds, but
    // adding it to the current time would overflow the clock.
    auto far_time = *parse_rfc3339(far["autoClearAt"].get<std::string>());
    EXPECT_LE(far_time, std::chrono::system_clock::now());
    EXPECT_GE(far_time + std::chrono::seconds(5), now);
}

}  // namespace dravik
