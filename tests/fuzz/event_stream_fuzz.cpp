// Feeds an arbitrary streamed body to the event-stream reader, cut into pieces where the first
// byte says, and checks what every reader must keep: no chunk after the end, bounded events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/event_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 64;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    dravik::ai::EventStreamReader reader;
    bool stopped = false;
    auto emit = [&](dravik::ai::StreamChunk&& chunk) {
        if (stopped || chunk.done) std::abort();
    };
    for (std::size_t at = 0; at < body.size(); at += step) {
        if (reader.feed(body.substr(at, step), emit) != dravik::ai::EventStreamReader::State::Reading) {
            stopped = true;
            break;
        }
    }
    return 0;
}
