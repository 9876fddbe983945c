#include "ai/event_stream.h"

#include <gtest/gtest.h>

#include "util/utf8.h"

namespace dravik::ai {
namespace {

// What a body gives, fed in the given pieces: one line per chunk, "content|calls|done".
struct Outcome {
    std::vector<std::string> chunks;
    EventStreamReader::State state;
};

std::string describe(const StreamChunk& chunk) {
    std::string calls = "-";
    if (chunk.tool_calls) {
        calls = std::to_string(chunk.tool_calls->size());
        for (const auto& call : *chunk.tool_calls)
            calls += ":" + call.id + "/" + call.function.name + "/" + call.function.arguments;
    }
    return chunk.content + "|" + calls + "|" + (chunk.done ? "done" : "");
}

Outcome read_pieces(const std::vector<std::string>& pieces) {
    EventStreamReader reader;
    Outcome out{{}, EventStreamReader::State::Reading};
    for (const auto& piece : pieces) {
        out.state = reader.feed(piece, [&](StreamChunk&& chunk) { out.chunks.push_back(describe(chunk)); });
        if (out.state != EventStreamReader::State::Reading) break;
    }
    return out;
}

std::string delta(const std::string& content) {
    return R"(data: {"choices":[{"delta":{"content":")" + content + R"("}}]})";
}

TEST(EventStream, Framing) {
    using S = EventStreamReader::State;
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> chunks;
        S state;
    };
    const std::vector<Case> cases = {
        {"content then done in one piece", {delta("Hi") + "\n\ndata: [DONE]\n\n"}, {"Hi|-|"}, S::Done},
        {"event split over pieces",
         {delta("Hel").substr(0, 20), delta("Hel").substr(20) + "\n", "\n"},
         {"Hel|-|"},
         S::Reading},
        {"nothing before the blank line", {delta("x") + "\n"}, {}, S::Reading},
        {"two data lines in one event",
         {delta("a") + "\n" + delta("b") + "\n\n"},
         {"a|-|", "b|-|"},
         S::Reading},
        {"no blank after the colon",
         {R"(data:{"choices":[{"delta":{"content":"x"}}]})"
          "\n\n"},
         {},
         S::Reading},
        {"CRLF framing",
         {delta("a") + "\r\n\r\n" + delta("b") + "\r\n\r\ndata: [DONE]\r\n\r\n"},
         {"a|-|", "b|-|"},
         S::Done},
        {"DONE with a trailing CR", {"data: [DONE]\r\n\n"}, {}, S::Done},
        {"delta without content",
         {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})"
          "\n\n"},
         {"|-|"},
         S::Reading},
        {"empty choices (usage report)",
         {R"(data: {"choices":[],"usage":{}})"
          "\n\n"},
         {},
         S::Reading},
        {"not JSON, comments and other fields",
         {": ping\n\nevent: x\ndata: nope\nid: 1\n\n"},
         {},
         S::Reading},
        {"lines after DONE are not read", {"data: [DONE]\n" + delta("late") + "\n\n"}, {}, S::Done},
        {"one complete call, one without id",
         {R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"a","type":"function","function":{"name":"n","arguments":"{}"}},{"type":"function","function":{"name":"m","arguments":"{}"}}]}}]})"
          "\n\n"},
         {"|-|"},
         S::Reading},
        {"whole calls without index",
         {R"(data: {"choices":[{"delta":{"tool_calls":[["a","function",["agent.list","{}"]]]}}]})"
          "\n\n"},
         {"|1:a/agent.list/{}|"},
         S::Reading},
        {"fragments keyed by index are joined",
         {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","type":"function","function":{"name":"fs.read_file","arguments":""}}]}}]})"
          "\n\n",
          R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"pa"}}]}}]})"
          "\n\n",
          R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"th\":\"/x\"}"}}]}}]})"
          "\n\n"},
         {"|1:c1/fs.read_file/|", "|1:c1/fs.read_file/{\"pa|", "|1:c1/fs.read_file/{\"path\":\"/x\"}|"},
         S::Reading},
        {"a second indexed call joins the first",
         {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"n","arguments":"{}"}}]}}]})"
          "\n\n",
          R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"m","arguments":"[]"}}]}}]})"
          "\n\n"},
         {"|1:a/n/{}|", "|2:a/n/{}:b/m/[]|"},
         S::Reading},
        {"invalid UTF-8 is replaced",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xff"
          "b\"}}]}\n\n"},
         {"a\xEF\xBF\xBD"
          "b|-|"},
         S::Reading},
        {"a character split between pieces stays whole",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"\xC3", "\xA9\"}}]}\n\n"},
         {"\xC3\xA9|-|"},
         S::Reading},
    };
    for (const auto& c : cases) {
        auto out = read_pieces(c.pieces);
        EXPECT_EQ(out.chunks, c.chunks) << c.name;
        EXPECT_EQ(out.state, c.state) << c.name;
    }
}

// What a chunk of each payload would be when read from the whole parsed document.
std::vector<std::string> from_documents(const std::vector<std::string>& payloads) {
    ToolCallAssembler assembler;
    std::vector<std::string> chunks;
    for (const auto& payload : payloads) {
        auto document = nlohmann::json::parse(repair_utf8(payload), nullptr, false);
        if (!document.is_object()) continue;
        auto choices = document.find("choices");
        if (choices == document.end() || !choices->is_array() || choices->empty()) continue;
        StreamChunk chunk;
        const auto& first = (*choices)[0];
        auto delta = first.is_object() ? first.find("delta") : first.end();
        if (first.is_object() && delta != first.end() && delta->is_object()) {
            auto content = delta->find("content");
            if (content != delta->end() && content->is_string()) chunk.content = *content;
            auto calls = delta->find("tool_calls");
            if (calls != delta->end()) chunk.tool_calls = assembler.take(*calls);
        }
        chunks.push_back(describe(chunk));
    }
    return chunks;
}

