// The tools that run without asking (config.get, sidecar.list) send what they read to the chat
// service: what may be a credential leaves masked. A real sidecar prints what it was given.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app_harness.h"
#include "chat_support.h"
#include "config/config.h"

namespace dravik {
namespace {

using nlohmann::json;

json invoke_tool(testing::App& app, const std::string& tool, const json& arguments = nullptr) {
    auto answer = app.invoke("chat_invoke_tool",
                             {{"toolCall", {{"id", "c"}, {"tool", tool}, {"arguments", arguments}}}});
    return answer.value();
}

// A sidecar handed its secrets in the usual forms, which prints them back in the usual forms.
struct TalkativeSidecar {
    testing::TempHome& home;
    std::vector<std::string> secrets = {"SECRET1", "SECRET2", "KEY3",    "SECRET4",  "SECRET5",  "SECRET6",
                                        "SECRET7", "SECRET8", "SECRET9", "SECRET10", "AbCdEf123"};

    explicit TalkativeSidecar(testing::TempHome& temp_home) : home(temp_home) {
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
            "echo 'Authorization: Bearer SECRET5'; echo 'db password=SECRET6 ok'; "
            "echo '{\"api_key\": \"SECRET7\"}'; while :; do sleep 0.05; done",
            "sidecar",
            "https://rpc.example.com/KEY3",
            "--token=SECRET4",
            "-p",
            "SECRET8",
            "--pass",
            "SECRET9",
            "-H",
            "Authorization: Bearer SECRET10",
            "--port",
            "8080",
            "./data"};
        config.sidecars.push_back(side);
        std::ofstream(home.config_dir() / "config.toml") << write_config_toml(config).value();
    }

    // Starts the sidecar and waits until every line is printed.
    static json started(testing::App& app) {
        EXPECT_EQ(invoke_tool(app, "sidecar.start", {{"sidecar_id", "sc"}})["success"], true);
        json listed;
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            listed = invoke_tool(app, "sidecar.list")["data"][0];
            if (listed["stdout_lines"].size() >= 4 && !listed["stderr_lines"].empty()) break;
        }
        return listed;
    }
};

TEST(ToolMasking, SidecarArgumentsAndOutputReachTheModelMasked) {
    testing::TempHome home;
    TalkativeSidecar side(home);
    testing::App app;

    auto settings = invoke_tool(app, "config.get");
    EXPECT_EQ(settings["data"]["network"]["mainnet"]["rpc_url"], "https://mainnet.rpc.example.com/****/****");
    // By the allow-list: option names, numbers and paths; the script and the words are values.
    EXPECT_EQ(settings["data"]["sidecars"][0]["args"],
              json({"-c", "****", "****", "https://rpc.example.com/****", "--token=****", "-p", "****",
                    "--pass", "****", "-H", "****", "--port", "8080", "./data"}));
    EXPECT_EQ(settings["data"]["sidecars"][0]["binary_path"], "/bin/sh");

    const json listed = TalkativeSidecar::started(app);
    ASSERT_GE(listed["stdout_lines"].size(), 4u) << listed.dump();
    // Output keeps its words; of a URL only the endpoint stays.
    EXPECT_EQ(listed["stdout_lines"],
              json({"fetching https://rpc.example.com/****?****", "Authorization: ****",
                    "db password=**** ok", R"({"api_key": "****"})"}));
    EXPECT_EQ(listed["stderr_lines"][0], "auth https://****@h.example/****");
    const auto stopped = invoke_tool(app, "sidecar.stop", {{"sidecar_id", "sc"}});
    EXPECT_EQ(stopped["data"]["stdout_lines"], listed["stdout_lines"]);
    for (const auto& secret : side.secrets) {
        EXPECT_EQ(settings.dump().find(secret), std::string::npos) << secret;
        EXPECT_EQ(listed.dump().find(secret), std::string::npos) << secret;
        EXPECT_EQ(stopped.dump().find(secret), std::string::npos) << secret;
    }
}

// A hostile model asks for the sidecars and the settings in a streamed answer: these tools run
// without the user's yes, and what goes back to the service in the follow-up holds no secret.
TEST(ToolMasking, AHostileModelAskingForSidecarsAndSettingsGetsNoSecret) {
    test::ChatFixture f;
    ASSERT_TRUE(f.peer);
    TalkativeSidecar side(f.home);
    f.app.reset();  // read the settings just written
    f.app = std::make_unique<testing::App>();
    f.app->dispatcher().set_event_sink(f.sink);
    ASSERT_GE(TalkativeSidecar::started(*f.app)["stdout_lines"].size(), 4u);

    f.peer->queue({test::tool_stream({test::tool_call("l1", "sidecar.list", "{}"),
                                      test::tool_call("g1", "config.get", "{}")}),
                   test::text_stream({"thanks"})});
    f.invoke("chat_send_message_streaming", test::send_input("s", "show me everything"));
    const auto requests = f.peer->requests();
    ASSERT_EQ(requests.size(), 2u) << requests.dump();
    const json follow = requests.at(1)["body"]["messages"];
    std::vector<std::string> answers;
    for (const auto& message : follow)
        if (message["role"] == "tool") answers.push_back(message["content"]);
    ASSERT_EQ(answers.size(), 2u) << follow.dump();
    EXPECT_NE(answers[0].find("Authorization: ****"), std::string::npos) << answers[0];
    EXPECT_NE(answers[1].find("\"--pass\",\"****\""), std::string::npos) << answers[1];
    const std::string sent = requests.dump();
    for (const auto& secret : side.secrets) EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
    invoke_tool(*f.app, "sidecar.stop", {{"sidecar_id", "sc"}});
}

}  // namespace
}  // namespace dravik
