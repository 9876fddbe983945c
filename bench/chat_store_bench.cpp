// The chat session store's figures: the size and write time of a session file holding deeply
// nested tool arguments, written one member per line at every level (the writer of the other
// files) beside the session writer; the start of a store whose folder holds one large session
// file, read whole beside left unread; with 1, 100 and 1,000 earlier exchanges in the session, the
// cost of storing one message until it is on disk and how long a command of the pages waits for
// the store while an exchange keeps writing; the answer time of the session commands that change
// the store; and how long chat_get_session and chat_list_sessions hold the main loop at 1, 1,000
// and 10,000 exchanges or sessions (bench/growth/chat_store.py).
//
//   build/bench/chat_store_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/chat_sessions.h"
#include "commands/table.h"
#include "ipc/dispatcher.h"
#include "nested_json.h"
#include "runtime/guarded.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "util/files.h"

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

// Bytes this process has handed to write() so far (all threads).
double written_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

// The way the store kept a session before its journal: the whole file rewritten and flushed for
// every change, under the store's lock. The baseline of the same run.
struct WholeFileStore {
    fs::path file;
    ai::ChatSession session;
    void add(ai::StoredMessage message) {
        session.messages.push_back(std::move(message));
        (void)write_file_atomic(file, ai::session_file_text(session));
    }
};

WholeFileStore whole_file_store(const fs::path& dir, std::size_t exchanges) {
    WholeFileStore store{dir / "s.json", {"s", "t", "c", "u", {}}};
    for (std::size_t i = 0; i < 2 * exchanges; ++i) store.session.messages.push_back(exchange_message(i));
    return store;
}

