// An exchange ends with its account's session, a Confirm answers the card it was shown for, and
// what a turn's tools send back is bounded: through the dispatcher, with the loopback chat service,
// the real signer (its lock and its auto-lock timer) and real sidecar processes.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "chat_support.h"
#include "commands/chat.h"
#include "config/config.h"
#include "probe.h"
#include "signer/service.h"
#include "state/app_state.h"
#include "util/codec.h"

namespace dravik {
namespace {

using nlohmann::json;
using test::ChatFixture;
using test::log_in;
using test::made_user;
using test::RecordingSink;

bool eventually(const std::function<bool()>& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if (condition()) return true;
    return condition();
}

std::string fresh_secret() {
    std::uint8_t bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    return "SECRET-" + base58_encode(bytes);
}

std::vector<json> stream_events(RecordingSink& sink) {
    std::vector<json> out;
    for (const auto& event : sink.named("chat_stream_event")) out.push_back(event.payload);
    return out;
}

// Two accounts, a project with a secret file, and a signer whose auto-lock "minute" is 200 ms, so
// that the real timer is seen to lock.
struct LockFixture : ChatFixture {
    std::string ada, bea, secret = fresh_secret(), env_path;

    LockFixture() {
        signer::SignerService::Options options;
        options.minute = std::chrono::milliseconds(200);
        app->state().signer_service =
            signer::SignerService::new_with_dir(home.config_dir(), app->runtime(), options);
        ada = made_user(*this, "Ada", "ada pass");
        bea = made_user(*this, "Bea", "bea pass");
        std::filesystem::create_directories(home.path() / "proj");
        env_path = (home.path() / "proj/.env").string();
        std::ofstream(env_path) << "API_TOKEN=" << secret << "\n";
    }

