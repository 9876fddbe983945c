// What the assistant's tools and the pages are shown of URLs, arguments and output lines.

#include "util/masking.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "ai/secret_shapes.h"
#include "app_harness.h"

namespace dravik {
namespace {

using ai::mask_arguments;
using ai::mask_output_line;
using ai::mask_output_lines;

TEST(Masking, UrlsKeepOnlySchemeHostAndPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://rpc.example.com/v2/AbCdEf123", "https://rpc.example.com/****/****"},
        {"https://rpc.example.com/AbCdEf123", "https://rpc.example.com/****"},
        {"https://rpc.example.com/?api-key=k", "https://rpc.example.com/?****"},
        {"https://rpc.example.com", "https://rpc.example.com"},
        {"http://127.0.0.1:8899", "http://127.0.0.1:8899"},
        {"http://[::1]:8899/x/", "http://[::1]:8899/****/"},
        {"https://user:pw@rpc.example.com:8443/k?x=1#f", "https://****@rpc.example.com:8443/****?****#****"},
        // A password with "/" or "@" cannot move the host: the text does not parse, so all goes.
        {"https://user:pa/ss@rpc.example.com/", "****"},
        {"https://u:p@ss@rpc.example.com/", "****"},
        {"rpc.example.com/key", "****"},
        {"", "****"},
    };
    for (const auto& [url, masked] : cases) EXPECT_EQ(mask_url(url), masked) << url;

    const std::pair<const char*, const char*> user_info[] = {
        {"https://user:pw@rpc.example.com/v2/k?x=1", "https://****@rpc.example.com/v2/k?x=1"},
        {"https://api.devnet.solana.com", "https://api.devnet.solana.com"},
        {"https://rpc.example.com/v2/k", "https://rpc.example.com/v2/k"},
        {"https://user:pa/ss@rpc.example.com/", "****"},
    };
    for (const auto& [url, masked] : user_info) EXPECT_EQ(mask_url_user_info(url), masked) << url;
}

TEST(Masking, ArgumentsThatNameASecretOrHoldAUrl) {
    const std::vector<std::string> args = {"--port",
                                           "8080",
                                           "--token=abc",
                                           "--API-KEY",
                                           "k1",
                                           "--auth",
                                           "u:p",
                                           "--client-secret=s",
                                           "DB_PASSWORD=pw",
                                           "--rpc=https://rpc.example.com/key",
                                           "https://u:p@host.example/x?y=1",
                                           "--verbose",
                                           "plain"};
    const std::vector<std::string> masked = {"--port",
                                             "****",
                                             "--token=****",
                                             "--API-KEY",
                                             "****",
                                             "--auth",
                                             "****",
                                             "--client-secret=****",
                                             "DB_PASSWORD=****",
                                             "--rpc=https://rpc.example.com/****",
                                             "https://****@host.example/****?****",
                                             "--verbose",
                                             "****"};
    EXPECT_EQ(mask_arguments(args), masked);
    EXPECT_EQ(mask_arguments({"--token"}), std::vector<std::string>{"--token"});
}

TEST(Masking, OutputLinesKeepTheirTextAndLoseUrlPartsBeyondTheHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"listening on http://127.0.0.1:8080", "listening on http://127.0.0.1:8080"},
        {"GET https://api.example.com/v1/x?token=abc&y=2 200",
         "GET https://api.example.com/****/****?**** 200"},
        {"see https://host.example/?token=t.", "see https://host.example/?****."},
        {"two: http://a.example/?k=1, \"ws://u:p@b.example/s#frag\"",
         "two: http://a.example/?****, \"ws://****@b.example/****#****\""},
        {"odd ://nothing and http://", "odd ://nothing and ****"},
        {"no urls at all", "no urls at all"},
    };
    for (const auto& [line, masked] : cases) EXPECT_EQ(mask_output_line(line), masked) << line;
}

