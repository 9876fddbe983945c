/*
 * Sends commands through a running App and checks the exact reply text, the state left in memory
 * and what was written to disk; further tests cover the error JSON, the envelope and the agents
 * file. The command tests create a TempHome before the App, because the app reads its environment
 * and files from that home as it starts. Anything start-up should notice therefore has to be in
 * place before the App is built, while changes made later act only on the running app. Replies are
 * often compared as text and not as parsed JSON, since key order and the lack of a wrapper are
 * part of what is checked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "app_harness.h"
#include "config/config.h"
#include "config/defaults.h"
#include "error/dravik_error.h"
#include "ipc/envelope.h"
#include "peers/rpc_peer.h"
#include "registry/agents_file.h"
#include "util/files.h"

namespace dravik {
namespace {

using nlohmann::json;
using testing::App;
using testing::TempHome;

TEST(Dispatcher, NamesAreMatchedExactly) {
    TempHome home;
    App app;
    for (const char* name : {"Get_config", "get_config ", "GET_CONFIG", "abc", "", "get_confi",
                             "a_name_that_is_much_too_long_to_be_any_command"}) {
        // handled being false means no command had this name. A command that was found and then
        // failed has handled true and ok false, as in the argument tests below.
        EXPECT_FALSE(app.invoke(name).handled) << name;
    }
    EXPECT_EQ(ipc::not_found_text("x"), "Command x not found");
    // The control: the exact name is found, so the misses above come from the names and not from
    // an app that answers nothing.
    EXPECT_TRUE(app.invoke("get_config").handled);
}

TEST(Dispatcher, GetConfigReportsTheEnvironmentBare) {
    TempHome home;
    {
        App app;
        auto answer = app.invoke("get_config");
        ASSERT_TRUE(answer.ok);
        // Compared as text, which pins the key order and shows that the object comes without an
        // envelope.
        EXPECT_EQ(answer.text, std::string(R"({"rpcUrl":")") + std::string(defaults::kDevnetRpcUrl) +
                                   R"(","programId":")" + std::string(defaults::kBrqProgramId) +
                                   R"(","cluster":"devnet"})");
    }
    // Set before the second App is built, because this value is read at start-up.
    home.env().set("SOLANA_CLUSTER", "mainnet-beta");
    App app;
    auto value = app.invoke("get_config").value();
    EXPECT_EQ(value["cluster"], "mainnet-beta");
    // Only the reported name follows the variable. The endpoint stays the devnet default, so the
    // name alone does not choose one here.
    EXPECT_EQ(value["rpcUrl"], std::string(defaults::kDevnetRpcUrl));
}

TEST(Dispatcher, ArgumentErrors) {
    TempHome home;
    App app;
    struct Case {
        const char* command;
        json args;
        const char* text;
    };
    // The update_config rows work inwards: the argument is missing, a field is missing, the whole
    // value has the wrong type, the array is too short, one field has the wrong type. The last two
    // rows tell an absent key from a null one: null counts as present and fails on its type.
    const Case cases[] = {
        {"update_config", json{{"input", {{"rpcUrl", "a"}, {"programId", "b"}, {"cluster", "c"}}}},
         "invalid args `req` for command `update_config`: command update_config missing required key req"},
        {"update_config", json{{"req", {{"rpcUrl", "a"}, {"cluster", "c"}}}},
         "invalid args `req` for command `update_config`: missing field `programId`"},
        {"update_config", json{{"req", "text"}},
         "invalid args `req` for command `update_config`: invalid type: string \"text\", expected struct "
         "UpdateConfigRequest"},
        {"update_config", json{{"req", json::array({"a", "b"})}},
         "invalid args `req` for command `update_config`: invalid length 2, expected struct "
         "UpdateConfigRequest "
         "with 3 elements"},
        {"update_config", json{{"req", {{"rpcUrl", 1}, {"programId", "b"}, {"cluster", "c"}}}},
         "invalid args `req` for command `update_config`: invalid type: integer `1`, expected a string"},
        {"switch_cluster", json::object(),
         "invalid args `cluster` for command `switch_cluster`: command switch_cluster missing required key "
         "cluster"},
        {"switch_cluster", json{{"cluster", nullptr}},
         "invalid args `cluster` for command `switch_cluster`: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = app.invoke(c.command, c.args);
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.ok);
        // The failure is itself a JSON string, so the parsed value is compared with a JSON string
        // and the quotes inside the messages need no second escaping.
        EXPECT_EQ(answer.value(), json(c.text)) << c.args.dump();
    }
    // The array form of a record reads.
    auto array_form = app.invoke("update_config", json{{"req", json::array({"http://x", "P", "devnet"})}});
    // Three elements, one for each field, are accepted where the array of two above was refused
    // for its length.
    EXPECT_TRUE(array_form.ok) << array_form.text;
}

TEST(Dispatcher, UpdateConfigWritesTheChosenProfile) {
    TempHome home;
    App app;
    auto answer = app.invoke(
        "update_config", json{{"req", {{"rpcUrl", "http://r"}, {"programId", "P"}, {"cluster", "testnet"}}}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"rpcUrl":"http://r","programId":"P","cluster":"testnet"})");
    // Loaded afresh from disk instead of asking the app, so this proves that the file was written.
    auto saved = DravikConfig::load().value();
    EXPECT_EQ(saved.general.default_cluster, "testnet");
    // The cluster asked for was testnet, yet the url and program id land in the devnet section;
    // only the default cluster records the name.
    EXPECT_EQ(saved.network.devnet.rpc_url, "http://r");
    EXPECT_EQ(saved.network.devnet.program_id, "P");
    // The request carries no websocket address, so the stored one must survive the update.
    EXPECT_EQ(saved.network.devnet.ws_url, std::string(defaults::kDevnetWsUrl));
    // The running app's get_config still gives the start-up value: saving a new config does not
    // alter that answer.
    EXPECT_EQ(app.invoke("get_config").value()["rpcUrl"], std::string(defaults::kDevnetRpcUrl));
}

TEST(Dispatcher, SwitchClusterChoosesByExactName) {
    TempHome home;
    App app;
    // The capital letter makes this an unknown name. It gets the devnet endpoint but is still
    // stored and reported as it was given.
    auto capital = app.invoke("switch_cluster", json{{"cluster", "Mainnet"}}).value();
    EXPECT_EQ(capital["rpcUrl"], std::string(defaults::kDevnetRpcUrl));
    EXPECT_EQ(capital["cluster"], "Mainnet");
    EXPECT_EQ(DravikConfig::load().value().general.default_cluster, "Mainnet");
    auto beta = app.invoke("switch_cluster", json{{"cluster", "mainnet-beta"}}).value();
    EXPECT_EQ(beta["rpcUrl"], std::string(defaults::kMainnetRpcUrl));
    // The program id comes from kConfigProgramId here, not from the kBrqProgramId that get_config
    // reports.
    EXPECT_EQ(beta["programId"], std::string(defaults::kConfigProgramId));
    EXPECT_EQ(beta["cluster"], "mainnet-beta");
}

TEST(Dispatcher, FailedSaveIsAConfigErrorAndTheChangeStaysInMemory) {
    TempHome home;
    App app;
    auto path = home.config_dir() / "config.toml";
    // Done after the app is up, so that start-up is undisturbed and only the later save runs into
    // the directory.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);  // the rename onto it fails
    auto answer = app.invoke("switch_cluster", json{{"cluster", "localnet"}});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(
        answer.text,
        DravikError::config("Save failed: Failed to write config to " + quote_path(path)).to_json_text());
    // The new cluster is visible although the save failed: the change in memory is not rolled
    // back, so memory and disk differ from here on.
    EXPECT_EQ(app.state().config_manager->read()->config().general.default_cluster, "localnet");
    auto update = app.invoke("update_config",
                             json{{"req", {{"rpcUrl", "u"}, {"programId", "p"}, {"cluster", "devnet"}}}});
    // The directory is still in the way, so the other command that writes the config must report
    // the same kind of error.
    EXPECT_EQ(update.value()["code"], "E_CONFIG");
}

TEST(Dispatcher, UserAddWalletAlwaysFails) {
    TempHome home;
    App app;
    // Asked twice, to show that the first failure leaves nothing behind that would change the
    // second.
    for (int i = 0; i < 2; ++i) {
        auto answer = app.invoke("user_add_wallet");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(
            answer.text,
            R"({"code":"E_INTERNAL","message":"HD wallet derivation non ancora implementata","recoverable":false,"userMessage":"errors.internal"})");
    }
}

// get_config reads only what start-up fixed: it answers on the calling thread before dispatch()
// returns. The writers of config.toml and the other reads still go to a task.
TEST(Dispatcher, OnlyTheStartUpReadAnswersInsideTheCall) {
    TempHome home;
    App app;
    struct Case {
        const char* command;
        json args;
        // Whether the reply must come on the calling thread, before dispatch() returns.
        bool inside;
    };
    const Case cases[] = {
        {"get_config", json::object(), true},
        {"switch_cluster", json{{"cluster", "devnet"}}, false},
        {"update_config",
         json{{"req", {{"rpcUrl", "http://127.0.0.1:1"}, {"programId", "p"}, {"cluster", "c"}}}}, false},
        {"signer_status", json::object(), false},
    };
    for (const auto& c : cases) {
        // Shared with the callback because a task may answer late: if a check below ends the test
        // early, the promise must still exist when the reply arrives.
        auto answered = std::make_shared<std::promise<std::thread::id>>();
        auto on = answered->get_future();
        ipc::Call call{c.command, c.args,
                       [answered](ipc::Reply) { answered->set_value(std::this_thread::get_id()); }};
        ASSERT_TRUE(app.dispatcher().dispatch(std::move(call))) << c.command;
        if (c.inside) {
            // A wait of zero seconds only looks: the reply has to be there already. The thread id
            // then shows that it was made on this very thread.
            ASSERT_EQ(on.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.command;
            EXPECT_EQ(on.get(), std::this_thread::get_id()) << c.command;
        } else {
            // The long limit only guards against a hang. What matters is the next check, that the
            // reply came from another thread.
            ASSERT_EQ(on.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.command;
            EXPECT_NE(on.get(), std::this_thread::get_id()) << c.command;
        }
    }
}

// The peer holds each balance read until both have arrived: a dispatcher that ran one call after
// the other would leave the first waiting there until the peer gives up on it.
TEST(Dispatcher, TaskCommandsRunConcurrently) {
    TempHome home;
    App app;
    std::string error;
    auto peer = test::RpcPeer::start(&error);
    ASSERT_TRUE(peer) << error;
    // Must come before the balance calls, so that they go to the local peer and not to the default
    // devnet address.
    app.state().config_manager->write()->config().network.devnet.rpc_url = peer->url();
    // Two different keys with balances of 1 and 2, so that a reply handed to the wrong caller
    // would show.
    const std::string keys[] = {"11111111111111111111111111111111",
                                "SysvarRent111111111111111111111111111111111"};
    peer->control({{"op", "set_balance"}, {"pubkey", keys[0]}, {"lamports", 1}});
    peer->control({{"op", "set_balance"}, {"pubkey", keys[1]}, {"lamports", 2}});
    peer->control({{"op", "barrier"}, {"method", "getBalance"}, {"count", 2}, {"seconds", 20}});
    std::vector<std::future<testing::Answer>> answers;
    for (const auto& key : keys)
        answers.push_back(std::async(std::launch::async, [&app, key] {
            // Each call has a thread of its own, since invoke() returns only with the answer; made
            // one after the other here, the calls could never meet at the barrier. The key is
            // captured by copy and the app is shared.
            return app.invoke("wallet_balance", json{{"request", {{"pubkey", key}}}});
        }));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        auto answer = answers[i].get();
        ASSERT_TRUE(answer.ok) << answer.text;
        // Answers are collected in key order, whichever finished first, so answer 0 must hold 1
        // lamport and answer 1 must hold 2. The number sits under "data" because this command
        // replies in an envelope.
        EXPECT_EQ(json::parse(answer.text)["data"]["lamports"], i + 1) << answer.text;
    }
}

TEST(Errors, JsonObjectKeysAreSorted) {
    struct Case {
        DravikError error;
        const char* text;
    };
    // The caller supplies the message, while code, recoverable and userMessage follow from the
    // kind. A context, when given, sorts in between code and message; without one the key is left
    // out instead of being null.
    const Case cases[] = {
        {DravikError::brq("x"),
         R"({"code":"E_BRQ","message":"x","recoverable":false,"userMessage":"errors.brq.generic"})"},
        {DravikError::rpc(""),
         R"({"code":"E_RPC","message":"","recoverable":true,"userMessage":"errors.rpc.generic"})"},
        {DravikError::validation("Airdrop disponibile solo su devnet"),
         R"({"code":"E_VALIDATION","message":"Airdrop disponibile solo su devnet","recoverable":true,"userMessage":"errors.validation"})"},
        {DravikError::signer("s"),
         R"({"code":"E_SIGNER","message":"s","recoverable":false,"userMessage":"errors.signer.noKeypair"})"},
        {DravikError::not_found("n"),
         R"({"code":"E_NOT_FOUND","message":"n","recoverable":true,"userMessage":"errors.notFound"})"},
        {DravikError::config("c"),
         R"({"code":"E_CONFIG","message":"c","recoverable":true,"userMessage":"errors.config"})"},
        {DravikError::internal("i").with_context(json{{"k", 1}}),
         R"({"code":"E_INTERNAL","context":{"k":1},"message":"i","recoverable":false,"userMessage":"errors.internal"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.to_json_text(), c.text);
}

TEST(Envelope, RequestIdsAndElapsedTime) {
    std::set<std::string> ids;
    // The form of a random UUID: the third group starts with the version, 4, and the fourth with
    // 8, 9, a or b for the variant.
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (int i = 0; i < 200; ++i) {
        auto env = Envelope::start().finish_null();
        EXPECT_TRUE(std::regex_match(env.req_id, uuid)) << env.req_id;
        ids.insert(env.req_id);
        EXPECT_EQ(env.elapsed_ms, 0u);
    }
    // A set drops duplicates, so any repeated id would leave fewer than 200.
    EXPECT_EQ(ids.size(), 200u);
    auto text = dravik::json::to_text(Envelope::start().finish(std::string("Pk")));
    // Pins the order reqId, data, elapsedMs, and shows that string data is written with its
    // quotes.
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"(^\{"reqId":"[0-9a-f-]{36}","data":"Pk","elapsedMs":0\}$)")))
        << text;
}

TEST(AgentsFile, LoadingSavingAndTheCorruptFileKeptAside) {
    TempHome home;
    auto dir = home.config_dir();
    std::filesystem::create_directories(dir);
    // Left without its closing brace on purpose: the write below adds an extra field, then closes
    // the record and the map around it.
    const std::string record =
        R"({"pubkey":"P","owner":"O","name":"n","description":"d","protocols":["a"],"state":"Created","createdAt":"c","updatedAt":"u")";
    {
        // The stream is a temporary that closes at the end of the statement, so the whole file is
        // on disk before the App reads it.
        std::ofstream(dir / "agents.json") << "{\"P\": " << record << ",\"extra\":1}}";
        App app;
        EXPECT_EQ(app.state().agents_map->read()->size(), 1u);
        ASSERT_TRUE(app.state().save_agents_to_file().is_ok());
        auto saved = read_file(dir / "agents.json").value();
        // An unknown field does not stop a record from loading, but it is not kept, so a load and
        // save drops it.
        EXPECT_EQ(saved.find("extra"), std::string::npos);
        // A match at position 1 means the record directly follows the opening brace, indented by
        // two spaces and with pubkey as its first field.
        EXPECT_EQ(saved.find("\n  \"P\": {\n    \"pubkey\": \"P\",\n"), 1u) << saved;
    }
    {
        // One record without "protocols": nothing loads, and the file is kept aside.
        std::ofstream(dir / "agents.json")
            << R"({"P":{"pubkey":"P","owner":"O","name":"n","description":"d","state":"Created","createdAt":"c","updatedAt":"u"}})";
        App app;
        EXPECT_TRUE(app.state().agents_map->read()->empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "agents.json"));
        int aside = 0;
        // Searching backwards from position 0 is a test for the prefix. Each match adds 1, so
        // exactly one file may have been set aside.
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            aside += entry.path().filename().string().rfind("agents.json.corrupt-", 0) == 0;
        EXPECT_EQ(aside, 1);
        ASSERT_TRUE(app.state().save_agents_to_file().is_ok());
        // With the bad file out of the way, a save writes the empty map to a new agents.json.
        EXPECT_EQ(read_file(dir / "agents.json").value(), "{}");
    }
}

TEST(AgentsFile, EmptyHomeCountsAsUnset) {
    TempHome home;
    // Set to an empty string, which is not the same as unset. Both must give a path below the
    // current directory and not one that starts at the root.
    home.env().set("HOME", "");
    EXPECT_EQ(BrqConfig::from_env().agents_file, "./.config/quorvel-dravik/agents.json");
    home.env().unset("HOME");
    EXPECT_EQ(BrqConfig::from_env().agents_file, "./.config/quorvel-dravik/agents.json");
}

}  // namespace
}  // namespace dravik
