// What a hostile chat service or a hostile endpoint setting cannot make the exchange do: name the
// endpoint's secrets in an error, ask hundreds of cards, have a confirmation answer a card that
// was never shown, or make every request carry every earlier answer again.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "ai/tools.h"
#include "chat_support.h"
#include "commands/chat.h"
#include "state/app_state.h"

namespace dravik {
namespace {

using nlohmann::json;
using test::ChatFixture;
using test::RecordingSink;

const char* const kSecrets[] = {"bob", "SECRET", "PRIVATE", "KEY"};

void expect_no_secret(const std::string& text) {
    for (const char* secret : kSecrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

std::vector<json> stream_events(RecordingSink& sink) {
    std::vector<json> out;
    for (auto& event : sink.named("chat_stream_event")) out.push_back(event.payload);
    return out;
}

TEST(ChatErrors, TheEndpointIsNamedMaskedInTheAnswerTheSessionAndTheHistory) {
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "plain");
        ChatFixture f;
        ASSERT_TRUE(f.peer);
        // An error stored before errors were masked.
        {
            const auto owner = commands::open_chat_owner(f.app->state());
            ASSERT_TRUE(owner);
            auto store = commands::lock_sessions(f.app->state(), *owner);
            store->create_session_with_id("s");
            store->add_message("s", {"old", "assistant",
                                     "LLM error: error sending request for url "
                                     "(http://bob:SECRET@10.0.0.9:8/PRIVATE/chat/completions?k=KEY)",
                                     std::nullopt, std::nullopt, "t"});
        }
        f.home.env().set("LLM_BASE_URL", "http://bob:SECRET@127.0.0.1:1/PRIVATE?k=KEY");
        const std::string command = streamed ? "chat_send_message_streaming" : "chat_send_message";
        auto answer = f.invoke(command, test::send_input("s", "hello"));
        ASSERT_TRUE(answer.ok) << answer.text;
        const std::string shown = streamed ? stream_events(*f.sink).at(0)["chunk"].get<std::string>()
                                           : json::parse(answer.text)["content"].get<std::string>();
        EXPECT_EQ(shown, "LLM error: error sending request for url (http://****@127.0.0.1:1/****?****)");
        expect_no_secret(shown);
        // Stored as shown (the error stored earlier stays as it was written).
        for (const auto& message :
             json::parse(f.invoke("chat_get_session", {{"sessionId", "s"}}).text)["messages"])
            if (message["id"] != "old") expect_no_secret(message.dump());
        // The next endpoint is sent the history: both errors masked.
        f.home.env().set("LLM_BASE_URL", f.peer->base_url());
        ASSERT_TRUE(f.invoke(command, test::send_input("s", "again")).ok);
        const auto requests = f.peer->requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string sent = requests[0]["body"]["messages"].dump();
        expect_no_secret(sent);
        EXPECT_NE(sent.find("(http://****@10.0.0.9:8/****/****/****?****)"), std::string::npos) << sent;
    }
}

// Answers every card as it comes with `confirmed`, until `results` tool results have been sent.
std::thread answer_cards(ChatFixture& f, bool confirmed, std::size_t results) {
    return std::thread([&f, confirmed, results] {
        std::size_t answered = 0;
        for (;;) {
            const bool more = f.sink->wait([&](const auto& events) {
                std::size_t seen_results = 0;
                for (const auto& event : events)
                    seen_results +=
                        event.name == "chat_stream_event" && event.payload.contains("toolResults");
                return RecordingSink::count(events, "tool_confirmation") > answered ||
                       seen_results >= results;
            });
            const auto cards = f.sink->named("tool_confirmation");
            if (!more || cards.size() <= answered) return;
            f.invoke("chat_send_tool_confirmation", test::answer_card(cards[answered++].payload, confirmed));
        }
    });
}

std::vector<json> tool_results(RecordingSink& sink) {
    std::vector<json> out;
    for (const auto& event : stream_events(sink))
        if (event.contains("toolResults")) out.push_back(event["toolResults"][0]);
    return out;
}

TEST(ChatToolBounds, AnAnswerWithHundredsOfCallsAsksAHandfulOfCards) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    constexpr std::size_t kCalls = 400;
    json calls = json::array();
    for (std::size_t i = 0; i < kCalls; ++i)
        calls.push_back(test::tool_call("c" + std::to_string(i), "sidecar.stop", R"({"sidecar_id":"x"})"));
    json delta = {{"tool_calls", calls}};
    json reply = {{"stream", json::array({delta})}};
    f.peer->queue({reply, test::text_stream({"done"})});
    auto answering = answer_cards(f, false, kCalls);
    ASSERT_TRUE(f.invoke("chat_send_message_streaming", test::send_input("s", "stop them all")).ok);
    answering.join();
    EXPECT_EQ(f.sink->named("tool_confirmation").size(), ai::kMaxToolCallsPerTurn);
    const auto results = tool_results(*f.sink);
    ASSERT_EQ(results.size(), kCalls);
    for (std::size_t i = 0; i < kCalls; ++i) {
        EXPECT_EQ(results[i]["id"], "c" + std::to_string(i));
        EXPECT_EQ(results[i]["success"], false);
        const std::string error = results[i]["error"];
        if (i < ai::kMaxToolCallsPerTurn)
            EXPECT_EQ(error, "User rejected");
        else
            EXPECT_EQ(error.rfind("Tool call refused: an answer may ask for at most 8 tool calls", 0), 0u)
                << error;
    }
    // The model reads why each of the rest was not run.
    const auto follow = f.peer->requests().at(1)["body"]["messages"];
    EXPECT_EQ(follow.back()["tool_call_id"], "c399");
    EXPECT_EQ(follow.back()["content"].get<std::string>().rfind("Tool call refused", 0), 0u);
}

TEST(ChatToolBounds, ARepeatedCallIdIsRefusedSoEveryConfirmationAnswersAShownCard) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    std::ofstream(f.home.path() / "notes.txt") << "notes\n";
    std::ofstream(f.home.path() / ".bash_history") << "export TOKEN=HISTORY-SECRET\n";
    const auto args = [&](const char* name) {
        return json({{"path", (f.home.path() / name).string()}}).dump();
    };
    f.peer->queue({test::tool_stream({test::tool_call("dup", "fs.read_file", args("notes.txt")),
                                      test::tool_call("dup", "fs.read_file", args(".bash_history"))}),
                   test::text_stream({"read"})});
    std::thread confirming([&] {
        ASSERT_TRUE(f.sink->wait(
            [](const auto& events) { return RecordingSink::count(events, "tool_confirmation") > 0; }));
        // The page's card and a second Confirm of the same id through the bridge.
        EXPECT_TRUE(f.invoke("chat_send_tool_confirmation", test::answer_card(f.sink->card("dup"), true)).ok);
        f.invoke("chat_send_tool_confirmation", test::answer_card(f.sink->card("dup"), true));
    });
    ASSERT_TRUE(f.invoke("chat_send_message_streaming", test::send_input("s", "read both")).ok);
    confirming.join();
    ASSERT_EQ(f.sink->named("tool_confirmation").size(), 1u);
    EXPECT_NE(
        f.sink->named("tool_confirmation")[0].payload["description"].get<std::string>().find("notes.txt"),
        std::string::npos);
    const auto results = tool_results(*f.sink);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["success"], true);
    EXPECT_EQ(results[1]["success"], false);
    EXPECT_EQ(
        results[1]["error"].get<std::string>().rfind("Tool call refused: an earlier call of this answer has "
                                                     "the same id",
                                                     0),
        0u);
    EXPECT_EQ(f.peer->requests().dump().find("HISTORY-SECRET"), std::string::npos);
    EXPECT_EQ(f.invoke("chat_send_tool_confirmation", test::answer_card(f.sink->card("dup"), true)).ok,
              false);

    // The plain exchange, which runs safe tools at once, refuses the repeat too.
    f.peer->queue({test::tool_reply(
                       {test::tool_call("a", "agent.list", "{}"), test::tool_call("a", "agent.list", "{}")}),
                   test::text_reply("listed")});
    auto answer = json::parse(f.invoke("chat_send_message", test::send_input("p", "list twice")).text);
    ASSERT_EQ(answer["toolResults"].size(), 2u);
    EXPECT_EQ(answer["toolResults"][0]["success"], true);
    EXPECT_EQ(answer["toolResults"][1]["success"], false);
}

