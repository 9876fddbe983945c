// The model's tool-call arguments are hostile input: text nested without end or too long must end
// as a failed tool result, never as a crash, a huge copy or a session that cannot be written.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ai/tools.h"
#include "chat_support.h"
#include "json/bounded.h"

namespace dravik {
namespace {

using nlohmann::json;
namespace bounded = dravik::json;
using test::ChatFixture;

// Builds plain text, so 100,000 levels cost 200,000 bytes and no recursion; depth becomes a
// problem when something parses it.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The bounds are spelled out in the expected texts, so changing a bound or its wording makes these
// tests fail.
const std::string kTooDeep = "Tool arguments refused: nested more than 512 levels deep";
const std::string kTooLong = "Tool arguments refused: longer than 1048576 bytes";

TEST(ToolArgumentBounds, ParseOutcomes) {
    // At most 64 bytes and 3 levels. Arrays and objects count alike and a number inside adds no
    // level, so [[[1]]] just fits. Quotes count as bytes: 62 letters make 64 and pass, 63 make 65
    // and do not.
    const bounded::ParseLimits limits{64, 3};
    struct Case {
        std::string text;
        bounded::ParseOutcome outcome;
    };
    const Case cases[] = {
        {"[[[1]]]", bounded::ParseOutcome::Ok},
        {R"({"a":{"b":[]}})", bounded::ParseOutcome::Ok},
        {"[[[[1]]]]", bounded::ParseOutcome::TooDeep},
        {R"({"a":{"b":{"c":{}}}})", bounded::ParseOutcome::TooDeep},
        {"[1, [2, [3, [4]]]]", bounded::ParseOutcome::TooDeep},
        {"[[[", bounded::ParseOutcome::NotJson},
        {"{} x", bounded::ParseOutcome::NotJson},
        {"", bounded::ParseOutcome::NotJson},
        {"\"" + std::string(63, 'a') + "\"", bounded::ParseOutcome::TooLarge},
        {"\"" + std::string(62, 'a') + "\"", bounded::ParseOutcome::Ok},
    };
    for (const auto& c : cases) {
        auto parsed = bounded::parse_bounded(c.text, limits);
        EXPECT_EQ(parsed.outcome, c.outcome) << c.text;
        if (c.outcome != bounded::ParseOutcome::Ok) {
            // Whatever the reason for failing, no partly built value is handed back.
            EXPECT_TRUE(parsed.value.is_null()) << c.text;
        }
    }
    EXPECT_EQ(bounded::parse_bounded("[[[1]]]", limits).value, json::parse("[[[1]]]"));
}

TEST(ToolArgumentBounds, CheckedCallsAtAndPastTheBounds) {
    // refusal and parsed are separate answers. Text that is merely malformed is not refused but
    // has parsed false, and a literal null has parsed true, so null arguments alone do not show a
    // failure.
    struct Case {
        std::string arguments;
        std::optional<std::string> refusal;
        bool parsed;
    };
    const Case cases[] = {
        {nested(512), std::nullopt, true},
        {nested(513), kTooDeep, false},
        {nested(100'000), kTooDeep, false},
        {"\"" + std::string(ai::kMaxToolArgumentBytes - 2, 'a') + "\"", std::nullopt, true},
        {"\"" + std::string(ai::kMaxToolArgumentBytes - 1, 'a') + "\"", kTooLong, false},
        {"{} trailing", std::nullopt, false},
        {"null", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // The limits are inclusive: 512 levels pass and 513 do not, and a string of the maximum
        // less two reaches the byte limit exactly with its quotes.
        auto checked = ai::check_ai_toolcall({"c1", "function", {"agent.list", c.arguments}});
        EXPECT_EQ(checked.refusal, c.refusal) << c.arguments.substr(0, 40);
        EXPECT_EQ(checked.parsed, c.parsed) << c.arguments.substr(0, 40);
        if (!c.parsed) {
            EXPECT_TRUE(checked.call.arguments.is_null());
        }
        // The mapping without a verdict must give the same arguments as the checked one, null
        // included.
        EXPECT_EQ(ai::map_ai_toolcall({"c1", "function", {"agent.list", c.arguments}}).arguments,
                  checked.call.arguments);
    }
}

// The issue's case, with a bound on time: 100,000 levels crashed both exchanges.
constexpr std::size_t kHostileDepth = 100'000;
// Compared once the exchange has returned, so it shows handling that became slow with depth; a
// stack overflow would end the test program before that.
constexpr auto kTimeLimit = std::chrono::seconds(20);

TEST(ToolArgumentBounds, DeepArgumentsInThePlainChatFailTheCall) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // The peer hands out replies in this order: the first asks for two tools, the second answers
    // the request that carries their results.
    f.peer->queue({test::tool_reply({test::tool_call("c1", "agent.list", nested(kHostileDepth)),
                                     test::tool_call("c2", "agent.list", "{}")}),
                   test::text_reply("done")});
    const auto started = std::chrono::steady_clock::now();
    auto answer = f.invoke("chat_send_message", test::send_input("s", "go")).value();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kTimeLimit);
    // Results stand in the order of the calls, so index 0 is the refused one. The exchange as a
    // whole still succeeds.
    ASSERT_EQ(answer["toolResults"].size(), 2u);
    EXPECT_EQ(answer["toolResults"][0]["success"], false);
    EXPECT_EQ(answer["toolResults"][0]["error"], kTooDeep);
    EXPECT_TRUE(answer["toolResults"][0]["data"].is_null());
    EXPECT_TRUE(answer["toolCalls"][0]["arguments"].is_null());
    EXPECT_EQ(answer["toolResults"][1]["success"], true);  // the other call still runs
    EXPECT_EQ(answer["content"], "done");
    // The model reads why, and the stored session reads back.
    auto follow = f.peer->requests().at(1)["body"]["messages"];
    // The request ends with one message per tool result, c1 then c2, so the last but one belongs
    // to the refused call.
    EXPECT_EQ(follow[follow.size() - 2]["content"], kTooDeep);
    auto stored = f.invoke("chat_get_session", {{"sessionId", "s"}}).value()["messages"];
    // The user message and one assistant message: tool results are stored inside the latter, not
    // as messages of their own.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["toolResults"][0]["error"], kTooDeep);
}

TEST(ToolArgumentBounds, AReplyNestedWithoutEndIsNotRead) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // The depth sits in a member the chat has no use for, and the choice after it is well formed.
    // The reply is still rejected whole, and the failure arrives as the answer's content.
    const std::string body = R"({"extra":)" + nested(kHostileDepth) +
                             R"(,"choices":[{"message":{"role":"assistant","content":"hi"}}]})";
    f.peer->queue({{{"raw", body}, {"status", 200}}});
    auto answer = f.invoke("chat_send_message", test::send_input("s", "go")).value();
    EXPECT_EQ(answer["content"], "LLM error: error decoding response body");
}

TEST(ToolArgumentBounds, DeepOrLongArgumentsInTheStreamedChatFailWithoutAsking) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // Deep in one delta; too long only once its fragments are joined (each event stays small).
    const std::string piece(600 * 1024, ' ');
    // Fragments belong together by index 0; the id and the tool name come just once, in the first
    // one.
    json fragments = {{"stream",
                       {{{"tool_calls",
                          {{{"index", 0},
                            {"id", "c2"},
                            {"type", "function"},
                            {"function", {{"name", "fs.read_file"}, {"arguments", "{\"path\":\"x\""}}}}}}},
                        {{"tool_calls", {{{"index", 0}, {"function", {{"arguments", piece}}}}}}},
                        {{"tool_calls", {{{"index", 0}, {"function", {{"arguments", piece + "}"}}}}}}}}}};
    struct Case {
        json reply;
        std::string error;
    };
    const Case cases[] = {
        {test::tool_stream({test::tool_call("c1", "fs.read_file", nested(kHostileDepth))}), kTooDeep},
        {fragments, kTooLong},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has its own session, which keeps the stored count at two and lets the events
        // be told apart, since the sink still holds those of the earlier round.
        const std::string session = "s" + std::to_string(n++);
        f.peer->queue({c.reply, test::text_stream({"after"})});
        const auto started = std::chrono::steady_clock::now();
        auto answer = f.invoke("chat_send_message_streaming", test::send_input(session, "go"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, kTimeLimit);
        ASSERT_TRUE(answer.ok);
        // Stays null if no matching event came; the lookups below then give null and the
        // comparisons fail.
        json result;
        for (const auto& event : f.sink->named("chat_stream_event"))
            if (event.payload["sessionId"] == session && event.payload.contains("toolResults"))
                result = event.payload["toolResults"][0];
        EXPECT_EQ(result["success"], false) << c.error;
        EXPECT_EQ(result["error"], c.error);
        auto stored = f.invoke("chat_get_session", {{"sessionId", session}}).value()["messages"];
        ASSERT_EQ(stored.size(), 2u);
        // The stream goes on after the refusal: the model's next reply becomes the stored content,
        // beside the call with its arguments set to null.
        EXPECT_EQ(stored[1]["content"], "after");
        EXPECT_TRUE(stored[1]["toolCalls"][0]["arguments"].is_null());
    }
    // A refused call is never put to the user.
    EXPECT_TRUE(f.sink->named("tool_confirmation").empty());
}

}  // namespace
}  // namespace dravik
