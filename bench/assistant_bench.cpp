// The assistant's figures: the event-stream reader's throughput, a tool call through
// chat_invoke_tool beside signer_status through the dispatcher (same run), how long the first
// streamed chunk takes from the service's write to the event handed to the pages, and what the
// model's argument text costs to check: ordinary arguments beside ones nested 100,000 deep.
//
//   build/bench/assistant_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//       --benchmark_enable_random_interleaving=true

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "ai/event_stream.h"
#include "ai/tools.h"
#include "commands/table.h"
#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "state/app_state.h"

namespace dravik {
namespace {

using Clock = std::chrono::steady_clock;

// Builds an SSE body of `events` content events and a closing [DONE] that is not counted in
// `events`. The token number cycles through 0 to 99, so events differ by at most one byte in
// length. The blank line after each event is the separator both readers split on.
std::string typical_body(std::size_t events) {
    std::string body;
    for (std::size_t i = 0; i < events; ++i)
        body +=
            R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"token )" +
            std::to_string(i % 100) +
            R"( "},"finish_reason":null}]})"
            "\n\n";
    return body + "data: [DONE]\n\n";
}

void BM_EventStreamReader(benchmark::State& state) {
    const std::string body = typical_body(10000);
    // Pieces are cut by size alone, so a cut can fall inside an event and the reader has to carry
    // the partial event over to the next feed().
    constexpr std::size_t kPiece = 16 * 1024;
    // Sums bytes of content rather than counting events, so that the parsed text is really used.
    std::size_t chunks = 0;
    for (auto _ : state) {
        // A fresh reader for each pass keeps the state left by the previous body's end out of the
        // next one.
        ai::EventStreamReader reader;
        for (std::size_t at = 0; at < body.size(); at += kPiece)
            reader.feed(std::string_view(body).substr(at, kPiece),
                        [&](ai::StreamChunk&& chunk) { chunks += chunk.content.size(); });
    }
    benchmark::DoNotOptimize(chunks);
    // This total becomes the bytes_per_second counter that RatioReporter picks up for its MiB/s
    // figures.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_EventStreamReader)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same body read the plain way, one whole parsed document per event, without the reader's
// caps and buffering: the reference the reader is measured against in the same run.
void BM_EventStreamWholeDocuments(benchmark::State& state) {
    const std::string body = typical_body(10000);
    std::size_t chunks = 0;
    for (auto _ : state) {
        for (std::string_view rest = body; !rest.empty();) {
            // Without a separator find() gives npos, and the clamp makes the whole remainder the
            // last event. With 10 bytes left, end is 10 and the removal below is clamped from 12
            // to 10, which empties `rest` and ends the loop.
            const auto end = std::min(rest.find("\n\n"), rest.size());
            std::string_view event = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 2, rest.size()));
            if (!event.starts_with("data: ")) continue;
            event.remove_prefix(6);
            // With exceptions turned off, the [DONE] text comes back as a discarded value, which
            // is not an object and is skipped by the next check.
            const auto document = nlohmann::json::parse(event, nullptr, false);
            if (!document.is_object() || !document.contains("choices")) continue;
            // On a const document operator[] does not check for a missing key, so this relies on
            // typical_body() giving every choice a delta.
            const auto& delta = document["choices"][0]["delta"];
            if (delta.contains("content")) chunks += delta["content"].get_ref<const std::string&>().size();
        }
    }
    benchmark::DoNotOptimize(chunks);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_EventStreamWholeDocuments)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: an ordinary call's arguments; otherwise arrays nested that deep (refused unbuilt).
void BM_CheckToolCallArguments(benchmark::State& bench) {
    const auto depth = static_cast<std::size_t>(bench.range(0));
    // Depth 2 would give "[[]]"; depth 100,000 gives 200,000 bytes. The text is built before the
    // loop, so only the check is timed.
    const std::string text = depth == 0 ? R"({"path":"/home/u/notes.txt","recursive":false})"
                                        : std::string(depth, '[') + std::string(depth, ']');
    const dravik::ai::ToolCallRequest request{"c1", "function", {"fs.read_file", text}};
    for (auto _ : bench) benchmark::DoNotOptimize(dravik::ai::check_ai_toolcall(request));
}
BENCHMARK(BM_CheckToolCallArguments)->Arg(0)->Arg(512)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Notes when the first chunk event leaves for the pages.
class FirstEventSink : public ipc::EventSink {
public:
    // Later chunks of the same exchange leave the noted time alone until take() clears it. There
    // is no lock here: the benchmark calls take() only after call() has returned the answer.
    void emit(std::string_view event, const nlohmann::json&) override {
        if (event == "chat_stream_event" && !m_first) m_first = Clock::now();
    }
    // Reading also resets the sink, so each iteration sees only its own event; an empty result
    // means none was emitted.
    std::optional<Clock::time_point> take() { return std::exchange(m_first, std::nullopt); }

private:
    std::optional<Clock::time_point> m_first;
};