// The ways a secret is handed to a program; none reaches the model. What stays is an option's
// name, a path that exists, a short number that follows no option and a URL's endpoint.
TEST(Masking, SidecarArgumentsShowOnlyOptionNamesNumbersAndPaths) {
    testing::TempHome home;
    const std::string proj = (home.path() / "proj").string();
    std::filesystem::create_directories(proj);
    std::ofstream(proj + "/config.toml") << "x";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const Case secrets[] = {
        // named by the option
        {{"--token=S01"}, {"--token=****"}},
        {{"--token", "S02"}, {"--token", "****"}},
        {{"--api-key=S03"}, {"--api-key=****"}},
        {{"--pass", "S06"}, {"--pass", "****"}},
        {{"--pwd=S07"}, {"--pwd=****"}},
        {{"--bearer", "S08"}, {"--bearer", "****"}},
        {{"--api-key", "1415"}, {"--api-key", "****"}},
        {{"--password=/tmp/S16"}, {"--password=****"}},
        {{"--password", proj}, {"--password", "****"}},  // a secret's value even when a path
        {{"--password", "--Hunter2"}, {"--password", "****"}},
        {{"--jwt=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.S18"}, {"--jwt=****"}},
        {{"--cookie", "session=S20"}, {"--cookie", "****"}},
        {{"--otp", "482913"}, {"--otp", "****"}},
        {{"--otp=482913"}, {"--otp=****"}},
        {{"--TOTP", "482913"}, {"--TOTP", "****"}},
        {{"--pin", "1234"}, {"--pin", "****"}},
        {{"--api_key", "Hunter2.99"}, {"--api_key", "****"}},
        {{"--auth-token=~/Hunter2.99"}, {"--auth-token=****"}},
        // single-dash long options, before a number or a dotted word
        {{"-password", "Hunter2.99"}, {"-p****", "****"}},
        {{"-password", "8412987341234"}, {"-p****", "****"}},
        {{"-token", "8412987341234"}, {"-t****", "****"}},
        {{"-apikey", "1234.5678"}, {"-a****", "****"}},
        {{"-password=Hunter2.99"}, {"-p****"}},
        {{"-Password:Hunter2.99"}, {"-P****"}},
        {{"-token", proj}, {"-t****", "****"}},
        // a short option's value, attached or not, shaped like a file name or a number
        {{"-pHunter2.99"}, {"-p****"}},
        {{"-pS05"}, {"-p****"}},
        {{"-ppassword123"}, {"-p****"}},
        {{"-p", "Hunter2.99"}, {"-p", "****"}},
        {{"-p", "S04"}, {"-p", "****"}},
        {{"-a", "Hunter2.99"}, {"-a", "****"}},
        {{"-k", "4111111111111111"}, {"-k", "****"}},
        {{"-k4111111111111111"}, {"-k****"}},
        {{"-v", "Hunter2.99"}, {"-v", "****"}},
        {{"-p", "-Hunter2"}, {"-p", "-H****"}},
        {{"-u", "admin:S13"}, {"-u", "****"}},
        {{"-H", "Authorization: Bearer S09"}, {"-H", "****"}},
        {{"--header=X-Api-Key: S10"}, {"--header=****"}},
        {{"--user", "admin:Hunter2.99"}, {"--user", "****"}},
        {{"--workers=4111111111111111"}, {"--workers=****"}},
        {{"--data", R"({"password":"Hunter2"})"}, {"--data", "****"}},
        {{"-Dpassword=S17"}, {"-D****"}},
        {{"-Djavax.net.ssl.keyStorePassword=Hunter2.99"}, {"-D****"}},
        // positional, and after "--"
        {{"Hunter2.99"}, {"****"}},
        {{"sk_live_abc.def12"}, {"****"}},
        {{"sk_live_S21"}, {"****"}},
        {{"482913"}, {"****"}},
        {{"8412987341234"}, {"****"}},
        {{"Hunter 2.99"}, {"****"}},
        {{"login", "S11"}, {"****", "****"}},
        {{"--", "Hunter2.99", "-pHunter2.99"}, {"--", "****", "****"}},
        {{"--client secret=S22"}, {"****"}},
        // as a variable, or in a URL
        {{"PGPASSWORD=S12"}, {"PGPASSWORD=****"}},
        {{"OTP=482913"}, {"OTP=****"}},
        {{"DB_HOST_KEY=" + proj}, {"DB_HOST_KEY=****"}},
        {{"https://admin:S14@db.example.com/x?k=S14"}, {"https://****@db.example.com/****?****"}},
        {{"--rpc=https://rpc.example.com/S19"}, {"--rpc=https://rpc.example.com/****"}},
        {{"--rpc", "https://rpc.example.com/S19"}, {"--rpc", "https://rpc.example.com/****"}},
        // the mix a model was sent before
        {{"-p", "Hunter2.99", "-token", "8412987341234", "--otp", "482913", "sk_live_abc.def12"},
         {"-p", "****", "-t****", "****", "--otp", "****", "****"}},
    };
    for (const auto& c : secrets) {
        const auto shown = mask_arguments(c.args);
        EXPECT_EQ(shown, c.shown) << c.args.front();
        for (const auto& text : shown)
            for (const char* secret : {"Hunter", "S0", "S1", "S2", "4111", "8412", "482913", "1234", "1415"})
                EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }

    // As written: names, paths that exist, short numbers that follow no option, endpoints.
    const std::vector<std::string> kept = {"--verbose",
                                           "-v",
                                           "--config",
                                           "~/proj/config.toml",
                                           "/usr/bin/env",
                                           "-I" + proj,
                                           "--log-dir=" + proj,
                                           "-",
                                           "--",
                                           "~",
                                           "8080",
                                           "-1",
                                           "0.5",
                                           "127.0.0.1",
                                           "http://127.0.0.1:8899",
                                           proj + "/config.toml"};
    EXPECT_EQ(mask_arguments(kept), kept);
    // An option's value that is no existing path goes, however harmless it looks: a port, a
    // count or a file name cannot be told from a password of the same shape.
    const Case values[] = {
        {{"--port", "8080"}, {"--port", "****"}},
        {{"--host=127.0.0.1"}, {"--host=****"}},
        {{"-n", "3"}, {"-n", "****"}},
        {{"-p8080"}, {"-p****"}},
        {{"--config", "./missing.toml"}, {"--config", "****"}},
        {{"server.js"}, {"****"}},
        {{"serve"}, {"****"}},
    };
    for (const auto& c : values) EXPECT_EQ(mask_arguments(c.args), c.shown) << c.args.front();
    // A base64 text that begins with "/" names no path of this machine.
    EXPECT_EQ(mask_arguments({"/K7MDENG/bPxRfiCYEXAMPLEKEY"}), std::vector<std::string>{"****"});
}

