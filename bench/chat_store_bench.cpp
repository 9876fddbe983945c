// The chat session store's figures: the size and write time of a session file holding deeply
// nested tool arguments, written one member per line at every level (the writer of the other
// files) beside the session writer, and the start of a store whose folder holds one large
// session file, read whole beside left unread.
//
//   build/bench/chat_store_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ai/chat_sessions.h"
#include "nested_json.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

ai::ChatSession deep_session(std::size_t depth) {
    ai::ChatSession session{"bench", "t", "c", "u", {}};
    json::Value arguments = json::Value::array();
    for (int i = 0; i < 10; ++i) arguments.push_back(test_support::nested_arrays(depth));
    ai::StoredMessage message{"m", "assistant", "", std::nullopt, std::nullopt, "t"};
    message.tool_calls.emplace();
    message.tool_calls->push_back(ai::ToolCall{"c1", "fs.read_file", std::move(arguments)});
    session.messages.push_back(std::move(message));
    return session;
}

// Arg 0: depth; arg 1: 0 the every-level writer, 1 the session writer.
void BM_SessionFileWrite(benchmark::State& state) {
    const auto session = deep_session(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text =
            state.range(1) == 0 ? json::to_pretty(session) : ai::session_file_text(session);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SessionFileWrite)
    ->ArgsProduct({{100, 500}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arg 0: 0 the file is read whole at start, 1 it is left unread (the default bound).
void BM_StartWithLargeSessionFile(benchmark::State& state) {
    static const fs::path dir = [] {
        fs::path made = fs::temp_directory_path() / ("chat-store-bench-" + std::to_string(::getpid()));
        fs::create_directories(made);
        std::ofstream(made / "large.json", std::ios::binary)
            << R"({"id":"large","title":"t","createdAt":"c","updatedAt":"u","messages":[)"
            << R"({"id":"m","role":"user","content":")" << std::string(160u << 20, 'x')
            << R"(","toolCalls":null,"toolResults":null,"timestamp":"t"}]})";
        std::atexit([] { fs::remove_all(dir); });
        return made;
    }();
    ai::StoreLimits limits;
    if (state.range(0) == 0) limits.max_file_bytes = 1ull << 40;
    std::size_t loaded = 0;
    for (auto _ : state) {
        auto store = ai::ChatSessionManager::create_in(dir, limits);
        loaded = store.list_sessions().size();
    }
    state.counters["sessions_loaded"] = static_cast<double>(loaded);
}
BENCHMARK(BM_StartWithLargeSessionFile)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace dravik

BENCHMARK_MAIN();