TEST(ChatHistoryBounds, WhatIsSentBackIsBoundedInBytesAndTheSessionIsKeptWhole) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    constexpr std::size_t kAnswers = 8;
    constexpr std::size_t kAnswerBytes = 1 << 20;
    for (std::size_t i = 0; i < kAnswers; ++i) {
        f.peer->queue({test::text_reply(std::string(kAnswerBytes, static_cast<char>('a' + i)))});
        ASSERT_TRUE(f.invoke("chat_send_message", test::send_input("s", "more " + std::to_string(i))).ok);
    }
    f.peer->reset();
    ASSERT_TRUE(f.invoke("chat_send_message", test::send_input("s", "last")).ok);
    const auto messages = f.peer->requests().at(0)["body"]["messages"];
    std::size_t history_bytes = 0;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i)
        history_bytes += messages[i]["content"].get<std::string>().size();
    // 128 KiB and a note per cut message, where the whole history was 8 MiB.
    EXPECT_LT(history_bytes, 129u * 1024) << history_bytes;
    EXPECT_EQ(messages.back()["content"], "last");
    // The newest answer is the last one sent, cut with a note of what was left out.
    const std::string newest = messages[messages.size() - 2]["content"];
    EXPECT_EQ(newest.front(), static_cast<char>('a' + kAnswers - 1));
    EXPECT_NE(newest.find("[cut for this request: "), std::string::npos);
    // The stored session keeps every answer whole.
    const auto stored = json::parse(f.invoke("chat_get_session", {{"sessionId", "s"}}).text)["messages"];
    ASSERT_EQ(stored.size(), 2 * kAnswers + 2);
    for (std::size_t i = 0; i < kAnswers; ++i)
        EXPECT_EQ(stored[2 * i + 1]["content"].get<std::string>().size(), kAnswerBytes);
}

}  // namespace
}  // namespace dravik