TEST(Masking, OutputLinesLoseSecretValuesHeadersAndCredentials) {
    const std::pair<const char*, const char*> cases[] = {
        // a path that holds a key
        {"fetching https://rpc.example.com/v2/S1", "fetching https://rpc.example.com/****/****"},
        // header lines, alone or as curl shows them
        {"Authorization: Bearer S2", "Authorization: ****"},
        {"> X-Api-Key: S2", "> X-Api-Key: ****"},
        {"  Cookie: sid=S2; theme=dark", "  Cookie: ****"},
        // name=value
        {"connecting with api_key=S3 to db", "connecting with api_key=**** to db"},
        {"PASSWORD=\"S3 S3\" user=bob", "PASSWORD=\"****\" user=bob"},
        {"GET /x?session=S3&page=2", "GET /x?session=****&page=2"},
        // name: value, and JSON
        {"password: S4", "password: ****"},
        {R"({"client_secret": "S4", "port": 8080})", R"({"client_secret": "****", "port": 8080})"},
        {"token: Bearer S4 ok", "token: ****"},
        // user info, query and fragment of any URL; a credential after its scheme anywhere
        {"ws://u:S5@h.example/s?token=S5#S5", "ws://****@h.example/****?****#****"},
        {"sending Bearer eyJhbGciOiJIUzI1NiJ9.S6 upstream", "sending Bearer **** upstream"},
        {"retry with basic dXNlcjpTNg== now", "retry with basic **** now"},
    };
    for (const auto& [line, masked] : cases) EXPECT_EQ(mask_output_line(line), masked) << line;
    for (const char* harmless :
         {"listening on http://127.0.0.1:8080", "GET /health 200 in 3ms", "ready: 3 workers",
          "tests passed: 12", "key rotation in 5 days", "basic setup done", "no urls at all", ""})
        EXPECT_EQ(mask_output_line(harmless), harmless);
}