// A one-connection-at-a-time SSE service: reads a request, sends the headers, notes the time,
// writes one content event, then the end.
class SseService {
public:
    SseService() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the kernel for a free one, which getsockname() reads back below;
        // base_url() depends on that number.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, when the socket is already listening and the port is known.
        m_thread = std::thread([this] { serve(); });
    }
    ~SseService() {
        // The flag is set before the shutdown, which wakes a thread blocked in accept(). The join
        // then waits for any connection still being answered.
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }
    // The service thread writes this time and the benchmark thread reads it, hence the lock.
    Clock::time_point last_write() {
        std::lock_guard lock(m_mutex);
        return m_written;
    }

private:
    void serve() {
        while (!m_stopping) {
            int connection = ::accept(m_listener, nullptr, nullptr);
            // A failed accept() ends the thread, which is also how the destructor gets it out of
            // its wait.
            if (connection < 0) return;
            std::string request;
            char buffer[8192];
            // Stays at npos, meaning "length unknown", until the blank line after the headers has
            // arrived, so the loop keeps reading.
            std::size_t needed = std::string::npos;
            while (request.size() < needed) {
                ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
                auto end = request.find("\r\n\r\n");
                if (end != std::string::npos && needed == std::string::npos) {
                    auto at = request.find("Content-Length: ");
                    // The whole request is the headers, their 4-byte terminator and the body:
                    // headers ending at offset 120 with a length of 300 need 424 bytes. The 16
                    // skips the header's name, colon and space; without that header the body
                    // counts as empty.
                    needed = end + 4 + (at == std::string::npos ? 0 : std::stoul(request.substr(at + 16)));
                }
            }
            write_all(connection,
                      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
            // Separates the headers from the first event. It comes before the time is noted, so it
            // is not part of the measured delay.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            {
                std::lock_guard lock(m_mutex);
                // Noted before the write, not after it: the client could otherwise emit its event
                // before the start time was taken.
                m_written = Clock::now();
            }
            write_all(connection, "data: {\"choices\":[{\"delta\":{\"content\":\"first\"}}]}\n\n");
            // The headers give no body length, so the close that follows is what ends the
            // response.
            write_all(connection, "data: [DONE]\n\n");
            ::close(connection);
        }
    }
    // A socket may take only part of the text, so the rest is retried; on an error it returns
    // quietly and the caller goes on to close the connection.
    static void write_all(int fd, std::string_view text) {
        while (!text.empty()) {
            ssize_t n = ::write(fd, text.data(), text.size());
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    Clock::time_point m_written;
    std::thread m_thread;
};

// The application as the shell builds it, in a temporary HOME, with the loopback service.
struct AssistantApp {
    AssistantApp() {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char pattern[] = "/tmp/dravik-assistant-bench-XXXXXX";
        home = ::mkdtemp(pattern);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("LLM_BASE_URL", service.base_url().c_str(), 1);
        // Both environment variables are set by now, so whatever reads them while the state is
        // built gets the temporary folder and the loopback service.
        state = AppState::create(runtime);
        dispatcher = std::make_unique<ipc::Dispatcher>(commands::command_table(), state, runtime, sink);
    }
    // The dispatcher goes first, then the runtime is stopped, and only then is the folder removed.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~AssistantApp() {
        dispatcher.reset();
        runtime.shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    // Turns the callback into a blocking call: it waits without a time limit until the reply
    // arrives. The callback shares ownership of the promise, which must be fulfilled exactly once,
    // since a second set_value() throws.
    std::string call(std::string command, nlohmann::json args) {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto answer = promise->get_future();
        dispatcher->dispatch({std::move(command), std::move(args),
                              [promise](ipc::Reply reply) { promise->set_value(std::move(reply.json)); }});
        return answer.get();
    }

    // Declared first because the constructor body needs its URL; members are destroyed in reverse,
    // so it also outlives the state and the runtime.
    SseService service;
    std::filesystem::path home;
    runtime::Runtime runtime;
    std::shared_ptr<FirstEventSink> sink = std::make_shared<FirstEventSink>();
    std::shared_ptr<AppState> state;
    std::unique_ptr<ipc::Dispatcher> dispatcher;
};

// Built on first use and shared by the three benchmarks that call it before their loops, which
// keeps start-up out of the timings.
AssistantApp& assistant_app() {
    static AssistantApp app;
    return app;
}

void BM_SignerStatusDispatch(benchmark::State& state) {
    auto& app = assistant_app();
    for (auto _ : state) benchmark::DoNotOptimize(app.call("signer_status", nlohmann::json::object()));
}

void BM_InvokeToolDispatch(benchmark::State& state) {
    auto& app = assistant_app();
    // Built once, but call() takes its arguments by value, so each iteration includes one copy of
    // this object.
    const nlohmann::json args = {{"toolCall", {{"id", "b"}, {"tool", "agent.list"}, {"arguments", nullptr}}}};
    for (auto _ : state) benchmark::DoNotOptimize(app.call("chat_invoke_tool", args));
}

nlohmann::json stream_input() {
    // The list fields must be JSON arrays even when empty, which json::array() states explicitly.
    nlohmann::json empty = nlohmann::json::array();
    return {{"input",
             {{"sessionId", "bench"},
              {"content", "hi"},
              {"enableTools", false},
              {"contextSnapshot",
               {{"currentRoute", "/"},
                {"cluster", "devnet"},
                {"signerStatus", "locked"},
                {"agentCount", 0},
                {"activeAgentIds", empty},
                {"sidecarIds", empty},
                {"pendingPayments", 0},
                {"pendingReceipts", 0},
                {"runtimeStatus", "idle"},
                {"openFiles", empty},
                {"buildErrors", empty},
                {"recentEvents", empty}}}}}};
}

// Manual time: from the service's write of the first event to its chat_stream_event.
void BM_FirstChunkToEvent(benchmark::State& state) {
    auto& app = assistant_app();
    const auto input = stream_input();
    for (auto _ : state) {
        app.call("chat_send_message_streaming", input);
        // Relies on the event having been emitted before the command's answer arrived; otherwise
        // the run is reported as an error.
        auto emitted = app.sink->take();
        if (!emitted) {
            state.SkipWithError("no event");
            return;
        }
        // Manual time is given in seconds. last_write() holds only the latest request's time, so
        // the pairing needs one request per iteration.
        state.SetIterationTime(std::chrono::duration<double>(*emitted - app.service.last_write()).count());
        state.PauseTiming();
        // Removes the exchange just stored, so that every iteration starts the session without
        // history.
        app.call("chat_delete_session", {{"sessionId", "bench"}});
        state.ResumeTiming();
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // With repetitions only the median aggregate is kept; a run without repetitions has no
            // aggregates, so its single result stands in. With 5 repetitions the individual runs
            // are therefore skipped.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            // The time is in the benchmark's own unit, so the "us" and "ms" printed below must
            // match the Unit() calls in main(). The key leaves out arguments, so variants of one
            // function overwrite each other.
            m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            if (auto rate = run.counters.find("bytes_per_second"); rate != run.counters.end())
                m_rates[run.run_name.function_name] = rate->second.value;
        }
    }
    void print() const {
        // A benchmark left out by a filter reads as 0, and a ratio with such a divisor prints as
        // inf or nan.
        auto at = [&](const char* name) {
            auto it = m_medians.find(name);
            return it == m_medians.end() ? 0.0 : it->second;
        };
        auto mib = [&](const char* name) {
            auto it = m_rates.find(name);
            return it == m_rates.end() ? 0.0 : it->second / (1024.0 * 1024.0);
        };
        std::printf("\nMedians:\n");
        std::printf(
            "  event-stream reader %.1f MiB/s (target >= 50), whole-document parse per event %.1f MiB/s: "
            "ratio %.2f\n",
            mib("BM_EventStreamReader"), mib("BM_EventStreamWholeDocuments"),
            mib("BM_EventStreamReader") / mib("BM_EventStreamWholeDocuments"));
        std::printf(
            "  chat_invoke_tool(agent.list) %.2f us / signer_status %.2f us: ratio %.2f (target <= 2)\n",
            at("BM_InvokeToolDispatch"), at("BM_SignerStatusDispatch"),
            at("BM_InvokeToolDispatch") / at("BM_SignerStatusDispatch"));
        std::printf("  first chunk, service write -> event: %.3f ms (target <= 5 ms)\n",
                    at("BM_FirstChunkToEvent"));
    }

private:
    std::map<std::string, double> m_medians;
    std::map<std::string, double> m_rates;  // bytes per second
};

}  // namespace
}  // namespace dravik

int main(int argc, char** argv) {
    using namespace dravik;
    // The two dispatcher figures side by side, so that both see the same load.
    benchmark::RegisterBenchmark("BM_SignerStatusDispatch", BM_SignerStatusDispatch)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_InvokeToolDispatch", BM_InvokeToolDispatch)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    // The iteration count is fixed because manual time covers only a small part of each pass; a
    // count chosen from it would ignore the service's 2 ms pause and the rest of the exchange.
    benchmark::RegisterBenchmark("BM_FirstChunkToEvent", BM_FirstChunkToEvent)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(50);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, since ReportRuns() fills the figures it prints.
    reporter.print();
    benchmark::Shutdown();
    return 0;
}