// The reader keeps only a few fields of each event; whatever the shape of the rest, its chunks are
// those of the whole document.
TEST(EventStream, ChunksAreThoseOfTheWholeDocument) {
    const std::vector<std::string> payloads = {
        R"({"choices":[{"delta":{"content":"a\"b\\c\/d\n\t\u00e9\ud83d\ude00\u0000"}}]})",
        "{\"choices\":[{\"delta\":{\"content\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}}]}",
        R"({"choices":[{"delta":{"content":null}}]})",
        R"({"choices":[{"delta":{"content":["x"],"role":"assistant"}}]})",
        R"({"choices":[{"delta":{"list":[{"content":"no"}],"content":"yes"}}]})",
        R"({"choices":[{"delta":[{"content":"no"}]}]})",
        R"({"choices":[{"delta":null}]})",
        R"({"choices":[{"delta":"text"}]})",
        R"({"choices":[7,{"delta":{"content":"second"}}]})",
        R"({"choices":[[{"delta":{"content":"nested"}}]]})",
        R"({"choices":[{"index":0,"delta":{"content":"x"}},{"delta":{"content":"y"}}]})",
        R"({"choices":{"0":{"delta":{"content":"x"}}}})",
        R"({"choices":"none"})",
        R"([{"choices":[{"delta":{"content":"x"}}]}])",
        R"("choices")",
        R"(null)",
        R"({"meta":{"choices":[{"delta":{"content":"deep"}}]},"choices":[{"delta":{"content":"top"}}]})",
        R"({"choices":[{"message":{"delta":{"content":"no"}},"delta":{"x":{"content":"no"},"content":"yes"}}]})",
        R"({"choices":[{"delta":{"content":"first","content":"last"}}]})",
        R"({"choices":[{"delta":{"content":"kept","content":5}}]})",
        R"({"choices":[{"delta":{"content":"a"},"delta":{"role":"x"}}]})",
        R"({"choices":[{"delta":{"content":"a"}}],"choices":[]})",
        R"({"choices":[],"choices":[{"delta":{"content":"again"}}]})",
        R"({"choices":[{"delta":{"content":"x"}}]} trailing)",
        R"({"choices":[{"delta":{"content":"x"}}]}   )",
        R"({"choices":[{"delta":{"content":"x"}}])",
        R"({"choices":[{"delta":{"content":"x"}}]}{})",
        R"({"choices":[{"delta":{"content":"\ud800"}}]})",
        R"({"choices":[{"delta":{"content":1e400}}]})",
        "{\"choices\":[{\"delta\":{\"content\":\"bad\xC0\xAF\xED\xA0\x80\xF5\x80\x80\x80 end\"}}]}",
        "{\"choices\":[{\"delta\":{\"content\":\"x\"}}],\xFF\"k\":1}",
        R"({"choices":[{"delta":{"tool_calls":null}}]})",
        R"({"choices":[{"delta":{"tool_calls":"x"}}]})",
        R"({"choices":[{"delta":{"tool_calls":[]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"id":"w","type":"function","function":{"name":"whole","arguments":"{}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":-0,"id":"s","function":{"name":"signed","arguments":"{}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1.0,"id":"f","function":{"name":"float","arguments":"{}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":3,"id":"c","type":"function","function":{"name":"n","arguments":"{\"a\":"},"extra":{"deep":[1,{"x":[true,false,null]}]}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":3,"function":{"arguments":"1}","arguments":"2}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":3,"id":"c2"},{"index":18446744073709551615,"id":"big","function":{"name":"m"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":4,"id":"d"}],"tool_calls":[{"index":5,"id":"e","function":{"name":"k"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":6,"id":"g","function":{"name":"h"}}],"tool_calls":1}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":7,"id":"i","function":{"name":"j"}}]}}],"x":[}})",
        R"({"choices":[{"delta":{"tool_calls":[["p","function",["agent.list","{}"]]]}}]})",
    };
    std::string body;
    for (const auto& payload : payloads) body += "data: " + payload + "\n\n";
    std::vector<std::string> chunks;
    EventStreamReader reader;
    reader.feed(body, [&](StreamChunk&& chunk) { chunks.push_back(describe(chunk)); });
    EXPECT_EQ(chunks, from_documents(payloads));
}

TEST(EventStream, OneEventMayNotOutgrowItsCap) {
    EventStreamReader reader;
    std::string big(EventStreamReader::kMaxEventBytes / 2, 'x');
    int chunks = 0;
    auto count = [&](StreamChunk&&) { ++chunks; };
    EXPECT_EQ(reader.feed("data: " + big, count), EventStreamReader::State::Reading);
    EXPECT_EQ(reader.feed(big + "\n", count), EventStreamReader::State::TooLarge);
    // Many small events add up to more than the cap without ending the stream.
    EventStreamReader many;
    const std::string event = delta(std::string(1000, 'y')) + "\n\n";
    for (std::size_t sent = 0; sent < 2 * EventStreamReader::kMaxEventBytes; sent += event.size())
        ASSERT_EQ(many.feed(event, count), EventStreamReader::State::Reading);
    EXPECT_EQ(chunks,
              static_cast<int>((2 * EventStreamReader::kMaxEventBytes + event.size() - 1) / event.size()));
}

}  // namespace
}  // namespace dravik::ai