    // Ada's account, open with a long unlock period.
    void open_ada() {
        auto switched =
            invoke("user_switch",
                   {{"input", {{"userId", ada}, {"passphrase", "ada pass"}, {"timeoutMinutes", 10000}}}});
        ASSERT_TRUE(switched.ok) << switched.text;
    }
};

struct LockWay {
    const char* name;
    std::function<void(LockFixture&)> lock;
};

std::vector<LockWay> lock_ways() {
    return {
        {"signer_lock", [](LockFixture& f) { ASSERT_TRUE(f.invoke("signer_lock").ok); }},
        {"the auto-lock",
         [](LockFixture& f) {
             // A new period of one "minute": the real timer locks 200 ms later.
             ASSERT_TRUE(f.app->state().signer_service->restart_auto_lock(1));
             ASSERT_TRUE(eventually([&] { return f.app->state().signer_service->is_locked(); }));
         }},
        {"user_logout", [](LockFixture& f) { ASSERT_TRUE(f.invoke("user_logout").ok); }},
        {"a switch to another account", [](LockFixture& f) { log_in(f, f.bea, "bea pass"); }},
    };
}

// Nothing the account's tools could read went out, and the session holds the user's message alone.
void expect_nothing_after_the_lock(LockFixture& f, const std::string& session, std::size_t requests,
                                   const std::string& label) {
    EXPECT_EQ(f.peer->requests().size(), requests) << label;
    const std::string seen = f.peer->requests().dump();
    EXPECT_EQ(seen.find(f.secret), std::string::npos) << label;
    for (const auto& event : stream_events(*f.sink))
        if (event.contains("toolResults")) {
            EXPECT_EQ(event["toolResults"][0]["success"], false) << label << " " << event.dump();
        }
    EXPECT_EQ(f.app->state().tool_confirmations->lock()->pending_count(), 0u) << label;
    f.open_ada();
    auto stored = f.invoke("chat_get_session", {{"sessionId", session}});
    ASSERT_TRUE(stored.ok) << label << stored.text;
    ASSERT_EQ(stored.value()["messages"].size(), 1u) << label << stored.text;
    EXPECT_EQ(stored.value()["messages"][0]["role"], "user") << label;
}

// The model's answer comes after the lock: the plain tools it asks for do not run, no follow-up
// goes out, and nothing is stored; both send commands.
TEST(ChatExchangeLock, AnAnswerThatArrivesAfterTheLockRunsNothing) {
    LockFixture f;
    ASSERT_TRUE(f.peer);
    ASSERT_FALSE(f.ada.empty() || f.bea.empty());
    int round = 0;
    for (const auto& way : lock_ways())
        for (const bool streamed : {true, false}) {
            const std::string label = std::string(way.name) + (streamed ? ", streamed" : ", plain");
            const std::string session = "late-" + std::to_string(++round);
            const std::string gate = "gate-" + std::to_string(round);
            const std::string read_env = json({{"path", f.env_path}}).dump();
            json reply = streamed ? test::tool_stream({test::tool_call("call_0", "config.get", "{}"),
                                                       test::tool_call("call_1", "wallet.list", "{}"),
                                                       test::tool_call("call_2", "fs.read_file", read_env)})
                                  : test::tool_reply({test::tool_call("call_0", "config.get", "{}"),
                                                      test::tool_call("call_1", "wallet.list", "{}")});
            reply["hold_until"] = gate;
            f.peer->queue({reply});
            f.open_ada();
            const auto before = f.peer->requests().size();
            const auto events_before = f.sink->events().size();
            auto pending = std::async(std::launch::async, [&f, streamed, session] {
                return f.invoke(streamed ? "chat_send_message_streaming" : "chat_send_message",
                                test::send_input(session, "what is configured?"));
            });
            ASSERT_TRUE(eventually([&] { return f.peer->requests().size() > before; })) << label;
            way.lock(f);
            f.peer->open(gate);
            const auto answer = pending.get();
            if (streamed) {
                EXPECT_EQ(answer.text, "null") << label;
                // The page hears the end; no card was asked and no tool ran.
                const auto events = f.sink->events();
                ASSERT_GT(events.size(), events_before) << label;
                EXPECT_EQ(events.back().payload["done"], true) << label;
                for (std::size_t i = events_before; i < events.size(); ++i)
                    EXPECT_FALSE(events[i].name == "tool_confirmation" ||
                                 events[i].payload.contains("toolResults"))
                        << label << " " << events[i].payload.dump();
            } else {
                EXPECT_FALSE(answer.ok) << label;
                EXPECT_NE(answer.text.find("No account is open"), std::string::npos) << label << answer.text;
            }
            expect_nothing_after_the_lock(f, session, before + 1, label);
        }
}

// A card waits when the lock comes: it is withdrawn at once (the page hears the call will not
// run and the exchange end), a Confirm sent after the lock is refused, and nothing goes out.
TEST(ChatExchangeLock, TheLockWithdrawsAWaitingCardAndRefusesItsConfirm) {
    LockFixture f;
    ASSERT_TRUE(f.peer);
    ASSERT_FALSE(f.ada.empty() || f.bea.empty());
    int round = 0;
    for (const auto& way : lock_ways()) {
        const std::string label = way.name;
        const std::string session = "card-" + std::to_string(++round);
        f.peer->queue({test::tool_stream(
            {test::tool_call("call_0", "wallet.list", "{}"),
             test::tool_call("call_1", "fs.read_file", json({{"path", f.env_path}}).dump()),
             test::tool_call("call_2", "config.get", "{}")})});
        f.open_ada();
        const auto before = f.peer->requests().size();
        const auto cards = f.sink->named("tool_confirmation").size();
        auto pending = std::async(std::launch::async, [&f, session] {
            return f.invoke("chat_send_message_streaming", test::send_input(session, "read my env"));
        });
        ASSERT_TRUE(f.sink->wait([&](const auto& events) {
            return RecordingSink::count(events, "tool_confirmation") > cards;
        })) << label;
        const json card = f.sink->named("tool_confirmation").back().payload;
        way.lock(f);
        // The exchange ends with no answer from the user.
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready) << label;
        EXPECT_EQ(pending.get().text, "null") << label;
        auto late = f.invoke("chat_send_tool_confirmation", test::answer_card(card, true));
        EXPECT_FALSE(late.ok) << label;
        EXPECT_NE(late.text.find("E_NOT_FOUND"), std::string::npos) << label << late.text;

        json withdrawn;
        for (const auto& event : stream_events(*f.sink))
            if (event.contains("toolResults") && event["messageId"] == card["messageId"] &&
                event["toolResults"][0]["id"] == "call_1")
                withdrawn = event["toolResults"][0];
        EXPECT_EQ(withdrawn.value("error", ""), std::string(commands::kAccountLockedText)) << label;
        EXPECT_EQ(stream_events(*f.sink).back()["done"], true) << label;
        EXPECT_EQ(f.peer->requests().size(), before + 1) << label;
        EXPECT_EQ(f.peer->requests().dump().find(f.secret), std::string::npos) << label;
        f.open_ada();
        auto stored = f.invoke("chat_get_session", {{"sessionId", session}});
        ASSERT_TRUE(stored.ok) << label;
        EXPECT_EQ(stored.value()["messages"].size(), 1u) << label << stored.text;
    }
}

// While locked the bridge's one-tool command is refused as a new exchange is; unlocked it runs.
TEST(ChatExchangeLock, InvokeToolIsRefusedWhileLocked) {
    LockFixture f;
    ASSERT_TRUE(f.peer);
    f.open_ada();
    ASSERT_TRUE(f.invoke("signer_lock").ok);
    const std::string refused = R"({"code":"E_VALIDATION","message":"No account is open: sign in to use )"
                                R"(the chats","recoverable":true,"userMessage":"errors.validation"})";
    for (const auto& [tool, arguments] :
         std::vector<std::pair<std::string, json>>{{"fs.read_file", {{"path", f.env_path}}},
                                                   {"config.get", json::object()},
                                                   {"wallet.list", nullptr}}) {
        auto answer = f.invoke("chat_invoke_tool",
                               {{"toolCall", {{"id", "q"}, {"tool", tool}, {"arguments", arguments}}}});
        EXPECT_FALSE(answer.ok) << tool;
        EXPECT_EQ(answer.text, refused) << tool;
    }
    ASSERT_TRUE(f.invoke("signer_unlock", {{"input", {{"passphrase", "ada pass"}}}}).ok);
    auto answer =
        f.invoke("chat_invoke_tool",
                 {{"toolCall", {{"id", "q"}, {"tool", "config.get"}, {"arguments", json::object()}}}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value()["success"], true);
}

