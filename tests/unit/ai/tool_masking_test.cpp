// The tools that run without asking (config.get, sidecar.list) send what they read to the chat
// service: what may be a credential leaves masked. A real sidecar prints the URL it was given.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app_harness.h"
#include "config/config.h"

namespace dravik {
namespace {

using nlohmann::json;

json invoke_tool(testing::App& app, const std::string& tool, const json& arguments = nullptr) {
    auto answer = app.invoke("chat_invoke_tool",
                             {{"toolCall", {{"id", "c"}, {"tool", tool}, {"arguments", arguments}}}});
    return answer.value();
}

TEST(ToolMasking, SidecarArgumentsAndOutputReachTheModelMasked) {
    testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    DravikConfig config = DravikConfig::defaults();
    config.network.mainnet.rpc_url = "https://mainnet.rpc.example.com/v2/AbCdEf123";
    sidecar::SidecarConfig side;
    side.id = "sc";
    side.name = "Side";
    side.binary_path = "/bin/sh";
    side.args = std::vector<std::string>{
        "-c",
        "echo \"fetching $1?token=SECRET1\"; echo \"auth https://u:SECRET2@h.example/x\" >&2; "
        "while :; do sleep 0.05; done",
        "sidecar", "https://rpc.example.com/KEY3", "--token=SECRET4"};
    config.sidecars.push_back(side);
    std::ofstream(home.config_dir() / "config.toml") << write_config_toml(config).value();
    testing::App app;

    auto settings = invoke_tool(app, "config.get");
    EXPECT_EQ(settings["data"]["network"]["mainnet"]["rpc_url"], "https://mainnet.rpc.example.com/****/****");
    EXPECT_EQ(settings["data"]["sidecars"][0]["args"][3], "https://rpc.example.com/****");
    EXPECT_EQ(settings["data"]["sidecars"][0]["args"][4], "--token=****");

    ASSERT_EQ(invoke_tool(app, "sidecar.start", {{"sidecar_id", "sc"}})["success"], true);
    json listed;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        listed = invoke_tool(app, "sidecar.list")["data"][0];
        if (!listed["stdout_lines"].empty() && !listed["stderr_lines"].empty()) break;
    }
    ASSERT_FALSE(listed["stdout_lines"].empty()) << listed.dump();
    // In output only the query, fragment and user info go: the path shows what was fetched.
    EXPECT_EQ(listed["stdout_lines"][0], "fetching https://rpc.example.com/KEY3?****");
    EXPECT_EQ(listed["stderr_lines"][0], "auth https://****@h.example/x");
    const auto stopped = invoke_tool(app, "sidecar.stop", {{"sidecar_id", "sc"}});
    EXPECT_EQ(stopped["data"]["stdout_lines"], listed["stdout_lines"]);
    for (const char* secret : {"KEY3", "SECRET4", "AbCdEf123"})
        EXPECT_EQ(settings.dump().find(secret), std::string::npos) << secret;
    for (const char* secret : {"SECRET1", "SECRET2"}) {
        EXPECT_EQ(listed.dump().find(secret), std::string::npos) << secret;
        EXPECT_EQ(stopped.dump().find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace dravik
