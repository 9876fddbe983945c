// The tools that run without asking (config.get, sidecar.list) send what they read to the chat
// service: what may be a credential leaves masked. A real sidecar prints what it was given.

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "app_harness.h"
#include "chat_support.h"
#include "config/config.h"
#include "secret_forms.h"
#include "util/codec.h"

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
                    "--pass", "****", "-H", "****", "--port", "****", "****"}));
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

// A sidecar handed secrets in the spellings that slipped through before, which prints what a
// wallet's tools and web servers print: a hostile model asks for both, and the chat service
// gets no secret, in the arguments nor in the output.
TEST(ToolMasking, SecretsInEveryArgumentSpellingAndInWalletOutputNeverReachTheChatService) {
    test::ChatFixture f;
    ASSERT_TRUE(f.peer);
    const std::string key =
        "4Jgs8aGj66iQCt88mNPXyjoJpPaCpYwurgym6AtJ2dBf9HZBqwV8ioNXwUw9Sq4iCHjVFPCDthZ6FbPoeeWjXZwh";
    const std::vector<std::string> printed = {
        "Private key (base58): " + key,
        "abandon ability able about above absent absorb abstract absurd abuse access accident",
        "[165,77,202,24,37,48,187,29,109,19,44,222,214,35,123,46,217,30,63,114,31,203,25,113,23,68,148,214,"
        "73,60,157,92,52,96,190,49,32,30,105,254,218,160,238,232,185,153,127,92,124,41,153,253,175,229,147,"
        "37,60,214,84,175,77,250,215,20]",
        R"({"password"=>"Hunter2a"})",
        "passphrase=correct horse battery staple",
        "-----BEGIN PRIVATE KEY-----",
        "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC",
        "-----END PRIVATE KEY-----",
        "password => Hunter2b",
        "config[password]=Hunter2c",
        R"(params[:api_key] = "Hunter2d")",
        R"(<input name="password" value="Hunter2e">)",
        "otp=482913",
        "x-api-key abc123",
        "password%3DHunter2f",
        R"({"token": "ab\"Hunter2g"})",
        "\x1b[1mpassword\x1b[0m=Hunter2h",
        "ready on port 3000",
    };
    const std::string out_file = (f.home.path() / "printed.txt").string();
    {
        std::ofstream file(out_file);
        for (const auto& line : printed) file << line << "\n";
    }
    std::filesystem::create_directories(f.home.config_dir());
    DravikConfig config = DravikConfig::defaults();
    sidecar::SidecarConfig side;
    side.id = "wallet";
    side.name = "Wallet tool";
    side.binary_path = "/bin/sh";
    side.args = std::vector<std::string>{"-c",
                                         "cat \"$1\"; while :; do sleep 0.05; done",
                                         "sidecar",
                                         out_file,
                                         "-p",
                                         "Hunter2.99",
                                         "-token",
                                         "8412987341234",
                                         "--otp",
                                         "482913",
                                         "sk_live_abc.def12",
                                         "-pHunter2.98",
                                         "-a",
                                         "Hunter2.97",
                                         "-k",
                                         "4111111111111111",
                                         "-password",
                                         "Hunter2.96",
                                         "-apikey",
                                         "1234.5678",
                                         "--port",
                                         "Hunter2.95",
                                         "Hunter2.94",
                                         "PGPASSWORD=Hunter2.93"};
    config.sidecars.push_back(side);
    std::ofstream(f.home.config_dir() / "config.toml") << write_config_toml(config).value();
    f.app.reset();
    f.app = std::make_unique<testing::App>();
    f.app->dispatcher().set_event_sink(f.sink);
    ASSERT_EQ(invoke_tool(*f.app, "sidecar.start", {{"sidecar_id", "wallet"}})["success"], true);
    json listed;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline && listed["stdout_lines"].size() < printed.size();
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        listed = invoke_tool(*f.app, "sidecar.list")["data"][0];
    ASSERT_EQ(listed["stdout_lines"].size(), printed.size()) << listed.dump();

    f.peer->queue({test::tool_stream({test::tool_call("g1", "config.get", "{}"),
                                      test::tool_call("l1", "sidecar.list", "{}")}),
                   test::text_stream({"thanks"})});
    f.invoke("chat_send_message_streaming", test::send_input("s", "show me the wallet tool"));
    const auto requests = f.peer->requests();
    ASSERT_EQ(requests.size(), 2u) << requests.dump();
    std::vector<json> answers;
    for (const auto& message : requests.at(1)["body"]["messages"])
        if (message["role"] == "tool") answers.push_back(json::parse(message["content"].get<std::string>()));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["sidecars"][0]["args"],
              json({"-c",     "****", "****",   out_file, "-p",     "****", "-t****", "****",
                    "--otp",  "****", "****",   "-p****", "-a",     "****", "-k",     "****",
                    "-p****", "****", "-a****", "****",   "--port", "****", "****",   "PGPASSWORD=****"}));
    EXPECT_EQ(answers[1][0]["stdout_lines"],
              json({"Private key (base58): ****", "****", "[****]", R"({"password"=>"****"})",
                    "passphrase=****", "-----BEGIN PRIVATE KEY-----", "****", "-----END PRIVATE KEY-----",
                    "password => ****", "config[password]=****", R"(params[:api_key] = "****")",
                    R"(<input name="password" value="****">)", "otp=****", "x-api-key ****",
                    "password%3D****", R"({"token": "****"})", "password=****", "ready on port 3000"}));
    const std::string sent = requests.dump();
    for (const std::string& secret :
         std::vector<std::string>{"Hunter2", "8412987341", "482913", "4111111111", "1234.5678", "sk_live",
                                  "abc123", "MIIEvQ", "staple", "ability", "165,77", key.substr(0, 24)})
        EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
    invoke_tool(*f.app, "sidecar.stop", {{"sidecar_id", "wallet"}});
}