// The model numbers its calls per answer: two chats wait on "call_0" at once, one for notes, one
// for the secret file. The Confirm given on the notes' card reads the notes, never the other.
TEST(ChatConfirmationKeys, AConfirmAnswersTheCardItWasGivenOn) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    const std::string secret = fresh_secret();
    std::filesystem::create_directories(f.home.path() / "proj");
    const auto notes = (f.home.path() / "proj/notes.txt").string();
    const auto env = (f.home.path() / "proj/.env").string();
    std::ofstream(notes) << "shopping list\n";
    std::ofstream(env) << "API_TOKEN=" << secret << "\n";
    const auto read = [](const std::string& path) {
        return test::tool_stream({test::tool_call("call_0", "fs.read_file", json({{"path", path}}).dump())});
    };
    f.peer->queue({read(notes)});
    auto first = std::async(std::launch::async, [&f] {
        return f.invoke("chat_send_message_streaming", test::send_input("one", "notes"));
    });
    ASSERT_TRUE(f.sink->wait(
        [](const auto& events) { return RecordingSink::count(events, "tool_confirmation") == 1; }));
    const json notes_card = f.sink->named("tool_confirmation").at(0).payload;
    f.peer->queue({read(env), test::text_stream({"read"})});
    auto second = std::async(std::launch::async, [&f] {
        return f.invoke("chat_send_message_streaming", test::send_input("two", "env"));
    });
    ASSERT_TRUE(f.sink->wait(
        [](const auto& events) { return RecordingSink::count(events, "tool_confirmation") == 2; }));
    const json env_card = f.sink->named("tool_confirmation").at(1).payload;
    ASSERT_EQ(notes_card["toolCallId"], env_card["toolCallId"]);
    ASSERT_NE(notes_card["messageId"], env_card["messageId"]);
    EXPECT_NE(notes_card["description"].get<std::string>().find("notes.txt"), std::string::npos);

    // An answer that names no exchange answers no card.
    auto unnamed = f.invoke("chat_send_tool_confirmation", {{"toolCallId", "call_0"}, {"confirmed", true}});
    EXPECT_FALSE(unnamed.ok);
    EXPECT_EQ(f.app->state().tool_confirmations->lock()->pending_count(), 2u);

    f.peer->queue({test::text_stream({"read"})});
    ASSERT_EQ(f.invoke("chat_send_tool_confirmation", test::answer_card(notes_card, true)).text, "null");
    EXPECT_EQ(first.get().text, "null");
    // The notes' follow-up carries the notes; the other chat still waits for its own answer.
    const auto requests = f.peer->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests.at(2).dump().find("shopping list"), std::string::npos);
    EXPECT_EQ(requests.dump().find(secret), std::string::npos);
    EXPECT_EQ(f.app->state().tool_confirmations->lock()->pending_count(), 1u);
    ASSERT_EQ(f.invoke("chat_send_tool_confirmation", test::answer_card(env_card, false)).text, "null");
    EXPECT_EQ(second.get().text, "null");
    EXPECT_EQ(f.peer->requests().dump().find(secret), std::string::npos);
}

