// What the assistant's tools and the pages are shown of URLs, arguments and output lines.

#include "util/masking.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "app_harness.h"

namespace dravik {
namespace {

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
                                             "8080",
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

// Twenty ways a secret is handed to a program; none reaches the model. The harmless arguments
// around them stay as they are.
TEST(Masking, SidecarArgumentsShowOnlyOptionNamesNumbersAndPaths) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const Case secrets[] = {
        {{"--token=S01"}, {"--token=****"}},
        {{"--token", "S02"}, {"--token", "****"}},
        {{"--api-key=S03"}, {"--api-key=****"}},
        {{"-p", "S04"}, {"-p", "****"}},
        {{"-pS05"}, {"-p****"}},
        {{"--pass", "S06"}, {"--pass", "****"}},
        {{"--pwd=S07"}, {"--pwd=****"}},
        {{"--bearer", "S08"}, {"--bearer", "****"}},
        {{"-H", "Authorization: Bearer S09"}, {"-H", "****"}},
        {{"--header=X-Api-Key: S10"}, {"--header=****"}},
        {{"login", "S11"}, {"****", "****"}},
        {{"PGPASSWORD=S12"}, {"PGPASSWORD=****"}},
        {{"-u", "admin:S13"}, {"-u", "****"}},
        {{"https://admin:S14@db.example.com/x?k=S14"}, {"https://****@db.example.com/****?****"}},
        {{"--api-key", "1415"}, {"--api-key", "****"}},
        {{"--password=/tmp/S16"}, {"--password=****"}},
        {{"-Dpassword=S17"}, {"-D****"}},
        {{"--jwt=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.S18"}, {"--jwt=****"}},
        {{"--rpc=https://rpc.example.com/S19"}, {"--rpc=https://rpc.example.com/****"}},
        {{"--cookie", "session=S20"}, {"--cookie", "****"}},
        {{"sk_live_S21"}, {"****"}},
        {{"--client secret=S22"}, {"****"}},
    };
    for (const auto& c : secrets) EXPECT_EQ(mask_arguments(c.args), c.shown) << c.args.front();
    const std::vector<std::string> harmless = {"--port",
                                               "8080",
                                               "-v",
                                               "--verbose",
                                               "--host=127.0.0.1",
                                               "--listen=0.0.0.0:9000",
                                               "--workers=4",
                                               "--config",
                                               "./config.toml",
                                               "/usr/bin/env",
                                               "server.js",
                                               "../data/db.sqlite",
                                               "--",
                                               "~/projects/app",
                                               "-n",
                                               "3",
                                               "--ratio=0.5",
                                               "-1",
                                               "--log-dir=/tmp/logs",
                                               "-p8080",
                                               "http://127.0.0.1:8899"};
    EXPECT_EQ(mask_arguments(harmless), harmless);
    // A base64 text that begins with "/" names no folder of this machine.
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
