/*
 * Pins the JSON text built for a chat model's service, the reading of its replies, and the records
 * that carry a tool call and its result. Outgoing records are compared as whole strings, so member
 * order, explicit nulls and number formatting all count. Replies are read leniently: missing parts
 * become empty values, and a tool call that does not fit is dropped without failing the reply. A
 * call's arguments arrive as text and are parsed only when it is mapped to the app's own form.
 */
#include "ai/protocol.h"

#include <gtest/gtest.h>

#include <limits>

#include "ai/tools.h"
#include "commands/chat_tools.h"

namespace dravik::ai {
namespace {

using nlohmann::json;

TEST(Protocol, RequestBodyHasExactlyTheSevenMembersInKeyOrder) {
    std::vector<ChatMessage> messages = {
        {"system", "be brief", std::nullopt, std::nullopt},
        {"assistant", "", std::vector<ToolCallRequest>{}, std::nullopt},
        {"tool", "null", std::nullopt, ""},
    };
    // An unset tool_calls or tool_call_id leaves its member out, while an empty one is written as
    // [] or "". Unset tools are different: they appear as null. The temperature shows the float
    // widened to double, so 0.7f prints as 0.699999988079071.
    EXPECT_EQ(
        build_request_body({"m", 0.7f, 4096}, messages, std::nullopt, false),
        R"({"max_tokens":4096,"messages":[{"content":"be brief","role":"system"},)"
        R"({"content":"","role":"assistant","tool_calls":[]},{"content":"null","role":"tool","tool_call_id":""}],)"
        R"("model":"m","stream":false,"temperature":0.699999988079071,"tool_choice":"auto","tools":null})");
    // 1.5 is exact in binary, so it survives the widening from float and prints as it was given.
    auto streamed =
        json::parse(build_request_body({"x", 1.5f, 1}, {}, commands::build_quorvel_tools(), true));
    EXPECT_EQ(streamed["stream"], true);
    EXPECT_EQ(streamed["temperature"].dump(), "1.5");
    EXPECT_EQ(streamed["tools"].size(), 13u);
    // JSON has no number for infinity. The body must still parse, with null in its place.
    auto not_finite =
        json::parse(build_request_body({"x", std::numeric_limits<float>::infinity(), 1}, {}, {}, true));
    EXPECT_TRUE(not_finite["temperature"].is_null());
}

TEST(Protocol, CatalogueHoldsThirteenToolsInOrder) {
    auto tools = commands::build_quorvel_tools();
    // An assertion, because the indexes up to 8 below would run past the end of a shorter list.
    ASSERT_EQ(tools.size(), 13u);
    EXPECT_EQ(tools.front().function.name, "agent.list");
    EXPECT_EQ(tools.back().function.name, "fs.list_dir");
    EXPECT_EQ(to_json(tools[0]).dump(),
              R"({"function":{"description":"List all registered agents in the app.","name":"agent.list",)"
              R"("parameters":{"properties":{},"required":[],"type":"object"}},"type":"function"})");
    EXPECT_EQ(tools[1].function.parameters["properties"]["protocols"].dump(),
              R"({"items":{"type":"string"},"type":"array"})");
    EXPECT_EQ(tools[8].function.name, "devnet.airdrop");
    // A tool with no mandatory parameter still carries the member, as an empty array.
    EXPECT_EQ(tools[8].function.parameters["required"], json::array());
    EXPECT_EQ(tools[7].function.parameters["required"], json({"recipient", "amount_sol"}));
}

TEST(Protocol, SingleReplyReading) {
    struct Case {
        const char* body;
        const char* content;
        int calls;  // -1: no list
    };
    // In the fourth case the second call has only an id, so it is dropped and one remains.
    // Arguments given as an object instead of text drop their call too, which leaves an empty
    // list, not an absent one. The nested arrays are the same records written by position.
    const Case cases[] = {
        {"{}", "", -1},
        {R"({"choices":[]})", "", -1},
        {R"({"choices":[{"message":{"content":"hi"}}]})", "hi", -1},
        {R"({"choices":[{"message":{"content":null,"tool_calls":[)"
         R"({"id":"a","type":"function","function":{"name":"agent.list","arguments":"{}"}},{"id":"b"}]}}]})",
         "", 1},
        {R"({"choices":[{"message":{"content":"x","tool_calls":[]}}]})", "x", 0},
        {R"({"choices":[{"message":{"tool_calls":[{"id":"a","type":"f","function":{"name":"n","arguments":{}}}]}}]})",
         "", 0},
        {R"({"choices":[{"message":{"tool_calls":[["a","f",["n","{}"]]]}}]})", "", 1},
        {R"({"choices":[{"message":{"tool_calls":null}}]})", "", -1},
    };
    for (const auto& c : cases) {
        auto reply = parse_single_reply(c.body);
        ASSERT_TRUE(reply.is_ok()) << c.body;
        EXPECT_EQ(reply.value().role, "assistant");
        EXPECT_EQ(reply.value().content, c.content) << c.body;
        // -1 and 0 are different outcomes: no list at all for a missing or null member, an empty
        // list for one that held no usable call.
        if (c.calls < 0)
            EXPECT_FALSE(reply.value().tool_calls) << c.body;
        else
            EXPECT_EQ(reply.value().tool_calls->size(), static_cast<std::size_t>(c.calls)) << c.body;
    }
    // Text that is not JSON is an error, unlike {} above, which reads as an empty reply.
    EXPECT_EQ(parse_single_reply("not json").error(), "error decoding response body");
}

TEST(Tools, MappingAndDangerousNames) {
    struct Case {
        const char* arguments;
        const char* mapped;
    };
    // Text that does not parse as a whole maps to null: the stray x after {"a":1} discards the
    // object before it. Blanks around a value do no harm.
    for (const Case& c : {Case{"{}", "{}"}, Case{"", "null"}, Case{R"({"a":1} x)", "null"},
                          Case{" [1] ", "[1]"}, Case{R"({"path":"/tmp"})", R"({"path":"/tmp"})"}}) {
        ToolCall call = map_ai_toolcall({"id1", "ignored", {"fs.read_file", c.arguments}});
        EXPECT_EQ(call.id, "id1");
        EXPECT_EQ(call.tool, "fs.read_file");
        EXPECT_EQ(call.arguments.dump(), c.mapped) << c.arguments;
    }
    // Each name is checked by itself and printed on failure, so one missing entry does not hide
    // the next.
    for (const char* name : {"sidecar.stop", "wallet.switch", "subagent.kill", "fs.write_file",
                             "subagent.spawn", "devnet.airdrop", "fs.delete_file", "x402.create_escrow",
                             "sidecar.start", "fs.read_file", "fs.list_dir"})
        EXPECT_TRUE(commands::is_dangerous_tool(name)) << name;
    // The match is exact: a capital letter or a trailing space makes a different name.
    for (const char* name : {"agent.list", "agent.register", "wallet.list", "sidecar.list", "config.get",
                             "Sidecar.stop", "sidecar.stop ", ""})
        EXPECT_FALSE(commands::is_dangerous_tool(name)) << name;
}

TEST(Tools, ResultRecordWritesErrorAsNullAndReadsArrays) {
    ToolResult result{"c1", "agent.list", true, json::array(), std::nullopt, 3};
    EXPECT_EQ(dravik::json::to_text(result),
              R"({"id":"c1","tool":"agent.list","success":true,"data":[],"error":null,"elapsedMs":3})");
    // An array fills the record by position, in the order the members are written above: id, tool,
    // success, data, error, elapsedMs.
    auto read = dravik::json::read<ToolResult>(json::parse(R"(["c2","t",false,null,"boom",0])"));
    ASSERT_TRUE(read.is_ok()) << read.error();
    EXPECT_EQ(read.value().error, "boom");
    // Arguments may be null but not absent, so a call without the member is refused.
    EXPECT_TRUE(dravik::json::read<ToolCall>(json::parse(R"({"id":"a","tool":"t"})")).is_error());
    EXPECT_TRUE(
        dravik::json::read<ToolCall>(json::parse(R"({"id":"a","tool":"t","arguments":null})")).is_ok());
}

}  // namespace
}  // namespace dravik::ai