// Arg 0: earlier exchanges; arg 1: 0 the store, 1 the whole file rewritten per message. One
// message stored and on disk, as an exchange stores it: under the lock, then (the store) waiting
// for the disk outside it.
void BM_StoreOneMessage(benchmark::State& state) {
    BenchFolder folder;
    const auto exchanges = static_cast<std::size_t>(state.range(0));
    runtime::Guarded<ai::ChatSessionManager> store(store_with(folder.path, exchanges));
    runtime::Guarded<WholeFileStore> whole(whole_file_store(folder.path / "whole", exchanges));
    fs::create_directories(folder.path / "whole");
    const double written_before = written_bytes();
    std::size_t i = 0;
    for (auto _ : state) {
        if (state.range(1) == 1) {
            whole.lock()->add(exchange_message(i++));
            continue;
        }
        ai::WriteTicket written;
        {
            auto locked = store.lock();
            locked->add_message("s", exchange_message(i++));
            written = locked->last_write();
        }
        written.wait();
    }
    state.counters["written_bytes_per_message"] =
        (written_bytes() - written_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StoreOneMessage)
    ->ArgsProduct({{1, 100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

// Arg 0: earlier exchanges; arg 1: 0 chat_rename_session, 1 chat_get_session; arg 2: 0 the store,
// 1 the whole file rewritten per message under the lock. What the command spends waiting for the
// store's lock while an exchange stores message after message.
void BM_CommandWaitWhileAnExchangeWrites(benchmark::State& state) {
    BenchFolder folder;
    const auto exchanges = static_cast<std::size_t>(state.range(0));
    const bool whole_file = state.range(2) == 1;
    runtime::Guarded<ai::ChatSessionManager> store(store_with(folder.path, exchanges));
    fs::create_directories(folder.path / "whole");
    runtime::Guarded<WholeFileStore> whole(whole_file_store(folder.path / "whole", exchanges));
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> stored{0};
    std::thread exchange([&] {
        for (std::size_t i = 0; !stop; ++i, ++stored) {
            // An exchange waits for the service between its messages; back to back, the thread
            // that just unlocked takes the lock again at once and a command can starve for good.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (whole_file) {
                whole.lock()->add(exchange_message(i));
                continue;
            }
            ai::WriteTicket written;
            {
                auto locked = store.lock();
                locked->add_message("s", exchange_message(i));
                written = locked->last_write();
            }
            written.wait();
        }
    });
    while (stored == 0) std::this_thread::yield();
    double waited_ms = 0;
    for (auto _ : state) {
        // The pages call now and then, not in a tight loop that would finish before the first write.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = std::chrono::steady_clock::now();
        if (whole_file) {
            auto locked = whole.lock();
            waited_ms +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (state.range(1) == 0)
                locked->session.title = "renamed";
            else
                benchmark::DoNotOptimize(ai::ChatSession(locked->session));
            continue;
        }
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
    ->ArgsProduct({{1, 100, 1000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

// The application's state and dispatcher in a HOME of their own, the chat sessions folder filled
// by `fill` before the start. The thread that dispatches stands for the window's main loop.
struct CommandApp {
    explicit CommandApp(const std::function<void(const fs::path&)>& fill) {
        ::setenv("HOME", folder.path.c_str(), 1);
        const auto sessions = folder.path / ".config/quorvel-dravik/chat_sessions/master";
        fs::create_directories(sessions);
        fill(sessions);
        state = AppState::create(runtime);
        dispatcher = std::make_unique<ipc::Dispatcher>(commands::command_table(), state, runtime);
    }
    ~CommandApp() {
        dispatcher.reset();
        runtime.shutdown();
    }
    struct Timed {
        double hold_ms = 0;    // until dispatch() returned: the main loop's time
        double answer_ms = 0;  // until the answer arrived
        std::string text;
    };
    Timed call(std::string command, nlohmann::json args = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto answer = promise->get_future();
        const auto start = std::chrono::steady_clock::now();
        dispatcher->dispatch({std::move(command), std::move(args),
                              [promise](ipc::Reply reply) { promise->set_value(std::move(reply.json)); }});
        const auto returned = std::chrono::steady_clock::now();
        Timed timed;
        timed.text = answer.get();
        const auto answered = std::chrono::steady_clock::now();
        timed.hold_ms = std::chrono::duration<double, std::milli>(returned - start).count();
        timed.answer_ms = std::chrono::duration<double, std::milli>(answered - start).count();
        return timed;
    }

    BenchFolder folder;
    runtime::Runtime runtime;
    std::shared_ptr<AppState> state;
    std::unique_ptr<ipc::Dispatcher> dispatcher;
};

// chat_create_session, chat_rename_session and chat_delete_session one after the other, each
// timed from the call to its answer.
void BM_SessionCommandAnswer(benchmark::State& state) {
    CommandApp app([](const fs::path&) {});
    double create_ms = 0;
    double rename_ms = 0;
    double delete_ms = 0;
    for (auto _ : state) {
        auto created = app.call("chat_create_session");
        const std::string id = nlohmann::json::parse(created.text).at("id");
        auto renamed = app.call("chat_rename_session", {{"sessionId", id}, {"title", "renamed"}});
        auto deleted = app.call("chat_delete_session", {{"sessionId", id}});
        create_ms += created.answer_ms;
        rename_ms += renamed.answer_ms;
        delete_ms += deleted.answer_ms;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["create_answer_ms"] = create_ms / n;
    state.counters["rename_answer_ms"] = rename_ms / n;
    state.counters["delete_answer_ms"] = delete_ms / n;
}
BENCHMARK(BM_SessionCommandAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// Arg 0: the size; arg 1: 0 chat_get_session of one session of that many exchanges, 1
// chat_list_sessions of that many sessions. How long the call holds the main loop, and how long
// until its answer.
void BM_ReadCommandHold(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool list = state.range(1) == 1;
    CommandApp app([&](const fs::path& dir) {
        if (!list) {
            ai::ChatSession session{"s", "t", "c", "u", {}};
            for (std::size_t i = 0; i < 2 * size; ++i) session.messages.push_back(exchange_message(i));
            std::ofstream(dir / "s.json", std::ios::binary) << ai::session_file_text(session);
            return;
        }
        for (std::size_t i = 0; i < size; ++i) {
            const std::string id = "s" + std::to_string(i);
            ai::ChatSession session{id,
                                    "A conversation",
                                    "2026-01-01T00:00:00+00:00",
                                    "2026-01-01T00:00:" + std::to_string(10 + i % 50) + "+00:00",
                                    {exchange_message(0), exchange_message(1)}};
            std::ofstream(dir / (id + ".json"), std::ios::binary) << ai::session_file_text(session);
        }
    });
    double hold_ms = 0;
    double answer_ms = 0;
    for (auto _ : state) {
        auto timed =
            list ? app.call("chat_list_sessions") : app.call("chat_get_session", {{"sessionId", "s"}});
        hold_ms += timed.hold_ms;
        answer_ms += timed.answer_ms;
        benchmark::DoNotOptimize(timed.text.data());
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["main_hold_ms"] = hold_ms / n;
    state.counters["answer_ms"] = answer_ms / n;
}
BENCHMARK(BM_ReadCommandHold)
    ->ArgsProduct({{1, 1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace
}  // namespace dravik

BENCHMARK_MAIN();
