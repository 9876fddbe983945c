/*
 * Drives the chat commands by name, as a page would, and checks what comes back on each side: the
 * answer text, the stored session, the requests that reached the scripted model peer and the
 * events the sink recorded. Replies are queued on the peer before the command that will use them,
 * and invoke blocks until the command has answered, so a test that must act in the middle of an
 * exchange does it from a second thread or sends the command without waiting. The sink and the
 * peer keep everything since the fixture was made, so later checks filter by session or compare
 * with a count taken earlier. The last groups open, lock and close accounts around the same
 * commands and then stop the runtime with exchanges still under way.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include "chat_support.h"
#include "commands/chat.h"
#include "config/config.h"
#include "config/user.h"
#include "signer/service.h"
#include "state/app_state.h"

namespace dravik {
namespace {

using nlohmann::json;
using test::ChatFixture;
using test::log_in;
using test::made_user;
using test::RecordingSink;

TEST(ChatSessionCommands, CreateListGetRenameDelete) {
    ChatFixture f;
    auto first = f.invoke("chat_create_session");
    auto second = f.invoke("chat_create_session");
    ASSERT_TRUE(first.ok && second.ok);
    // Matches the raw text, so it fixes the member order as well as the values; comparing parsed
    // objects would not notice a changed order.
    EXPECT_TRUE(std::regex_match(
        first.text,
        std::regex(
            R"(\{"id":"[0-9a-f-]{36}","title":"Nuova Chat","createdAt":"[^"]+","updatedAt":"[^"]+","messages":\[\]\})")))
        << first.text;
    const std::string id = first.value()["id"], other = second.value()["id"];
    EXPECT_NE(id, other);
    // Texts equal to the millisecond keep the map's order; make the second one newer for sure.
    ASSERT_TRUE(f.invoke("chat_rename_session", {{"sessionId", other}, {"title", "Nuova Chat"}}).ok);
    auto list = f.invoke("chat_list_sessions").ordered();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], other);
    // Read through ordered(), which keeps the members as the text has them; value() would give
    // them back sorted by key.
    EXPECT_EQ(list[0].begin().key(), "id");
    EXPECT_EQ(list[0]["messageCount"], 0);
    // An empty title is accepted and stored as it is, with no fall back to the default one.
    EXPECT_EQ(f.invoke("chat_rename_session", {{"sessionId", id}, {"title", ""}}).text, "null");
    EXPECT_EQ(f.invoke("chat_get_session", {{"sessionId", id}}).value()["title"], "");
    EXPECT_EQ(f.invoke("chat_delete_session", {{"sessionId", id}}).text, "null");
    // After the delete, the three commands that need an existing session must give this same text,
    // built around the deleted id. Deleting a second time is therefore an error and not a quiet
    // success.
    const std::string not_found = R"({"code":"E_NOT_FOUND","message":"Session )" + id +
                                  R"( not found","recoverable":true,"userMessage":"errors.notFound"})";
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"chat_delete_session", {{"sessionId", id}}},
             {"chat_get_session", {{"sessionId", id}}},
             {"chat_rename_session", {{"sessionId", id}, {"title", "x"}}}}) {
        auto answer = f.invoke(command, args);
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.text, not_found) << command;
    }
    // An absent argument is answered with a plain string, not with the object of code, message and
    // userMessage that a missing session gives. That is why the whole value is compared with text.
    auto missing_title = f.invoke("chat_rename_session", {{"sessionId", other}});
    EXPECT_FALSE(missing_title.ok);
    EXPECT_EQ(missing_title.value(),
              "invalid args `title` for command `chat_rename_session`: command "
              "chat_rename_session missing required key title");
    // A number is not converted to a string id; the call fails.
    EXPECT_FALSE(f.invoke("chat_get_session", {{"sessionId", 5}}).ok);
}

TEST(ChatSessionCommands, GenerateCode) {
    ChatFixture f;
    // The lower-case name selects the Rust template.
    EXPECT_EQ(f.invoke("chat_generate_code", {{"description", "sum"}, {"language", "rust"}}).value(),
              "// Generated Rust: sum\npub fn example() { println!(\"Hello Verarar!\"); }");
    // The language is matched with its case: `Rust` is not `rust`, so it gets TypeScript, just as
    // an empty name does. TypeScript is the fallback, not an error.
    for (const char* language : {"Rust", "", "typescript"})
        EXPECT_EQ(f.invoke("chat_generate_code", {{"description", "a\nb"}, {"language", language}}).value(),
                  "// Generated TypeScript: a\nb\nexport function example(): void { console.log(\"Hello "
                  "Verarar!\"); }");
}

TEST(ChatSendMessage, NewSessionTextAnswerAndTitle) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    f.peer->queue({test::text_reply("Hi there")});
    // Nothing created `s1` beforehand: sending to an unknown id creates the session under that id.
    auto answer = f.invoke("chat_send_message", test::send_input("s1", "hello"));
    ASSERT_TRUE(answer.ok) << answer.text;
    auto message = answer.ordered();
    EXPECT_EQ(message["role"], "assistant");
    EXPECT_EQ(message["content"], "Hi there");
    // With no tool calls in the reply both members are null, which differs from the empty array
    // kept for a reply with an empty call list.
    EXPECT_TRUE(message["toolCalls"].is_null());
    EXPECT_TRUE(message["toolResults"].is_null());
    auto session = f.invoke("chat_get_session", {{"sessionId", "s1"}}).value();
    // The title is taken from the user's first message once the exchange succeeds; a failed
    // exchange leaves the default title.
    EXPECT_EQ(session["title"], "hello");
    ASSERT_EQ(session["messages"].size(), 2u);
    EXPECT_EQ(session["messages"][0]["role"], "user");
    // The stored message equals the returned one member for member, so a page may show the answer
    // without reading the session again.
    EXPECT_EQ(session["messages"][1], answer.value());
    auto request = f.peer->requests().at(0);
    EXPECT_EQ(request["path"], "/v1/chat/completions");
    // No authorization header is sent under the fixture's settings.
    EXPECT_TRUE(request["authorization"].is_null());
    EXPECT_EQ(request["content_type"], "application/json");
    const auto& messages = request["body"]["messages"];
    // The system message and the new question. The question must not appear twice, once from the
    // history and once as the new message.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["role"], "system");
    // Compared as a whole object: only role and content go to the model, not the stored message's
    // id or the other members.
    EXPECT_EQ(messages[1], json({{"content", "hello"}, {"role", "user"}}));
    // Changes whenever a tool is added to or removed from the list offered to the model.
    EXPECT_EQ(request["body"]["tools"].size(), 13u);
    EXPECT_EQ(request["body"]["stream"], false);
}

TEST(ChatSendMessage, HistoryIsTheTwentyNewestAndToolsCanBeOff) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // Each round stores a question and an answer, so fifteen rounds leave thirty messages, with m0
    // at position 0, m1 at 2 and so on.
    for (int i = 0; i < 15; ++i)
        f.invoke("chat_send_message", test::send_input("long", "m" + std::to_string(i)));
    auto input = test::send_input("long", "last");
    input["input"]["enableTools"] = false;
    input["input"]["model"] = "picked";
    // A model from the page takes the plain defaults (Ollama), whatever LLM_BASE_URL says.
    f.home.env().set("OLLAMA_HOST", f.peer->origin());
    f.invoke("chat_send_message", input);
    // Kept in a local because `body` and `messages` below are references into it.
    auto requests = f.peer->requests();
    const auto& body = requests.back()["body"];
    EXPECT_TRUE(body["tools"].is_null());
    // tool_choice is still sent when the tools are off; only the list itself becomes null.
    EXPECT_EQ(body["tool_choice"], "auto");
    EXPECT_EQ(body["model"], "picked");
    const auto& messages = body["messages"];
    ASSERT_EQ(messages.size(), 22u);  // system, 20 of the 30 stored, the new message
    // Question m(i) is at position 2i of the thirty stored. The newest twenty start at position
    // 10, which is m5; ten rounds from m5 to m14 fill positions 1 to 20 here, and the new message
    // comes at 21.
    EXPECT_EQ(messages[1]["content"], "m5");
    EXPECT_EQ(messages[21]["content"], "last");
}

TEST(ChatSendMessage, ProviderFailureCarriesThePrefixOnce) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    f.peer->queue({{{"status", 500}, {"text", "overloaded"}}});
    // A provider failure is not a failed command: the answer is an ordinary assistant message
    // whose content is the prefix followed by the provider's text.
    auto answer = f.invoke("chat_send_message", test::send_input("s", "hello")).value();
    EXPECT_EQ(answer["content"], "LLM error: overloaded");
    auto session = f.invoke("chat_get_session", {{"sessionId", "s"}}).value();
    // The title would have become `hello` after a successful exchange; a failed one leaves the
    // default.
    EXPECT_EQ(session["title"], "Nuova Chat");
    // The question and the error message are both stored, so the page finds the failure again when
    // it reopens the session.
    EXPECT_EQ(session["messages"].size(), 2u);
    // A service that is not there.
    f.home.env().set("LLM_BASE_URL", "http://127.0.0.1:1/v1");
    answer = f.invoke("chat_send_message", test::send_input("s", "again")).value();
    // The host and port stay readable while each path segment is masked: `/v1/chat/completions`
    // has three, hence three groups of asterisks. The changed variable is picked up by the next
    // send without a restart.
    EXPECT_EQ(answer["content"],
              "LLM error: error sending request for url (http://127.0.0.1:1/****/****/****)");
}

TEST(ChatSendMessage, RunsSafeToolsOnceAndNeverADangerousOne) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // One call that needs no confirmation and two that do. This command has no way to ask the user
    // in the middle of an exchange, so the last two must come back with the fixed refusal text
    // while the first one runs.
    f.peer->queue({test::tool_reply({test::tool_call("c1", "agent.list", "{}"),
                                     test::tool_call("c2", "fs.read_file", R"({"path":"/etc/hostname"})"),
                                     test::tool_call("c3", "wallet.switch", "{}")}),
                   test::text_reply("done")});
    auto answer = f.invoke("chat_send_message", test::send_input("s", "go")).value();
    EXPECT_EQ(answer["content"], "done");
    ASSERT_EQ(answer["toolCalls"].size(), 3u);
    ASSERT_EQ(answer["toolResults"].size(), 3u);
    EXPECT_EQ(answer["toolResults"][0]["success"], true);
    // Success with an empty list, which shows the tool really ran; this home has no agents.
    EXPECT_EQ(answer["toolResults"][0]["data"], json::array());
    EXPECT_EQ(answer["toolResults"][1]["success"], false);
    EXPECT_EQ(answer["toolResults"][1]["error"], std::string(commands::kNeedsConfirmationText));
    EXPECT_EQ(answer["toolResults"][2]["error"], std::string(commands::kNeedsConfirmationText));
    // The second request carries no tools, so the model has to answer in text and cannot start
    // another round of calls.
    auto follow = f.peer->requests().at(1)["body"];
    EXPECT_TRUE(follow["tools"].is_null());
    const auto& messages = follow["messages"];
    // System, question, the assistant message holding the calls, then one tool message for each of
    // the three calls.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[2]["role"], "assistant");
    EXPECT_EQ(messages[2]["tool_calls"].size(), 3u);
    // The result travels as JSON text, so an empty array becomes the string `[]`. The call id ties
    // the result to its call.
    EXPECT_EQ(messages[3], json({{"content", "[]"}, {"role", "tool"}, {"tool_call_id", "c1"}}));
    // A refused call is reported to the model too, with the refusal text in place of data, so no
    // call id is left without a reply.
    EXPECT_EQ(messages[4]["content"], std::string(commands::kNeedsConfirmationText));
}

// (Ids the store cannot keep are refused before anything runs: ChatSessionIds below.)
TEST(ChatSendMessage, FailedFollowUpKeepsTheFirstContentAndAnEmptyListSendsNoFollowUp) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // The first reply asks for a tool that does not exist and the second, for the follow-up
    // request, fails with 503.
    f.peer->queue(
        {test::tool_reply({test::tool_call("c1", "nope.tool", "{}")}), {{"status", 503}, {"text", "x"}}});
    auto answer = f.invoke("chat_send_message", test::send_input("failed-follow-up", "go")).value();
    // The content is that of the first reply, which was empty. In this command the failure of the
    // follow-up does not replace it with an error text, unlike the streamed command.
    EXPECT_EQ(answer["content"], "");
    EXPECT_EQ(answer["toolResults"][0]["error"], "Unknown tool: nope.tool");
    EXPECT_EQ(f.invoke("chat_get_session", {{"sessionId", "failed-follow-up"}}).value()["messages"][1],
              answer);
    // A reply that has a call list with nothing in it.
    f.peer->queue({test::tool_reply({})});
    answer = f.invoke("chat_send_message", test::send_input("s", "go")).value();
    // The empty list is kept as an empty array, while the results stay null because nothing was
    // run.
    EXPECT_EQ(answer["toolCalls"], json::array());
    EXPECT_TRUE(answer["toolResults"].is_null());
    EXPECT_EQ(f.peer->requests().size(), 3u);  // no follow-up for an empty list
}

// ---- streamed ----

std::vector<json> stream_events(RecordingSink& sink) {
    std::vector<json> out;
    for (auto& event : sink.named("chat_stream_event")) out.push_back(event.payload);
    return out;
}

TEST(ChatStreaming, TextAnswerArrivesAsEvents) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    f.peer->queue({test::text_stream({"He", "llo", "!"})});
    auto answer = f.invoke("chat_send_message_streaming", test::send_input("s", "hi"));
    ASSERT_TRUE(answer.ok);
    // The command's own answer carries nothing; text and message id reach the page through the
    // events alone.
    EXPECT_EQ(answer.text, "null");
    auto events = stream_events(*f.sink);
    ASSERT_EQ(events.size(), 5u);
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& event : events) seen.emplace_back(event["chunk"], event["done"]);
    // A plain text answer ends in two empty events marked done, so a page has to accept done more
    // than once for one message.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                        {"He", false}, {"llo", false}, {"!", false}, {"", true}, {"", true}}));
    // The id is already fixed in the first event and is the one the stored message gets, so the
    // page can match the two.
    const std::string message_id = events[0]["messageId"];
    EXPECT_EQ(events[0]["sessionId"], "s");
    // Nine characters are the opening brace, the quoted key and its colon.
    EXPECT_EQ(events[0].dump().substr(0, 9), R"({"chunk":)");
    auto session = f.invoke("chat_get_session", {{"sessionId", "s"}}).value();
    EXPECT_EQ(session["messages"][1]["id"], message_id);
    EXPECT_EQ(session["messages"][1]["content"], "Hello!");
    EXPECT_EQ(session["title"], "hi");
    EXPECT_EQ(f.peer->requests().at(0)["body"]["stream"], true);
}

TEST(ChatStreaming, FirstRequestFailureIsOneEvent) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    f.peer->queue({{{"status", 500}, {"text", "overloaded"}}});
    // The failure is not reported through the command's answer, which stays null as on success.
    EXPECT_EQ(f.invoke("chat_send_message_streaming", test::send_input("s", "hi")).text, "null");
    auto events = stream_events(*f.sink);
    // The error text and the done mark come in a single event; there is no closing event after it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["chunk"], "LLM error: overloaded");
    EXPECT_EQ(events[0]["done"], true);
    // Only the question is stored. The plain command differs here: it stores the error as the
    // assistant's message, giving two.
    EXPECT_EQ(f.invoke("chat_get_session", {{"sessionId", "s"}}).value()["messages"].size(), 1u);
}

TEST(ChatStreaming, BrokenCrlfAndUnframedStreams) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // One scripted stream with the content that must be stored for it and the chunk expected in
    // the next to last event.
    struct Case {
        json reply;
        std::string stored;
        std::string last_chunk;
    };
    // The cases in order: events separated by CRLF; a connection cut after the first event, where
    // the text so far is kept and an error note added; an event without its closing blank line,
    // which does not count as an event, so `a` is not stored; two-byte characters in a split
    // stream, which must come out whole; and a stream that ends without its done mark, which still
    // counts as complete.
    const Case cases[] = {
        {{{"stream", {{{"text", "a"}}, {{"text", "b"}}}}, {"framing", "crlf"}}, "ab", ""},
        {{{"stream", {{{"text", "a"}}, {{"text", "b"}}}}, {"break_after", 1}},
         "a\n[stream error: request or response body error]",
         "\n[stream error: request or response body error]"},
        {{{"stream", {{{"text", "a"}}}}, {"blank_line", false}}, "", ""},
        {{{"stream", {{{"text", "\xC3\xA9t\xC3\xA9"}}}}, {"split", true}}, "\xC3\xA9t\xC3\xA9", ""},
        {{{"stream", {{{"text", "x"}}}}, {"done", false}}, "x", ""},
    };
    int n = 0;
    // Every case gets its own session, so no case sends an earlier one as history and its events
    // can be told apart.
    for (const auto& c : cases) {
        const std::string session = "case" + std::to_string(n++);
        f.peer->queue({c.reply});
        f.invoke("chat_send_message_streaming", test::send_input(session, "hi"));
        auto stored = f.invoke("chat_get_session", {{"sessionId", session}}).value()["messages"];
        ASSERT_EQ(stored.size(), 2u) << c.reply.dump();
        EXPECT_EQ(stored[1]["content"], c.stored) << c.reply.dump();
        std::vector<json> mine;
        for (auto& event : stream_events(*f.sink))
            if (event["sessionId"] == session) mine.push_back(event);
        // Guards the `size() - 2` below, which would wrap round on an unsigned size of 0 or 1.
        ASSERT_GE(mine.size(), 2u);
        // A stream that ends normally closes with two empty events, so the next to last chunk is
        // empty. After a break that place holds the error note, with the final done behind it.
        EXPECT_EQ(mine[mine.size() - 2]["chunk"], c.last_chunk) << c.reply.dump();
        EXPECT_EQ(mine.back()["done"], true);
    }
}

// Streams one dangerous call, answers it as `answer` says, and returns the tool-result event.
struct Walk {
    // Payload of the first confirmation the page was asked for, with the ids an answer must
    // repeat.
    json confirmation;
    // First result of the last event that carried toolResults; stays null when no event had any.
    json tool_result;
    // The chat_stream_event payloads alone; the confirmation is a different event and is not among
    // them.
    std::vector<json> events;
};

// The streaming command returns only when the exchange is over, and the exchange waits for the
// user, so the answer has to come from a second thread while this one is inside invoke. Only the
// first confirmation is answered: `calls` should hold no more than one call that asks, or the next
// would wait until its timeout.
Walk dangerous_walk(ChatFixture& f, std::initializer_list<json> calls,
                    const std::function<void(const json&)>& answer) {
    // The first reply serves the question, the second the follow-up request that carries the tool
    // result.
    f.peer->queue({test::tool_stream(calls), test::text_stream({"after"})});
    std::thread sender([&] {
        EXPECT_TRUE(f.sink->wait(
            [](const auto& events) { return RecordingSink::count(events, "tool_confirmation") > 0; }));
        answer(f.sink->named("tool_confirmation").at(0).payload);
    });
    f.invoke("chat_send_message_streaming", test::send_input("s", "go"));
    // The thread uses this function's locals by reference, so it must end before they go away.
    sender.join();
    Walk walk;
    walk.confirmation = f.sink->named("tool_confirmation").at(0).payload;
    walk.events = stream_events(*f.sink);
    for (const auto& event : walk.events)
        if (event.contains("toolResults")) walk.tool_result = event["toolResults"][0];
    return walk;
}

TEST(ChatStreaming, ConfirmedToolRuns) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the tool reads it.
    std::ofstream(f.home.path() / "notes.txt") << "one\ntwo\n";
    const std::string path = (f.home.path() / "notes.txt").string();
    auto walk = dangerous_walk(f, {test::tool_call("c1", "fs.read_file", json({{"path", path}}).dump())},
                               [&](const json& confirmation) {
                                   auto answer = f.invoke("chat_send_tool_confirmation",
                                                          test::answer_card(confirmation, true));
                                   EXPECT_EQ(answer.text, "null");
                               });
    // The card names the file that will really be opened, with links resolved, while `args` keeps
    // the path as the model wrote it. The two differ when the temporary folder lies behind a link.
    const std::string opened = std::filesystem::canonical(path).string();
    EXPECT_EQ(walk.confirmation, json({{"messageId", walk.events.at(0)["messageId"]},
                                       {"toolCallId", "c1"},
                                       {"tool", "fs.read_file"},
                                       {"args", {{"path", path}}},
                                       {"dangerous", true},
                                       {"description", "Read file " + opened},
                                       {"target", opened}}));
    EXPECT_EQ(walk.tool_result["success"], true);
    // The data repeats the requested path, not the resolved one.
    EXPECT_EQ(walk.tool_result["data"], json({{"content", "one\ntwo\n"}, {"path", path}}));
    // The first stream's done, the result (done false), the follow-up ending with done.
    ASSERT_GE(walk.events.size(), 4u);
    EXPECT_EQ(walk.events.back()["done"], true);
    // The follow-up's text arrives as an event after the tool result, followed by the closing
    // done.
    EXPECT_EQ(walk.events[walk.events.size() - 2]["chunk"], "after");
    auto follow = f.peer->requests().at(1)["body"]["messages"];
    EXPECT_EQ(follow.back()["role"], "tool");
    EXPECT_EQ(follow.back()["tool_call_id"], "c1");
    auto stored = f.invoke("chat_get_session", {{"sessionId", "s"}}).value()["messages"][1];
    // The stored content is the follow-up's text, under the same message as the calls.
    EXPECT_EQ(stored["content"], "after");
    EXPECT_EQ(stored["toolCalls"][0]["arguments"], json({{"path", path}}));
    // In a streamed exchange the results reach the page by event and the session keeps only the
    // calls. The plain command stores the results as well.
    EXPECT_TRUE(stored["toolResults"].is_null());
}

TEST(ChatStreaming, RejectedToolGivesUserRejectedAndTheModelReadsWhy) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    auto walk =
        dangerous_walk(f, {test::tool_call("c9", "sidecar.stop", "not json")}, [&](const json& confirmation) {
            f.invoke("chat_send_tool_confirmation", test::answer_card(confirmation, false));
        });
    // Arguments that do not parse as JSON become an empty object and the exchange goes on; the
    // user is still asked.
    EXPECT_EQ(walk.confirmation["args"], json::object());
    // Compared as a whole: nothing ran, so data is null and the elapsed time is exactly 0.
    EXPECT_EQ(walk.tool_result, json({{"data", nullptr},
                                      {"elapsedMs", 0},
                                      {"error", "User rejected"},
                                      {"id", "c9"},
                                      {"success", false},
                                      {"tool", "sidecar.stop"}}));
    // The model gets the reason as the tool message's content, so its follow-up can take the
    // refusal into account.
    EXPECT_EQ(f.peer->requests().at(1)["body"]["messages"].back()["content"], "User rejected");
    // The entry is gone: a second answer finds nothing.
    auto late = f.invoke("chat_send_tool_confirmation", test::answer_card(walk.confirmation, true));
    // An approval sent after the refusal cannot revive the call.
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(
        late.text,
        R"({"code":"E_NOT_FOUND","message":"Tool confirmation c9 not found","recoverable":true,"userMessage":"errors.notFound"})");
}

// The pages read the events' texts: members in key order at every level, `target` and
// `toolResults` left out where they do not apply, `error` written null.
TEST(ChatStreaming, EventPayloadTextsAreExact) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // One call that runs without asking, one whose confirmation has a target and one whose
    // confirmation has none.
    f.peer->queue({test::tool_stream({test::tool_call("a1", "agent.list", "{}"),
                                      test::tool_call("w1", "wallet.switch", R"({"pubkey":"K"})"),
                                      test::tool_call("d1", "devnet.airdrop", "{}")}),
                   test::text_stream({"after"})});
    std::thread answerer([&] {
        // The calls are handled one after the other, so the second confirmation appears only once
        // the first has been answered. Waiting for count n and then reading entry n - 1 follows
        // that order: n = 1 answers w1, n = 2 answers d1.
        for (std::size_t n = 1; n <= 2; ++n) {
            ASSERT_TRUE(f.sink->wait(
                [n](const auto& events) { return RecordingSink::count(events, "tool_confirmation") >= n; }));
            const json asked = f.sink->named("tool_confirmation").at(n - 1).payload;
            f.invoke("chat_send_tool_confirmation", test::answer_card(asked, false));
        }
    });
    f.invoke("chat_send_message_streaming", test::send_input("s", "go"));
    answerer.join();
    // Takes events of both kinds in one list, because the order between confirmations and stream
    // events is part of what is checked.
    const auto events = f.sink->events();
    ASSERT_FALSE(events.empty());
    const std::string id = events.at(0).payload["messageId"];
    std::vector<std::string> texts;
    for (const auto& event : events) {
        std::string text = event.name + " " + event.payload.dump();
        // The message id differs on each run. Every occurrence is replaced until none is left,
        // which ends because `M` does not contain the id.
        for (std::size_t at; (at = text.find(id)) != std::string::npos;) text.replace(at, id.size(), "M");
        // Only the agent.list call really takes time, but all the elapsed values are masked so
        // that one pattern serves every line.
        texts.push_back(std::regex_replace(text, std::regex(R"("elapsedMs":[0-9]+)"), R"("elapsedMs":E)"));
    }
    const std::string rejected = R"("data":null,"elapsedMs":E,"error":"User rejected",)";
    // The order a page must cope with: the first stream's empty chunk and its done, then for each
    // call a confirmation if it needs one followed by its result, then the follow-up's text and a
    // last done. The first done thus comes before any tool has been handled and does not mean that
    // the exchange is over.
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  R"(chat_stream_event {"chunk":"","done":false,"messageId":"M","sessionId":"s"})",
                  R"(chat_stream_event {"chunk":"","done":true,"messageId":"M","sessionId":"s"})",
                  R"(chat_stream_event {"chunk":"","done":false,"messageId":"M","sessionId":"s",)"
                  R"("toolResults":[{"data":[],"elapsedMs":E,"error":null,"id":"a1","success":true,)"
                  R"("tool":"agent.list"}]})",
                  R"(tool_confirmation {"args":{"pubkey":"K"},"dangerous":true,)"
                  R"("description":"Switch the active wallet to K","messageId":"M","target":"K",)"
                  R"("tool":"wallet.switch",)"
                  R"("toolCallId":"w1"})",
                  R"(chat_stream_event {"chunk":"","done":false,"messageId":"M","sessionId":"s",)"
                  R"("toolResults":[{)" +
                      rejected + R"("id":"w1","success":false,"tool":"wallet.switch"}]})",
                  R"(tool_confirmation {"args":{},"dangerous":true,)"
                  R"("description":"Request a devnet airdrop for the active wallet","messageId":"M",)"
                  R"("tool":"devnet.airdrop","toolCallId":"d1"})",
                  R"(chat_stream_event {"chunk":"","done":false,"messageId":"M","sessionId":"s",)"
                  R"("toolResults":[{)" +
                      rejected + R"("id":"d1","success":false,"tool":"devnet.airdrop"}]})",
                  R"(chat_stream_event {"chunk":"after","done":false,"messageId":"M","sessionId":"s"})",
                  R"(chat_stream_event {"chunk":"","done":true,"messageId":"M","sessionId":"s"})",
              }));
}

TEST(ChatStreaming, UnansweredConfirmationTimesOutAndALateAnswerChangesNothing) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // The limit is set for the whole process, not for this fixture.
    commands::set_confirmation_timeout(std::chrono::milliseconds(200));
    f.peer->queue(
        {test::tool_stream({test::tool_call("t1", "devnet.airdrop", "{}")}), test::text_stream({"ok"})});
    f.invoke("chat_send_message_streaming", test::send_input("s", "go"));
    // Put back before the first check, so that a failing check cannot leave the short limit to
    // later tests.
    commands::set_confirmation_timeout(std::chrono::seconds(60));
    std::string error;
    for (const auto& event : stream_events(*f.sink))
        if (event.contains("toolResults")) error = event["toolResults"][0]["error"];
    // A confirmation that runs out reads the same as one the user refused.
    EXPECT_EQ(error, "User rejected");
    const auto events_before = f.sink->events().size();
    // The page's countdown ends with the wait: its answer may come just after. It is taken,
    // answers null and runs nothing; a second one finds nothing any more.
    const json card = f.sink->card("t1");
    EXPECT_EQ(f.invoke("chat_send_tool_confirmation", test::answer_card(card, true)).text, "null");
    // No new event means that the late approval ran no tool.
    EXPECT_EQ(f.sink->events().size(), events_before);
    EXPECT_FALSE(f.invoke("chat_send_tool_confirmation", test::answer_card(card, true)).ok);
    // Expired entries count as pending too, so zero shows that the late answer also removed the
    // entry kept for it.
    EXPECT_EQ(f.app->state().tool_confirmations->lock()->pending_count(), 0u);
}

// Works on the manager alone. A late answer needs the expired entry to be kept for a while, but
// users who never answer must not make the map grow without end.
TEST(ChatStreaming, ExpiredConfirmationsKeptForLateAnswersAreBounded) {
    ai::ToolConfirmationManager manager;
    // Goes ten over the limit, so that the oldest entries have to make room.
    for (std::size_t i = 0; i < ai::ToolConfirmationManager::kKeptExpired + 10; ++i) {
        auto [sender, receiver] = runtime::one_shot<bool>();
        const std::string id = "e" + std::to_string(i);
        const ai::ToolConfirmationManager::Key key{"m", id};
        // register_sender is an argument of expire and so runs first: the entry exists by the time
        // it expires, and expire gets the value that its own registration returned.
        manager.expire(key, manager.register_sender(key, std::move(sender)));
    }
    EXPECT_EQ(manager.pending_count(), ai::ToolConfirmationManager::kKeptExpired);
    std::optional<runtime::OneShotSender<bool>> sender;
    // The first one registered is among those pushed out, and its answer now finds nothing.
    EXPECT_EQ(manager.take({"m", "e0"}, sender), ai::ToolConfirmationManager::Taken::None);
    // This id counts as unknown only while the loop stops short of it: ids run up to kKeptExpired
    // + 9, so the check holds for a limit of 290 or less and needs another id above that.
    EXPECT_EQ(manager.take({"m", "e300"}, sender), ai::ToolConfirmationManager::Taken::None);
    // The loop's last index: it stops before kKeptExpired + 10.
    const std::string newest = "e" + std::to_string(ai::ToolConfirmationManager::kKeptExpired + 9);
    EXPECT_EQ(manager.take({"m", newest}, sender), ai::ToolConfirmationManager::Taken::Expired);
    // An expired entry hands out no sender, because nobody is waiting for the answer any more.
    EXPECT_FALSE(sender);
}

TEST(ChatStreaming, FragmentedCallsAreJoinedAndAFailedFollowUpStillEnds) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // Only the first piece has the id and the name; the later ones carry just the index and more
    // argument text. Joined by index 0, the arguments grow from an empty string to `{` and then to
    // `{}`.
    const json fragments = json::parse(R"({"stream": [
        {"tool_calls": [{"index": 0, "id": "f1", "type": "function", "function": {"name": "agent.list", "arguments": ""}}]},
        {"tool_calls": [{"index": 0, "function": {"arguments": "{"}}]},
        {"tool_calls": [{"index": 0, "function": {"arguments": "}"}}]}]})");
    f.peer->queue({fragments, {{"status", 502}, {"text", "gateway"}}});
    f.invoke("chat_send_message_streaming", test::send_input("s", "go"));
    auto events = stream_events(*f.sink);
    ASSERT_FALSE(events.empty());
    // The failed follow-up puts its error text and the done mark in one event, so the page is not
    // left waiting.
    EXPECT_EQ(events.back(), json({{"chunk", "LLM error: gateway"},
                                   {"done", true},
                                   {"messageId", events[0]["messageId"]},
                                   {"sessionId", "s"}}));
    auto stored = f.invoke("chat_get_session", {{"sessionId", "s"}}).value()["messages"][1];
    // The session keeps what the page was shown.
    EXPECT_EQ(stored["content"], "LLM error: gateway");
    // The session keeps the arguments parsed, as an object.
    EXPECT_EQ(stored["toolCalls"],
              json::array({json{{"id", "f1"}, {"tool", "agent.list"}, {"arguments", json::object()}}}));
    // The follow-up request sends the same arguments as JSON text, inside the assistant message
    // that comes after the system message and the question.
    EXPECT_EQ(f.peer->requests().at(1)["body"]["messages"][2]["tool_calls"][0]["function"]["arguments"],
              "{}");
}

TEST(ChatStreaming, TwentyExchangesWaitingOnConfirmationsLeaveTheTaskPoolFree) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    constexpr int kExchanges = 20;
    std::vector<json> firsts;
    // The sends run at the same time, so which session receives which call depends on timing.
    // Cards are therefore looked up by call id, not by session.
    for (int i = 0; i < kExchanges; ++i)
        firsts.push_back(
            test::tool_stream({test::tool_call("x" + std::to_string(i), "devnet.airdrop", "{}")}));
    f.peer->queue_all(firsts);
    // Follow-up requests come in no fixed order once the confirmations are answered, so they take
    // a common default reply instead of queued ones.
    f.peer->defaults(test::text_stream({"unused"}), test::text_stream({"ok"}));
    std::vector<std::future<testing::Answer>> answers;
    // Each send blocks until its exchange ends and so needs a thread of its own.
    for (int i = 0; i < kExchanges; ++i)
        answers.push_back(std::async(std::launch::async, [&f, i] {
            return f.invoke("chat_send_message_streaming", test::send_input("s" + std::to_string(i), "go"));
        }));
    ASSERT_TRUE(f.sink->wait(
        [](const auto& events) { return RecordingSink::count(events, "tool_confirmation") == kExchanges; }));
    // Every exchange waits for its user; the pool still answers other commands at once.
    const auto started = std::chrono::steady_clock::now();
    // These calls run one after another, and the 5 s checked below covers all twenty together. If
    // a waiting exchange held on to a pool worker, they would be stuck behind it.
    for (int i = 0; i < 20; ++i) {
        auto answer = f.app->invoke(
            "chat_invoke_tool", {{"toolCall", {{"id", "q"}, {"tool", "agent.list"}, {"arguments", nullptr}}}},
            std::chrono::seconds(5));
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.value()["success"], true);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // All exchanges are still waiting, so the calls above were answered beside them and not after
    // some had finished.
    EXPECT_EQ(f.app->state().tool_confirmations->lock()->pending_count(),
              static_cast<std::size_t>(kExchanges));
    // Even numbers approve and odd ones refuse; either way the exchange must end and answer null.
    for (int i = 0; i < kExchanges; ++i)
        EXPECT_TRUE(f.invoke("chat_send_tool_confirmation",
                             test::answer_card(f.sink->card("x" + std::to_string(i)), i % 2 == 0))
                        .ok);
    for (auto& answer : answers) EXPECT_EQ(answer.get().text, "null");
}

// ---- one tool for the pages ----

json invoke_tool(ChatFixture& f, const std::string& tool, const json& arguments) {
    auto answer = f.invoke("chat_invoke_tool",
                           {{"toolCall", {{"id", "i1"}, {"tool", tool}, {"arguments", arguments}}}});
    EXPECT_TRUE(answer.ok) << answer.text;
    auto value = answer.ordered();
    // Sorted by key, `data` would come first; `id` in front shows the order of the text itself.
    EXPECT_EQ(value.begin().key(), "id");
    return answer.value();
}

TEST(ChatInvokeTool, Outcomes) {
    ChatFixture f;
    // One tool call and the error it must give.
    struct Case {
        std::string tool;
        json arguments;
        std::string error;  // empty: success
    };
    const std::string not_available = " is not available from the assistant; nothing was done";
    // Names are matched with their case, so `Agent.list` is unknown. Arguments are checked before
    // availability: an empty pubkey gives `Missing pubkey`, while `abc` gets as far as the
    // not-available text. A value of the wrong type counts as missing, as with sidecar_id 5. Null
    // arguments are accepted where none are needed, and fs.list_dir without a path fails with the
    // same text as for a folder that does not exist.
    const Case cases[] = {
        {"agent.list", nullptr, ""},
        {"wallet.list", json::array(), ""},
        {"sidecar.list", nullptr, ""},
        {"Agent.list", nullptr, "Unknown tool: Agent.list"},
        {"subagent.kill", nullptr, "Unknown tool: subagent.kill"},
        {"wallet.switch", {{"pubkey", ""}}, "Missing pubkey"},
        {"wallet.switch", {{"pubkey", "abc"}}, "wallet.switch" + not_available},
        {"agent.register", {{"name", "n"}}, "agent.register" + not_available},
        {"x402.create_escrow", {{"amount_sol", 2}}, "x402.create_escrow" + not_available},
        {"devnet.airdrop", nullptr, "devnet.airdrop" + not_available},
        {"subagent.spawn", {{"task", "t"}}, "subagent.spawn" + not_available},
        {"sidecar.start", {{"sidecar_id", 5}}, "Missing sidecar_id"},
        {"sidecar.stop", nullptr, "Missing sidecar_id"},
        {"sidecar.start", {{"sidecar_id", "nope"}}, "Sidecar 'nope' non trovato"},
        {"fs.read_file", {{"path", ""}}, "Missing path"},
        {"fs.read_file", {{"path", "/nonexistent/x"}}, "No such file or directory (os error 2)"},
        {"fs.list_dir", nullptr, "Failed to read directory"},
        {"fs.list_dir", {{"path", "/nonexistent"}}, "Failed to read directory"},
    };
    for (const auto& c : cases) {
        auto result = invoke_tool(f, c.tool, c.arguments);
        EXPECT_EQ(result["id"], "i1");
        EXPECT_EQ(result["tool"], c.tool);
        EXPECT_TRUE(result["elapsedMs"].is_number_unsigned());
        if (c.error.empty()) {
            EXPECT_EQ(result["success"], true) << c.tool << " " << result.dump();
            EXPECT_TRUE(result["error"].is_null());
        } else {
            EXPECT_EQ(result["success"], false) << c.tool;
            EXPECT_TRUE(result["data"].is_null());
            EXPECT_EQ(result["error"], c.error) << c.tool;
        }
    }
    auto keystore = f.home.config_dir() / "master_keystore.dat";
    // The file must exist, or the refusal below could be mistaken for a missing file.
    std::ofstream(keystore) << "secret";
    auto refused = invoke_tool(f, "fs.read_file", {{"path", keystore.string()}});
    EXPECT_NE(refused["error"].get<std::string>().find("Access denied"), std::string::npos);
    // The home folder itself can be listed; the refusal above concerns the keystore and not
    // everything under the home.
    auto listed = invoke_tool(f, "fs.list_dir", {{"path", f.home.path().string()}});
    EXPECT_EQ(listed["data"]["isDir"], true);
    // A call without `tool` and `arguments` does not fit the command's input, so here the command
    // itself fails and there is no tool result.
    EXPECT_FALSE(f.invoke("chat_invoke_tool", {{"toolCall", {{"id", "x"}}}}).ok);
}

// Builds its own home instead of using ChatFixture, because the settings file has to be in place
// before the app starts and reads it.
TEST(ChatInvokeTool, ConfigGetHidesSecrets) {
    testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    DravikConfig config = DravikConfig::defaults();
    // Has something to hide in each part of the address: user info, path, query and fragment.
    config.network.devnet.rpc_url = "https://user:pw@rpc.example.com/path?api-key=k#frag";
    config.network.devnet.ws_url = "wss://rpc.example.com/?token=t";
    sidecar::SidecarConfig side;
    side.id = "sc";
    side.name = "Side";
    side.binary_path = "/bin/true";
    side.env = std::map<std::string, std::string>{{"API_KEY", "k1"}, {"OTHER", "k2"}};
    side.security.auth_token = "tok";
    config.sidecars.push_back(side);
    std::ofstream(home.config_dir() / "config.toml") << write_config_toml(config).value();
    testing::App app;
    auto answer = app.invoke("chat_invoke_tool",
                             {{"toolCall", {{"id", "c"}, {"tool", "config.get"}, {"arguments", nullptr}}}});
    auto data = answer.value()["data"];
    ASSERT_EQ(data["sidecars"].size(), 1u) << answer.text;
    EXPECT_TRUE(data["sidecars"][0]["security"]["auth_token"].is_null());
    // The names of the variables stay visible and every value is masked, whether or not its name
    // sounds secret.
    EXPECT_EQ(data["sidecars"][0]["env"], json({{"API_KEY", "********"}, {"OTHER", "********"}}));
    // Scheme and host remain, and each other part is replaced by its own mask.
    EXPECT_EQ(data["network"]["devnet"]["rpc_url"], "https://****@rpc.example.com/****?****#****");
    // A bare slash has no segment to mask, so it stays, and only the query is hidden.
    EXPECT_EQ(data["network"]["devnet"]["ws_url"], "wss://rpc.example.com/?****");
    // An address with nothing to hide must come through unchanged.
    EXPECT_EQ(data["network"]["localnet"]["rpc_url"], config.network.localnet.rpc_url);
    EXPECT_EQ(data["general"]["app_name"], "Quorvel Dravik");
    EXPECT_TRUE(data.contains("active_user_id"));
    // Searches the whole answer, so a copy of the token in some other member would be found too.
    // The quotes keep `auth_token` from matching.
    EXPECT_EQ(answer.text.find("\"tok\""), std::string::npos);
    EXPECT_EQ(answer.text.find("pw@"), std::string::npos);
}

// Every file under the sessions folder with its content: what a refused call must leave alone.
std::map<std::string, std::string> stored_files(const ChatFixture& f) {
    // Maps full path to full content, so comparing two of these maps shows a file added, removed
    // or rewritten.
    std::map<std::string, std::string> files;
    // With the error code, a sessions folder that does not exist yet gives an empty map instead of
    // an exception.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(f.home.config_dir() / "chat_sessions", ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

TEST(ChatSessionIds, IdsTheStoreCannotKeepAreRefusedBeforeAnythingRuns) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // The longest file name depends on the file system, so it is asked for where the sessions are
    // stored. With a limit of 255, the id may have 250 bytes beside `.json`, and one of 251 is
    // refused.
    const long name_max = ::pathconf(f.home.config_dir().c_str(), _PC_NAME_MAX);
    // pathconf gives -1 on failure; a value above 5 also keeps the subtraction below from wrapping
    // round.
    ASSERT_GT(name_max, 5);
    const std::size_t longest = static_cast<std::size_t>(name_max) - std::string(".json").size();
    const std::string unusable = "cannot name a session file";
    const std::string too_long = "Session id is " + std::to_string(longest + 1) + " bytes long; at most " +
                                 std::to_string(longest) + " bytes can be stored";
    struct Case {
        std::string id;
        std::string refusal;  // empty: kept
    };
    // The id with a zero byte needs its explicit length, or the string would stop after `a`. Three
    // ids are kept, each of a different letter; the last two cases sit on either side of the
    // limit.
    const std::vector<Case> cases = {
        {"", unusable},
        {".", unusable},
        {"..", unusable},
        {"a/b", unusable},
        {"../escape", unusable},
        {"a\\b", unusable},
        {std::string("a\0b", 3), unusable},
        {std::string(129, 'm'), ""},
        {std::string(200, 'n'), ""},
        {std::string(longest, 'o'), ""},
        {std::string(longest + 1, 'p'), too_long},
    };
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.id.size()) + " bytes: " + c.id.substr(0, 12);
        for (const char* command : {"chat_send_message", "chat_send_message_streaming"}) {
            // Both snapshots are taken anew before each command, because kept ids add requests and
            // files on the way.
            const auto requests = f.peer->requests().size();
            const auto files = stored_files(f);
            auto answer = f.invoke(command, test::send_input(c.id, "hi"));
            if (c.refusal.empty()) {
                EXPECT_TRUE(answer.ok) << command << " " << label << ": " << answer.text;
                // A kept id goes through both commands first and has its file checked after the
                // inner loop.
                continue;
            }
            ASSERT_FALSE(answer.ok) << command << " " << label;
            EXPECT_EQ(answer.value()["code"], "E_VALIDATION") << label;
            EXPECT_NE(answer.value()["message"].get<std::string>().find(c.refusal), std::string::npos)
                << command << " " << label << ": " << answer.text;
            // The same number of requests and the same files show that the refusal came before the
            // model was asked and before anything was stored.
            EXPECT_EQ(f.peer->requests().size(), requests) << command << " " << label;
            EXPECT_EQ(stored_files(f), files) << command << " " << label;
        }
        // Only kept ids go on from here. Two commands with a question and an answer each give the
        // four messages expected.
        if (!c.refusal.empty()) continue;
        // Kept whole, in its own file named after the id, with no temporary file left beside it.
        EXPECT_EQ(f.invoke("chat_get_session", {{"sessionId", c.id}}).value()["messages"].size(), 4u)
            << label;
        std::size_t named = 0;
        for (const auto& [path, text] : stored_files(f)) {
            EXPECT_EQ(path.find(".dtmp-"), std::string::npos) << path;
            // Adds one for a file whose whole name is the id plus `.json`; a shortened or altered
            // name would leave the count at 0.
            named += std::filesystem::path(path).filename() == c.id + ".json";
        }
        EXPECT_EQ(named, 1u) << label;
    }
    // A new start reads every kept session back.
    f.app.reset();
    // The old app is destroyed before this one is built, so two apps do not use the same home at
    // once.
    f.app = std::make_unique<testing::App>();
    // One for each kept id; the refused ones have left nothing that could be read back.
    EXPECT_EQ(f.invoke("chat_list_sessions").value().size(), 3u);
}

// The account a login opens: current and unlocked in the signer, active in config.toml.
void open_account(ChatFixture& f, const std::string& id) {
    auto& state = f.app->state();
    {
        // The block ends the write lock on the settings before the signer is called.
        auto manager = state.config_manager->write();
        auto& config = manager->config();
        // A test may open the same account again, and a second entry with the same id must not be
        // added.
        if (std::none_of(config.users.begin(), config.users.end(), [&](const auto& u) { return u.id == id; }))
            config.users.push_back(
                UserProfile{id, id, std::nullopt, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"});
        config.active_user_id = id;
    }
    signer::Keystore keystore;
    ASSERT_TRUE(state.signer_service
                    ->write_user_keystore(
                        id, "legal winner thank year wave sausage worth useful legal winner thank yellow",
                        "pw", signer::SecurityProfile::Standard, keystore)
                    .is_ok());
    // adopt_user_keystore takes over the keystore that write_user_keystore filled, so the local
    // one must not be used after this.
    state.signer_service->adopt_user_keystore(id, std::move(keystore), 30);
}

TEST(ChatSessionOwners, AnotherAccountSeesNoneOfTheFirstAccountsChats) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    open_account(f, "usr_a");
    f.invoke("chat_send_message", test::send_input("chat-a", "secret of a"));
    ASSERT_EQ(f.invoke("chat_list_sessions").value().size(), 1u);
    open_account(f, "usr_b");
    EXPECT_TRUE(f.invoke("chat_list_sessions").value().empty());
    EXPECT_FALSE(f.invoke("chat_get_session", {{"sessionId", "chat-a"}}).ok);
    // The same id from b is b's own conversation: a's history never reaches the model.
    f.invoke("chat_send_message", test::send_input("chat-a", "question of b"));
    const auto messages = f.peer->requests().back()["body"]["messages"];
    // The system message and b's question. With a's exchange as history there would be four.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]["content"], "question of b");
    open_account(f, "usr_a");
    auto mine = f.invoke("chat_get_session", {{"sessionId", "chat-a"}}).value()["messages"];
    // Still only a's own question and answer: b's exchange under the same id went to b's session.
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0]["content"], "secret of a");
}

// Every chat command answers as with no account open: nothing listed, read, renamed, deleted,
// created, sent or stored for `session`.
void expect_no_account_open(ChatFixture& f, const std::string& session) {
    const auto requests = f.peer->requests().size();
    const auto files = stored_files(f);
    // Listing is not refused; it gives an empty list, as for an account without chats.
    EXPECT_EQ(f.invoke("chat_list_sessions").text, "[]");
    // The same text as for an id that does not exist, so the answer does not reveal that the
    // session belongs to someone.
    const std::string not_found = R"({"code":"E_NOT_FOUND","message":"Session )" + session +
                                  R"( not found","recoverable":true,"userMessage":"errors.notFound"})";
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"chat_get_session", {{"sessionId", session}}},
             {"chat_rename_session", {{"sessionId", session}, {"title", "mine now"}}},
             {"chat_delete_session", {{"sessionId", session}}}})
        EXPECT_EQ(f.invoke(command, args).text, not_found) << command;
    // Creating and sending have no session to miss, so they are refused with the reason instead.
    const std::string refused = R"({"code":"E_VALIDATION","message":"No account is open: sign in to use )"
                                R"(the chats","recoverable":true,"userMessage":"errors.validation"})";
    EXPECT_EQ(f.invoke("chat_create_session").text, refused);
    // Counted before the sends: a refused streamed send must answer with the error and emit no
    // event.
    const auto events = f.sink->named("chat_stream_event").size();
    for (const char* command : {"chat_send_message", "chat_send_message_streaming"}) {
        auto answer = f.invoke(command, test::send_input(session, "who is there?"));
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.text, refused) << command;
    }
    EXPECT_EQ(f.sink->named("chat_stream_event").size(), events);
    EXPECT_EQ(f.peer->requests().size(), requests);
    EXPECT_EQ(stored_files(f), files);
}

TEST(ChatSessionOwners, WithNoAccountOpenNoAccountsChatsAreReachable) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // made_user leaves the new account open, so the message below is stored as Ada's without a
    // separate login.
    const std::string ada = made_user(f, "Ada", "ada pass");
    ASSERT_FALSE(ada.empty());
    ASSERT_TRUE(f.invoke("chat_send_message", test::send_input("chat-a", "secret of ada")).ok);
    ASSERT_TRUE(f.invoke("user_logout").ok);
    expect_no_account_open(f, "chat-a");

    // A new account sees none of them either, and Ada finds hers as she left them.
    ASSERT_FALSE(made_user(f, "Bea", "bea pass").empty());
    // An account is open now, so this empty list means that Bea has no chats and not that the
    // chats are closed.
    EXPECT_EQ(f.invoke("chat_list_sessions").text, "[]");
    log_in(f, ada, "ada pass");
    auto session = f.invoke("chat_get_session", {{"sessionId", "chat-a"}}).value();
    ASSERT_EQ(session["messages"].size(), 2u);
    EXPECT_EQ(session["messages"][0]["content"], "secret of ada");
    // The title still comes from the first message: the rename to `mine now` tried while no
    // account was open changed nothing.
    EXPECT_EQ(session["title"], "secret of ada");
}

// Polls the condition for up to 30 s.
bool eventually(const std::function<bool()>& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if (condition()) return true;
    // One last look after the deadline, for a condition that came true during the final sleep.
    return condition();
}

// Locked, by hand or by the auto-lock, an account is as closed as after a logout, while the
// settings still name it active; its passphrase opens it again.
TEST(ChatSessionOwners, ALockedAccountIsClosedToTheChats) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // One auto-lock "minute" of 200 ms, so that the timer is seen to lock.
    signer::SignerService::Options options;
    options.minute = std::chrono::milliseconds(200);
    // Replaced before the account is made, so that Ada is created and logged in through the
    // service with the short minute.
    f.app->state().signer_service =
        signer::SignerService::new_with_dir(f.home.config_dir(), f.app->runtime(), options);
    const std::string ada = made_user(f, "Ada", "ada pass");
    ASSERT_FALSE(ada.empty());
    struct Case {
        const char* name;
        std::uint64_t minutes;  // of the login
        bool by_hand;           // signer_lock; else the auto-lock
    };
    // With a minute of 200 ms, 10000 minutes are 2000 s, so the timer cannot be what locks the
    // first case. One minute is 200 ms, so the second locks by itself soon after the login.
    for (const Case c : {Case{"signer_lock", 10000, true}, Case{"the auto-lock", 1, false}}) {
        SCOPED_TRACE(c.name);
        auto switched = f.invoke(
            "user_switch",
            {{"input", {{"userId", ada}, {"passphrase", "ada pass"}, {"timeoutMinutes", c.minutes}}}});
        ASSERT_TRUE(switched.ok) << switched.text;
        // A session for each case, so that the first message read at the end belongs to this
        // round.
        const std::string session = std::string("chat-") + (c.by_hand ? "hand" : "timer");
        ASSERT_TRUE(f.invoke("chat_send_message", test::send_input(session, "secret of ada")).ok);
        if (c.by_hand) {
            ASSERT_TRUE(f.invoke("signer_lock").ok);
        }
        // True at once after signer_lock; for the timer this is the wait.
        ASSERT_TRUE(eventually([&] { return f.app->state().signer_service->is_locked(); }));
        // The settings still name Ada as active, so the refusals below must come from the signer's
        // state and not from the settings.
        EXPECT_EQ(f.app->state().config_manager->read()->config().active_user_id, ada);
        expect_no_account_open(f, session);

        ASSERT_TRUE(f.invoke("signer_unlock", {{"input", {{"passphrase", "ada pass"}}}}).ok);
        auto kept = f.invoke("chat_get_session", {{"sessionId", session}});
        ASSERT_TRUE(kept.ok) << kept.text;
        // The lock only closed the chats; the stored message is there again after the unlock.
        EXPECT_EQ(kept.value()["messages"][0]["content"], "secret of ada");
    }
}

// Waits until the peer has received `count` requests.
bool peer_received(const ChatFixture& f, std::size_t count) {
    return eventually([&] { return f.peer->requests().size() >= count; });
}

// An answer that comes after its account closed (a logout, or another account's login) is stored
// nowhere: not in the account that is open by now, and not in the closed one.
TEST(ChatSessionOwners, AnAnswerAfterItsAccountClosedIsStoredNowhere) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    const std::string ada = made_user(f, "Ada", "ada pass");
    const std::string bea = made_user(f, "Bea", "bea pass");
    ASSERT_FALSE(ada.empty() || bea.empty());
    struct Case {
        const char* command;
        bool log_out;  // else Bea logs in meanwhile
    };
    int round = 0;
    for (const Case c : {Case{"chat_send_message", false}, Case{"chat_send_message_streaming", false},
                         Case{"chat_send_message", true}, Case{"chat_send_message_streaming", true}}) {
        const std::string label =
            std::string(c.command) + (c.log_out ? " across a logout" : " across a switch");
        const std::string session = "late-" + std::to_string(++round);
        const std::string gate = "gate-" + std::to_string(round);
        const bool streamed = std::string(c.command) == "chat_send_message_streaming";
        json reply = streamed ? test::text_stream({"late ", "answer"}) : test::text_reply("late answer");
        // The peer holds this reply until the named gate is opened, which keeps the exchange
        // unfinished while the account changes.
        reply["hold_until"] = gate;
        f.peer->queue({reply});
        log_in(f, ada, "ada pass");
        // Taken just before the send, because requests of earlier rounds are still in the peer's
        // list.
        const auto before = f.peer->requests().size();
        auto pending = std::async(std::launch::async, [&f, c, session] {
            return f.invoke(c.command, test::send_input(session, "ask"));
        });
        // The request must have reached the peer while Ada was open. If the account closed
        // earlier, the send would be refused and no late answer would exist.
        ASSERT_TRUE(peer_received(f, before + 1)) << label;
        if (c.log_out)
            ASSERT_TRUE(f.invoke("user_logout").ok);
        else
            log_in(f, bea, "bea pass");
        // Opened only after the logout or the switch is complete, so that the answer is certain to
        // come late.
        f.peer->open(gate);
        // The streamed command ends as usual; the plain one answers as for a closed account.
        EXPECT_EQ(pending.get().ok, streamed) << label;
        // After the switch Bea is open and her list can be read; after a logout there is no
        // account to look into.
        if (!c.log_out) {
            EXPECT_TRUE(f.invoke("chat_list_sessions").value().empty()) << label;
            EXPECT_FALSE(f.invoke("chat_get_session", {{"sessionId", session}}).ok) << label;
        }
        log_in(f, ada, "ada pass");
        auto messages = f.invoke("chat_get_session", {{"sessionId", session}}).value()["messages"];
        // The question was stored while Ada was open and stays. The answer is missing even though
        // Ada is open again.
        ASSERT_EQ(messages.size(), 1u) << label;
        EXPECT_EQ(messages[0]["content"], "ask") << label;
    }
    // Nothing of those exchanges went anywhere else.
    for (const auto& [path, text] : stored_files(f))
        if (path.find("late-") != std::string::npos) {
            // Sessions lie in a folder named after the account id, so a `late-` file outside Ada's
            // folder would mean that an answer was stored in the wrong account.
            EXPECT_NE(path.find("/" + ada + "/"), std::string::npos) << path;
        }
}

// ---- quitting ----

// A command sent without waiting for it: the future is ready the moment the command answers.
std::future<ipc::Reply> send_unanswered(ChatFixture& f, const std::string& command, const json& args) {
    // The reply callback can run after this function has returned, so it shares ownership of the
    // promise.
    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto future = promise->get_future();
    EXPECT_TRUE(f.app->dispatcher().dispatch(
        ipc::Call{command, args, [promise](ipc::Reply reply) { promise->set_value(std::move(reply)); }}));
    return future;
}

TEST(ChatQuit, ShutdownWaitsForEveryExchangeAndNoConfirmationHoldsIt) {
    ChatFixture f;
    ASSERT_TRUE(f.peer);
    // Three times the 20 s given to the shutdown below, so a confirmation left to run out would
    // make the shutdown fail.
    commands::set_confirmation_timeout(std::chrono::seconds(60));
    // One exchange waits for its user; another is still streaming when the quit begins and asks
    // for a confirmation only after it; a plain one waits for its reply.
    std::vector<json> slow_then_tool;
    // Ten chunks at 100 ms each keep this stream going for about a second, so its tool call comes
    // after the quit has begun.
    for (int i = 0; i < 10; ++i) slow_then_tool.push_back({{"text", "chunk "}});
    slow_then_tool.push_back(
        {{"tool_calls", test::call_list({test::tool_call("late-ask", "fs.read_file", R"({"path":"/x"})")})}});
    json slow = {{"stream", slow_then_tool}, {"delay_ms", 100}};
    json held_plain = test::text_reply("plain answer");
    held_plain["hold_ms"] = 800;
    // Each reply is queued just before the command meant to take it, and the waits in between make
    // sure it has been taken. Queued all at once, the three commands could swap replies.
    f.peer->queue({test::tool_stream({test::tool_call("asked", "fs.read_file", R"({"path":"/x"})")})});
    f.peer->defaults(test::text_stream({"unused"}), test::text_stream({"after the tools"}));
    auto waiting = send_unanswered(f, "chat_send_message_streaming", test::send_input("waiting", "go"));
    ASSERT_TRUE(f.sink->wait(
        [](const auto& events) { return RecordingSink::count(events, "tool_confirmation") == 1; }));
    f.peer->queue({slow});
    auto streaming = send_unanswered(f, "chat_send_message_streaming", test::send_input("streaming", "go"));
    // An event of this session shows that the slow reply has been taken, so the next one queued
    // goes to the plain send.
    ASSERT_TRUE(f.sink->wait([](const auto& events) {
        for (const auto& event : events)
            if (event.name == "chat_stream_event" && event.payload["sessionId"] == "streaming") return true;
        return false;
    }));
    f.peer->queue({held_plain});
    const auto requests = f.peer->requests().size();
    auto plain = send_unanswered(f, "chat_send_message", test::send_input("plain", "go"));
    // The plain exchange must be under way when the shutdown begins; its reply is held for another
    // 800 ms.
    ASSERT_TRUE(peer_received(f, requests + 1));

    // Before the shutdown, because the exchange that is asking its user would otherwise keep
    // waiting. The confirmation that comes up later, in the slow stream, must end as rejected too.
    commands::cancel_pending_confirmations(f.app->state());
    EXPECT_TRUE(f.app->runtime().shutdown_within(std::chrono::seconds(20)));
    // Every exchange has answered and stored its answer before the shutdown returned.
    for (auto* answer : {&waiting, &streaming, &plain})
        ASSERT_EQ(answer->wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(waiting.get().json, "null");
    EXPECT_EQ(streaming.get().json, "null");
    // The plain exchange was not cut short: it got its held reply and answered with it.
    EXPECT_EQ(json::parse(plain.get().json)["content"], "plain answer");
    std::vector<std::string> rejected;
    for (const auto& event : stream_events(*f.sink))
        if (event.contains("toolResults") && event["toolResults"][0]["error"] == "User rejected")
            rejected.push_back(event["sessionId"]);
    // The order follows from the timing: `waiting` is rejected by the cancel at once, `streaming`
    // only when its tool call arrives after the ten chunks.
    EXPECT_EQ(rejected, (std::vector<std::string>{"waiting", "streaming"}));
    // Read from the store itself: with the runtime stopped no task runs, chat_get_session's included.
    for (const char* session : {"waiting", "streaming", "plain"}) {
        auto stored = f.app->state().chat_manager->lock()->get_session(session);
        ASSERT_TRUE(stored) << session;
        // Question and answer: a rejected tool still leads to a follow-up and a stored answer,
        // even during the shutdown.
        EXPECT_EQ(stored->messages.size(), 2u) << session;
    }
    EXPECT_EQ(f.app->state().tool_confirmations->lock()->pending_count(), 0u);
}

}  // namespace
}  // namespace dravik