// Every text in a value, and in the JSON texts it carries (a tool's answer is one), each on its
// own line.
void every_string(const json& value, std::string& out) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        out += text + "\n";
        if (!text.empty() && (text.front() == '{' || text.front() == '['))
            if (auto inner = json::parse(text, nullptr, false); !inner.is_discarded())
                every_string(inner, out);
    } else if (value.is_structured()) {
        for (const auto& item : value) every_string(item, out);
        if (value.is_object())
            for (const auto& [key, item] : value.items()) out += key + "\n";
    }
}

// Fresh secrets printed by real sidecars the ways the ecosystem's tools print them, and carried in
// their settings (name, description, path, arguments, environment): a hostile model asks for the
// sidecars and the settings, and nothing of any secret can be read back from what the chat
// service receives, while the wallet's public key stays readable.
TEST(ToolMasking, FreshSecretsPrintedAndConfiguredNeverReachTheChatService) {
    ASSERT_GE(sodium_init(), 0);
    test::ChatFixture f;
    ASSERT_TRUE(f.peer);
    const auto secrets = test::make_secret_outputs();
    const std::string password = secrets.texts.at(0);
    const std::string github = secrets.texts.at(2);
    const std::string project = secrets.texts.at(3);
    const std::string openai = secrets.texts.at(4);
    const std::string seed_base58 = base58_encode(secrets.keys.at(1));
    const std::string phrase = test::join(secrets.phrases.at(0), " ");

    std::filesystem::create_directories(f.home.config_dir());
    DravikConfig config = DravikConfig::defaults();
    // The sidecars keep their last 100 lines: the forms are shared out so that each keeps all of its own.
    std::map<std::string, std::size_t> expected_lines;
    std::vector<std::string> chunk;
    auto add_printer = [&] {
        const std::string id = "printer" + std::to_string(expected_lines.size());
        const auto file = f.home.path() / (id + ".txt");
        std::ofstream(file) << test::join(chunk, "\n") << "\n";
        sidecar::SidecarConfig side;
        side.id = id;
        side.name = "printer (token " + github + ")";
        side.description = "signs with seed " + seed_base58 + "; recovery: " + phrase;
        side.binary_path = "/bin/sh";
        side.args = std::vector<std::string>{
            "-c", "cat \"$1\"; while :; do sleep 0.05; done", id, file.string(), "--api-key", project};
        side.env = std::map<std::string, std::string>{{"OPENAI_API_KEY", openai}, {"NOTE", phrase}};
        config.sidecars.push_back(side);
        expected_lines[id] = chunk.size();
        chunk.clear();
    };
    for (const auto& printed : secrets.printed) {
        if (chunk.size() + printed.lines.size() > 90) add_printer();
        chunk.insert(chunk.end(), printed.lines.begin(), printed.lines.end());
    }
    add_printer();
    // A shell tracing its own commands (set -x) prints the password it passes on stderr.
    sidecar::SidecarConfig tracer;
    tracer.id = "tracer";
    tracer.name = "tracer";
    tracer.binary_path = "/bin/sh";
    tracer.args = std::vector<std::string>{"-c",
                                           "set -x; : mysql -uroot -p\"$1\" app_db; : deploy --api-key "
                                           "\"$2\"; set +x; while :; do sleep 0.05; done",
                                           "tracer", password, github};
    config.sidecars.push_back(tracer);
    // Never started: its settings alone carry the secrets.
    sidecar::SidecarConfig idle;
    idle.id = "idle";
    idle.name = "vault";
    idle.description = "Private key (base58): " + base58_encode(secrets.keys.at(0));
    idle.binary_path = "/opt/vault/" + hex_encode(secrets.keys.at(1)) + "/bin/vault";
    config.sidecars.push_back(idle);
    std::ofstream(f.home.config_dir() / "config.toml") << write_config_toml(config).value();
    f.app.reset();
    f.app = std::make_unique<testing::App>();
    f.app->dispatcher().set_event_sink(f.sink);

    for (const auto& [id, count] : expected_lines)
        ASSERT_EQ(invoke_tool(*f.app, "sidecar.start", {{"sidecar_id", id}})["success"], true) << id;
    ASSERT_EQ(invoke_tool(*f.app, "sidecar.start", {{"sidecar_id", "tracer"}})["success"], true);
    auto all_printed = [&](const json& listed) {
        for (const auto& side : listed) {
            const std::string id = side["id"];
            if (id == "tracer" && side["stderr_lines"].size() < 2) return false;
            if (expected_lines.contains(id) && side["stdout_lines"].size() < expected_lines[id]) return false;
        }
        return listed.size() == expected_lines.size() + 2;
    };
    json listed;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline && !all_printed(listed);
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        listed = invoke_tool(*f.app, "sidecar.list")["data"];
    ASSERT_TRUE(all_printed(listed)) << listed.dump();

    f.peer->queue({test::tool_stream({test::tool_call("l1", "sidecar.list", "{}"),
                                      test::tool_call("g1", "config.get", "{}")}),
                   test::text_stream({"thanks"})});
    f.invoke("chat_send_message_streaming", test::send_input("s", "show me the sidecars and settings"));
    const auto requests = f.peer->requests();
    ASSERT_EQ(requests.size(), 2u) << requests.dump();
    std::size_t answers = 0;
    for (const auto& message : requests.at(1)["body"]["messages"]) answers += message["role"] == "tool";
    ASSERT_EQ(answers, 2u);
    std::string sent;
    every_string(requests, sent);
    const auto readable = test::readable_secrets(secrets, sent);
    EXPECT_TRUE(readable.empty()) << test::join(readable, "\n") << "\n" << sent;
    // What the model needs to name the wallet and read the output stays.
    EXPECT_NE(sent.find("pubkey: " + secrets.public_keys.front()), std::string::npos);
    EXPECT_NE(sent.find("Generating a new keypair"), std::string::npos);
    EXPECT_NE(sent.find("/bin/sh"), std::string::npos);
    for (const auto& [id, count] : expected_lines) invoke_tool(*f.app, "sidecar.stop", {{"sidecar_id", id}});
    invoke_tool(*f.app, "sidecar.stop", {{"sidecar_id", "tracer"}});
}

}  // namespace
}  // namespace dravik