// A base58 secret key (64 bytes), a keypair as a byte array, twelve words of a seed phrase.
constexpr const char* kBase58Key =
    "4Jgs8aGj66iQCt88mNPXyjoJpPaCpYwurgym6AtJ2dBf9HZBqwV8ioNXwUw9Sq4iCHjVFPCDthZ6FbPoeeWjXZwh";
constexpr const char* kKeyBytes =
    "165,77,202,24,37,48,187,29,109,19,44,222,214,35,123,46,217,30,63,114,31,203,25,113,23,68,148,214,73,60,"
    "157,92,52,96,190,49,32,30,105,254,218,160,238,232,185,153,127,92,124,41,153,253,175,229,147,37,60,214,"
    "84,175,77,250,215,20";
constexpr const char* kPhrase =
    "abandon ability able about above absent absorb abstract absurd abuse access accident";

// What wallets' tools and web servers print with a secret in it, each written the way the
// secret was seen to slip through: every line keeps its words and loses the secret.
TEST(Masking, OutputLinesLoseWhatWalletsAndServersPrint) {
    const std::string key = kBase58Key;
    const std::string bytes = kKeyBytes;
    const std::string phrase = kPhrase;
    const std::pair<std::string, std::string> cases[] = {
        // a wallet's own material
        {"Private key (base58): " + key, "Private key (base58): ****"},
        {"Your new keypair " + key + " was saved", "Your new keypair **** was saved"},
        {phrase, "****"},
        // "seed" and "phrase" are words of the list: the run takes them in
        {"Seed phrase: " + phrase, "****"},
        {"Write down: 1. abandon 2. ability 3. able 4. about 5. above 6. absent 7. absorb 8. abstract "
         "9. absurd 10. abuse 11. access 12. accident",
         "Write down: 1. ****"},
        {"[" + bytes + "]", "[****]"},
        {"wrote [" + bytes + "] to id.json", "wrote [****] to id.json"},
        {"keypair: [" + bytes + "]", "keypair: ****"},
        {"[" + bytes.substr(0, 120), "[****,"},  // cut by the line's end
        {R"("secret_key": [)" + bytes + "], \"ok\": 1", R"("secret_key": ****, "ok": 1)"},
        {"-----BEGIN PRIVATE KEY-----MIIEvQIBADANBgkqhkiG9w0BAQEFAASC-----END PRIVATE KEY-----",
         "-----BEGIN PRIVATE KEY-----****-----END PRIVATE KEY-----"},
        {R"({"pem": "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIIrY\n-----END EC PRIVATE KEY-----\n"})",
         R"({"pem": "-----BEGIN EC PRIVATE KEY-----****-----END EC PRIVATE KEY-----\n"})"},
        // other ways of writing a pair
        {R"({"password"=>"Hunter2"})", R"({"password"=>"****"})"},
        {"password => Hunter2", "password => ****"},
        {R"(:password => "Hunter2", :user => "bob")", R"(:password => "****", :user => "bob")"},
        {"config[password]=Hunter2", "config[password]=****"},
        {R"(config["password"]=Hunter2)", R"(config["password"]=****)"},
        {R"(params[:api_key] = "Hunter2")", R"(params[:api_key] = "****")"},
        {"otp=482913", "otp=****"},
        {"login otp: 482913 accepted", "login otp: **** accepted"},
        {"password%3DHunter2", "password%3D****"},
        {"GET /login?user=bob&password%3DHunter2 302", "GET /login?user=bob&password%3D**** 302"},
        {"next=%2Fhome&token%3AHunter2", "next=%2Fhome&token%3A****"},
        {R"({"password": "ab\"cd Hunter2", "user": "bob"})", R"({"password": "****", "user": "bob"})"},
        {R"(password='it\'s Hunter2' ok)", R"(password='****' ok)"},
        // a value of several words, when the pair begins the line
        {"passphrase=correct horse battery staple", "passphrase=****"},
        {"  export AWS_SECRET_ACCESS_KEY=Hunter2 and more", "  export AWS_SECRET_ACCESS_KEY=****"},
        {"- api_key = Hunter2 Hunter3", "- api_key = ****"},
        {"2024-05-01 INFO login password=Hunter2 user=bob", "2024-05-01 INFO login password=**** user=bob"},
        // header forms without a colon, form fields
        {"x-api-key abc123", "x-api-key ****"},
        {"> X-Auth-Token abc123 def", "> X-Auth-Token ****"},
        {R"(curl -H 'x-api-key abc123' https://api.example.com/v1)",
         R"(curl -H **** https://api.example.com/****)"},  // an echoed command: by the arguments' rules
        {R"(<input name="password" value="Hunter2">)", R"(<input name="password" value="****">)"},
        {R"(<INPUT Type=password Value=Hunter2 id=p>)", R"(<INPUT Type=password Value=**** id=p>)"},
        {R"(<input type="hidden" name="csrf_token" value="abc123"/>)",
         R"(<input type="hidden" name="csrf_token" value="****"/>)"},
        // names coloured, titles set, the cursor moved
        {"\x1b[1mpassword\x1b[0m=Hunter2", "password=****"},
        {"\x1b[31mtoken\x1b[39m: Hunter2", "token: ****"},
        {"\x1b]0;title\x07"
         "api_key=Hunter2 \x1b[2Kok",
         "api_key=****"},
        {"\x1b[38;5;208mPrivate key:\x1b[0m " + key, "Private key: ****"},
    };
    for (const auto& [line, masked] : cases) {
        const std::string shown = mask_output_line(line);
        EXPECT_EQ(shown, masked) << line;
        for (const char* secret :
             {"Hunter", "482913", "abc123", "MIIE", "MHcC", "staple", "ability", "165,77"})
            EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in " << shown;
        EXPECT_EQ(shown.find(key.substr(0, 20)), std::string::npos) << shown;
    }

    // Ordinary lines stay as they are: not every word, number or key goes.
    for (const char* ordinary : {
             "Compiling dravik v0.1.0 (/home/u/proj)",
             "Wallet 7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU: 2.5 SOL",
             "Transfer 0.5 SOL to 9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM",
             "slot 123456789 confirmed",
             "auth-service started on port 3000",
             "password reset mail sent to bob@example.com",
             "Using passphrase from the keyring",
             "token count: 42",
             "x-request-id: 4f3c2a",
             "session started for user alice",
             "array [1, 2, 3] sorted",
             "bytes [0, 0, 0, 0] at 0x10",
             "mapping a => b",
             "user[name]=bob",
             "the quick brown fox jumps over the lazy dog",
             "abandon ship: the build failed",
             "[INFO] build: 12 files, 0 errors in 1.2s",
             "-----BEGIN CERTIFICATE-----",
             "-----END CERTIFICATE-----",
             R"(<input name="email" value="bob@example.com">)",
             "Scope::token is deprecated",
             "npm WARN deprecated inflight@1.0.6: This module is not supported",
             "Listening on 0.0.0.0:8080 (pid 4242)",
             "\tat Object.<anonymous> (server.js:10:5)",
         })
        EXPECT_EQ(mask_output_line(ordinary), ordinary);
    // Escapes go, the words stay.
    EXPECT_EQ(mask_output_line("\x1b[32mOK\x1b[0m all 12 tests passed\r"), "OK all 12 tests passed");
}

