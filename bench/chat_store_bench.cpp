// The chat session store's figures: the size and write time of a session file holding deeply
// nested tool arguments, written one member per line at every level (the writer of the other
// files) beside the session writer; the start of a store whose folder holds one large session
// file, read whole beside left unread; and, with 1, 100 and 1,000 earlier exchanges in the
// session, the cost of storing one message until it is on disk and how long a command of the
// pages waits for the store while an exchange keeps writing (bench/growth/chat_store.py).
//
//   build/bench/chat_store_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ai/chat_sessions.h"
#include "nested_json.h"
#include "runtime/guarded.h"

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

// A folder of its own for one case, removed with it.
struct BenchFolder {
    fs::path path;
    BenchFolder() {
        static int made = 0;
        path = fs::temp_directory_path() /
               ("chat-store-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        fs::create_directories(path);
    }
    ~BenchFolder() { fs::remove_all(path); }
};

ai::StoredMessage exchange_message(std::size_t i) {
    // A question and an answer of a few lines each, as a conversation holds them.
    const bool user = i % 2 == 0;
    return {"m" + std::to_string(i),
            user ? "user" : "assistant",
            std::string(user ? 200 : 2000, 'x'),
            std::nullopt,
            std::nullopt,
            "2026-01-01T00:00:00+00:00"};
}

// A session "s" with `exchanges` earlier exchanges, written as a session file before the start.
ai::ChatSessionManager store_with(const fs::path& dir, std::size_t exchanges) {
    ai::ChatSession session{"s", "t", "c", "u", {}};
    for (std::size_t i = 0; i < 2 * exchanges; ++i) session.messages.push_back(exchange_message(i));
    std::ofstream(dir / "s.json", std::ios::binary) << ai::session_file_text(session);
    return ai::ChatSessionManager::create_in(dir);
}

// Arg 0: earlier exchanges. One message stored and on disk, as an exchange stores it: under the
// lock, then waiting for the disk outside it.
void BM_StoreOneMessage(benchmark::State& state) {
    BenchFolder folder;
    runtime::Guarded<ai::ChatSessionManager> store(
        store_with(folder.path, static_cast<std::size_t>(state.range(0))));
    std::size_t i = 0;
    for (auto _ : state) {
        ai::WriteTicket written;
        {
            auto locked = store.lock();
            locked->add_message("s", exchange_message(i++));
            written = locked->last_write();
        }
        written.wait();
    }
}
BENCHMARK(BM_StoreOneMessage)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(100);

// Arg 0: earlier exchanges; arg 1: 0 chat_rename_session, 1 chat_get_session. What the command
// spends waiting for the store's lock while an exchange stores message after message.
void BM_CommandWaitWhileAnExchangeWrites(benchmark::State& state) {
    BenchFolder folder;
    runtime::Guarded<ai::ChatSessionManager> store(
        store_with(folder.path, static_cast<std::size_t>(state.range(0))));
    std::atomic<bool> stop{false};
    std::thread exchange([&] {
        for (std::size_t i = 0; !stop; ++i) {
            ai::WriteTicket written;
            {
                auto locked = store.lock();
                locked->add_message("s", exchange_message(i));
                written = locked->last_write();
            }
            written.wait();
        }
    });
    double waited_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto locked = store.lock();
        waited_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (state.range(1) == 0)
            locked->rename_session("s", "renamed");
        else
            benchmark::DoNotOptimize(locked->get_session("s"));
    }
    stop = true;
    exchange.join();
    state.counters["lock_wait_ms"] = waited_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CommandWaitWhileAnExchangeWrites)
    ->ArgsProduct({{1, 100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);

}  // namespace
}  // namespace dravik

BENCHMARK_MAIN();
