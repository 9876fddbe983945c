#pragma once
// Reads a streamed chat-completions body (server-sent events) into StreamChunks. Bytes go in as
// the network hands them over; a chunk comes out for every "data: " line of every finished event.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai/protocol.h"

namespace dravik::ai {

// A provider may stream one tool call in fragments (id and name first, argument text later),
// keyed by "index"; the pieces are joined here so that the consumer sees whole calls.
class ToolCallAssembler {
public:
    // Takes one delta's "tool_calls"; returns the list the chunk carries (none when unusable).
    std::optional<std::vector<ToolCallRequest>> take(const nlohmann::json& tool_calls);

private:
    struct Slot {
        std::optional<std::string> id;
        std::optional<std::string> type;
        std::optional<std::string> name;
        std::string arguments;
    };
    std::map<std::uint64_t, Slot> m_slots;
};

class EventStreamReader {
public:
    // One event (the text up to its blank line) may not outgrow this; a stream that tries ends.
    static constexpr std::size_t kMaxEventBytes = 1024 * 1024;

    enum class State { Reading, Done, TooLarge };
    using Emit = std::function<void(StreamChunk&&)>;

    // Feeds the next piece of the body. Done: a "data: [DONE]" line was read, the rest of the
    // body is not wanted. TooLarge: an event outgrew the cap. Chunks go out through emit.
    State feed(std::string_view bytes, const Emit& emit);

    State state() const { return m_state; }

    static StreamChunk final_chunk() { return StreamChunk{"", std::nullopt, true}; }

private:
    void line(std::string_view text, const Emit& emit);
    void finish_event(const Emit& emit);
    void data(std::string_view payload, const Emit& emit);

    std::string m_partial;                    // a line whose line feed has not arrived yet
    std::string m_payloads;                   // the "data: " texts of the unfinished event, joined
    std::vector<std::size_t> m_payload_ends;  // where each of them ends in m_payloads
    std::size_t m_event_bytes = 0;
    State m_state = State::Reading;
    ToolCallAssembler m_assembler;
};

}  // namespace dravik::ai