// A PEM block's body and a phrase printed a few words to a line are masked across the lines
// of one stream, also when the block's first line is no longer kept.
TEST(Masking, OutputLinesOfOneStreamMaskBlocksAcrossLines) {
    using Lines = std::vector<std::string>;
    struct Case {
        Lines lines;
        Lines shown;
    };
    const Case cases[] = {
        {{"key follows:", "-----BEGIN OPENSSH PRIVATE KEY-----", "b3BlbnNzaC1rZXktdjEAAAAA", "QyNTUxOQAAACDx",
          "-----END OPENSSH PRIVATE KEY-----", "done"},
         {"key follows:", "-----BEGIN OPENSSH PRIVATE KEY-----", "****", "****",
          "-----END OPENSSH PRIVATE KEY-----", "done"}},
        // the begin scrolled out of the kept lines
        {{"AAAAB3NzaC1yc2E", "QyNTUxOQAAACDx", "-----END RSA PRIVATE KEY-----", "ok"},
         {"****", "****", "-----END RSA PRIVATE KEY-----", "ok"}},
        // not ended yet, and coloured
        {{"\x1b[33m-----BEGIN PRIVATE KEY-----\x1b[0m", "MIIEvQIBADANBgkqhkiG", "MIIEowIBAAKCAQEA"},
         {"-----BEGIN PRIVATE KEY-----", "****", "****"}},
        // two blocks, the lines between them kept
        {{"-----BEGIN PRIVATE KEY-----", "MIIEvQ", "-----END PRIVATE KEY-----", "between",
          "-----BEGIN CERTIFICATE-----", "MIIDdz", "-----END CERTIFICATE-----"},
         {"-----BEGIN PRIVATE KEY-----", "****", "-----END PRIVATE KEY-----", "between",
          "-----BEGIN CERTIFICATE-----", "****", "-----END CERTIFICATE-----"}},
        {{"Write these down:", "1. abandon 2. ability 3. able", "4. about 5. above 6. absent",
          "7. absorb 8. abstract 9. absurd", "10. abuse 11. access 12. accident", "Done"},
         {"Write these down:", "1. ****", "4. ****", "7. ****", "10. ****", "Done"}},
        {{"abandon", "ability", "able", "about", "above", "absent", "absorb", "abstract", "absurd", "abuse",
          "access", "accident"},
         Lines(12, "****")},
        // a few such words are no phrase
        {{"about", "above", "ready: 3 workers"}, {"about", "above", "ready: 3 workers"}},
        {{"plain", "lines"}, {"plain", "lines"}},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_output_lines(c.lines), c.shown) << c.lines.front();
}