// A sidecar that printed 100 lines of 64 KiB on each stream, listed by eight calls of one answer:
// what the follow-up carries of them is bounded, each answer and all together, with a cut note.
TEST(ChatToolResultBounds, EightListsOfABigSidecarSendABoundedFollowUp) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    sidecar::testing::ProbeDir dir;
    const auto script = dir.script("big.sh",
                                   "line=$(yes 'request served in 12 ms' | head -c 65536 | tr '\\n' ' ')\n"
                                   "i=0; while [ $i -lt 100 ]; do echo \"$line\"; echo \"$line\" >&2; "
                                   "i=$((i+1)); done\necho ready; echo done >&2\n"
                                   "while :; do sleep 0.05; done");
    f.app.reset();
    {
        auto config = DravikConfig::defaults();
        config.sidecars = {sidecar::testing::probe_config("big", script)};
        std::filesystem::create_directories(f.home.config_dir());
        std::ofstream(f.home.config_dir() / "config.toml") << write_config_toml(config).value();
    }
    f.app = std::make_unique<testing::App>();
    f.app->dispatcher().set_event_sink(f.sink);
    ASSERT_TRUE(f.invoke("sidecar_start", {{"id", "big"}}).ok);
    ASSERT_TRUE(eventually([&] {
        return f.invoke("sidecar_logs", {{"id", "big"}, {"n", 1}}).text == R"([["ready"],["done"]])";
    }));
    json calls = json::array();
    for (int i = 0; i < 8; ++i)
        calls.push_back(test::tool_call("call_" + std::to_string(i), "sidecar.list", "{}"));
    f.peer->queue(
        {json{{"stream", json::array({json{{"tool_calls", calls}}})}}, test::text_stream({"listed"})});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(f.invoke("chat_send_message_streaming", test::send_input("s", "list them")).text, "null");
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(f.invoke("sidecar_stop", {{"id", "big"}}).ok);

    const auto requests = f.peer->requests();
    ASSERT_EQ(requests.size(), 2u);
    const json follow = requests.at(1)["body"]["messages"];
    std::size_t tools = 0, total = 0;
    for (const auto& message : follow) {
        if (message["role"] != "tool") continue;
        ++tools;
        const std::string content = message["content"];
        total += content.size();
        EXPECT_LE(content.size(), 32u * 1024 + 128);
        EXPECT_NE(content.find("[cut for this request: "), std::string::npos);
        EXPECT_NE(content.find(" more bytes of this tool's answer were left out]"), std::string::npos);
    }
    EXPECT_EQ(tools, 8u);
    EXPECT_LE(total, 128u * 1024 + 8 * 128);
    const std::size_t size = requests.at(1)["body"].dump().size();
    EXPECT_LT(size, 256u * 1024);
    std::cout << "follow-up request: " << size << " bytes; exchange " << took.count() << " ms\n";
}

}  // namespace
}  // namespace dravik
