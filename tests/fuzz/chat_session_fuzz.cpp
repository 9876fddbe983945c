// Reads arbitrary text as a chat session file; a session that reads must write back to a text
// that reads as the same session. The same text replayed as a session's journal changes the
// session only as far as its lines follow on, and what it makes still writes back to a file that
// reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/chat_sessions.h"
#include "ai/session_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    dravik::ai::ChatSession base{"s", "t", "c", "u", {}};
    const auto replay = dravik::ai::replay_journal(base, text, {}, "s");
    if (replay.foreign && (replay.applied != 0 || !base.messages.empty())) std::abort();
    if (base.messages.size() > replay.applied) std::abort();
    if (dravik::ai::parse_session_file(dravik::ai::session_file_text(base)).is_error()) std::abort();
    auto session = dravik::ai::parse_session_file(text);
    if (session.is_error()) return 0;
    const std::string written = dravik::json::to_pretty(session.value());
    auto again = dravik::ai::parse_session_file(written);
    if (again.is_error() || dravik::json::to_pretty(again.value()) != written) std::abort();
    // The store's own writer, compact below its deepest indented level, reads back the same.
    const std::string stored = dravik::ai::session_file_text(session.value());
    auto reread = dravik::ai::parse_session_file(stored);
    if (reread.is_error() || dravik::json::to_pretty(reread.value()) != written) std::abort();
    return 0;
}