// A URL sent back with the parts the pages or the tools were shown masked.
TEST(Masking, MaskedPartsComeBackOnlyForTheirOwnEndpoint) {
    const std::string stored = "http://user:pw@host.example:8899/path/k?key=abc";
    const std::string other = "https://api.devnet.solana.com";
    const std::vector<std::string_view> known = {stored, other};
    struct Case {
        const char* sent;
        std::optional<std::string> kept;
    };
    const Case cases[] = {
        {"http://****@host.example:8899/path/k?key=abc", stored},
        {"http://****@host.example:8899/****/****?****", stored},
        {"http://****@host.example:8899/other?x=1", "http://user:pw@host.example:8899/other?x=1"},
        {"HTTP://****@Host.Example:8899/p", "http://user:pw@Host.Example:8899/p"},
        // another port, scheme or host: refused
        {"http://****@host.example:9999/path/k?key=abc", std::nullopt},
        {"https://****@host.example:8899/path/k?key=abc", std::nullopt},
        {"http://****@evil.example:8899/path/k?key=abc", std::nullopt},
        {"http://****@evil.example:8899/****/****?****", std::nullopt},
        // a masked path of another shape cannot be put back
        {"http://****@host.example:8899/****?****", std::nullopt},
        // the stored endpoint has no user info to give
        {"https://****@api.devnet.solana.com", std::nullopt},
        {"https://api.devnet.solana.com/?****", std::nullopt},
        // nothing masked: as sent
        {"http://new:pw2@host.example:9999/x", "http://new:pw2@host.example:9999/x"},
        {"https://api.devnet.solana.com", "https://api.devnet.solana.com"},
        {"****", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unmask_url(c.sent, known), c.kept) << c.sent;
    // The default port is the port.
    EXPECT_EQ(unmask_url("https://****@rpc.example.com:443/k", {"https://u:p@rpc.example.com/k"}),
              "https://u:p@rpc.example.com:443/k");
    // Text that is no URL is masked whole, and the whole mask stands for it.
    EXPECT_EQ(unmask_url("****", {"not a url"}), "not a url");
}

TEST(Masking, GetConfigShowsThePagesNoUserInfo) {
    testing::TempHome home;
    home.env().set("SOLANA_RPC_URL", "https://user:secret@rpc.example.com/v2/key");
    testing::App app;
    auto answer = app.invoke("get_config");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_NE(answer.text.find(R"("rpcUrl":"https://****@rpc.example.com/v2/key")"), std::string::npos)
        << answer.text;
    EXPECT_EQ(answer.text.find("secret"), std::string::npos);

    // The settings form sends the masked endpoint back: the real one is kept, and no reply shows it.
    const nlohmann::json masked_back = {
        {"req",
         {{"rpcUrl", "https://****@rpc.example.com/v2/key"}, {"programId", "P"}, {"cluster", "devnet"}}}};
    auto updated = app.invoke("update_config", masked_back);
    ASSERT_TRUE(updated.ok) << updated.text;
    EXPECT_EQ(updated.text.find("secret"), std::string::npos) << updated.text;
    EXPECT_NE(updated.text.find("https://****@rpc.example.com/v2/key"), std::string::npos) << updated.text;
    auto switched = app.invoke("switch_cluster", {{"cluster", "devnet"}});
    ASSERT_TRUE(switched.ok) << switched.text;
    EXPECT_EQ(switched.text.find("secret"), std::string::npos) << switched.text;
    auto stored = app.invoke("chat_invoke_tool",
                             {{"toolCall", {{"id", "c"}, {"tool", "config.get"}, {"arguments", nullptr}}}});
    // What is stored still holds the credentials (the assistant sees them masked).
    EXPECT_EQ(stored.value()["data"]["network"]["devnet"]["rpc_url"],
              "https://****@rpc.example.com/****/****");
    std::ifstream file(home.config_dir() / "config.toml");
    const std::string toml((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(toml.find("https://user:secret@rpc.example.com/v2/key"), std::string::npos) << toml;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(Masking, AMaskedEndpointSentBackForAnotherPortIsRefusedAndNothingChanges) {
    testing::TempHome home;
    const std::string endpoint = "http://user:secret@127.0.0.1:8899/path?key=k";
    home.env().set("SOLANA_RPC_URL", endpoint);
    testing::App app;
    auto shown = app.invoke("get_config");
    ASSERT_TRUE(shown.ok) << shown.text;
    const std::string masked = shown.value()["rpcUrl"];
    EXPECT_EQ(masked, "http://****@127.0.0.1:8899/path?key=k");
    auto update = [&](const std::string& url, const char* cluster) {
        return app.invoke("update_config",
                          {{"req", {{"rpcUrl", url}, {"programId", "P"}, {"cluster", cluster}}}});
    };
    ASSERT_TRUE(update(masked, "devnet").ok);
    const std::string saved = read_text(home.config_dir() / "config.toml");
    ASSERT_NE(saved.find(endpoint), std::string::npos) << saved;

    for (const char* moved :
         {"http://****@127.0.0.1:9999/path?key=k", "https://****@127.0.0.1:8899/path?key=k",
          "http://****@evil.example:8899/path?key=k"}) {
        auto refused = update(moved, "mainnet");
        ASSERT_FALSE(refused.ok) << moved;
        const auto error = refused.value();
        EXPECT_EQ(error["code"], "E_VALIDATION") << refused.text;
        EXPECT_NE(error["message"].get<std::string>().find("write the full URL"), std::string::npos)
            << refused.text;
        EXPECT_EQ(refused.text.find("secret"), std::string::npos) << refused.text;
    }
    // Neither the stored password nor the default cluster moved.
    EXPECT_EQ(read_text(home.config_dir() / "config.toml"), saved);
    auto config = app.invoke("chat_invoke_tool",
                             {{"toolCall", {{"id", "c"}, {"tool", "config.get"}, {"arguments", nullptr}}}});
    EXPECT_EQ(config.value()["data"]["general"]["default_cluster"], "devnet");

    // The same endpoint with another path keeps the password; the full URL is taken as written.
    ASSERT_TRUE(update("http://****@127.0.0.1:8899/v2?key=k2", "devnet").ok);
    EXPECT_NE(
        read_text(home.config_dir() / "config.toml").find("http://user:secret@127.0.0.1:8899/v2?key=k2"),
        std::string::npos);
    ASSERT_TRUE(update("http://other:pw2@127.0.0.1:9999/x", "devnet").ok);
    EXPECT_NE(read_text(home.config_dir() / "config.toml").find("http://other:pw2@127.0.0.1:9999/x"),
              std::string::npos);
}

}  // namespace
}  // namespace dravik
