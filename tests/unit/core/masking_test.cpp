// What the assistant's tools and the pages are shown of URLs, arguments and output lines.

#include "util/masking.h"

#include <gtest/gtest.h>

#include <fstream>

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
                                             "plain"};
    EXPECT_EQ(mask_arguments(args), masked);
    EXPECT_EQ(mask_arguments({"--token"}), std::vector<std::string>{"--token"});
}

TEST(Masking, OutputLinesKeepTheirTextAndLoseQueries) {
    const std::pair<const char*, const char*> cases[] = {
        {"listening on http://127.0.0.1:8080", "listening on http://127.0.0.1:8080"},
        {"GET https://api.example.com/v1/x?token=abc&y=2 200", "GET https://api.example.com/v1/x?**** 200"},
        {"see https://host.example/?token=t.", "see https://host.example/?****."},
        {"two: http://a.example/?k=1, \"ws://u:p@b.example/s#frag\"",
         "two: http://a.example/?****, \"ws://****@b.example/s#****\""},
        {"odd ://nothing and http://", "odd ://nothing and ****"},
        {"no urls at all", "no urls at all"},
    };
    for (const auto& [line, masked] : cases) EXPECT_EQ(mask_urls_in_line(line), masked) << line;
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

}  // namespace
}  // namespace dravik
