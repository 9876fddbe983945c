// The page bridge's round trip in the real web view: get_config through window.__DRAVIK__ and
// the dispatcher, beside a bare echo through the same script message handler and that echo with
// the bridge's page-side work around it, in one run.
// The same get_config and echo are first timed on two screens that draw while they sit (the
// account wizard a fresh HOME opens on, over the moving backdrop, and the dashboard once an
// account exists, with its pulsing status dot), then the full set on the not-found page.
//
// The page's clock is coarsened to 1 ms, so each round trip is taken on our side: the time from
// one call's arrival to the next one's, as the page sends call k+1 as soon as reply k is in.
// Needs a display (bench/shell_bench.py starts Xvfb) and a throw-away HOME.

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/table.h"
#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "util/log.h"

namespace {

using Clock = std::chrono::steady_clock;

// 5,000 calls of each kind, in alternating blocks. The blocks are short so that a slow spell of the
// machine falls on every kind alike: with blocks of 1,000 the ratio of one run to the next moved
// between 0.9x and 1.6x, with blocks of 100 between 1.2x and 1.35x.
constexpr int kRounds = 50;
constexpr int kPerRound = 100;
constexpr int kWarmUp = 200;
// The fast stream that once stalled the window: 52,000 chunk events in about 1.7 s.
constexpr int kStreamChunks = 52000;
constexpr int kStreamBursts = 1700;  // one burst a millisecond

std::shared_ptr<dravik::ipc::EventSink> g_events;
std::thread g_stream;
// Progress, read by the watchdog from its own thread.
std::atomic<std::size_t> g_messages{0};
std::atomic<int> g_stream_sent{-1};  // -1: the stream has not started

// A run takes well under a minute even on a loaded machine. One that stops making progress says
// where it stopped and fails, instead of keeping a bench script waiting for ever.
constexpr std::chrono::seconds kDeadline{300};

class Watchdog {
public:
    Watchdog()
        : m_thread([this] {
              std::unique_lock lock(m_mutex);
              if (m_done.wait_for(lock, kDeadline, [this] { return m_finished; })) return;
              std::fprintf(stderr,
                           "shell_ipc_bench: no result after %lld s: %zu messages from the page, stream "
                           "%s %d of %d events\n",
                           static_cast<long long>(kDeadline.count()), g_messages.load(),
                           g_stream_sent.load() < 0 ? "not started," : "sent",
                           std::max(0, g_stream_sent.load()), kStreamChunks);
              std::_Exit(3);
          }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;  // last: started once the members it uses exist
};

void start_stream() {
    g_stream = std::thread([] {
        auto next = Clock::now();
        g_stream_sent = 0;
        for (int burst = 0, sent = 0; burst < kStreamBursts; ++burst) {
            int until = (burst + 1) * kStreamChunks / kStreamBursts;
            for (; sent < until; ++sent)
                g_events->emit("chat_stream_event",
                               {{"sessionId", "s"}, {"messageId", "m"}, {"content", "x"}});
            g_stream_sent = sent;
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });
}

enum class Kind { Call, Inline, Echo, EchoWork, ScreenCall, ScreenEcho, End };

struct Arrival {
    Clock::time_point at;
    Kind kind = Kind::Call;
    int screen = 0;
};

// The screens timed before the not-found page, in order, and their samples.
struct Screen {
    const char* name;
    std::string_view address;  // loaded before the screen is timed; empty: the page the window opens on
    const char* shown;         // what the screen shows once it is up
    std::vector<double> call_us, echo_us;
};
Screen g_screens[] = {
    {"first_start", "", "[data-testid=\"user-setup-wizard\"]", {}, {}},
    {"dashboard", "dravik://localhost/dashboard", "[data-testid=\"app-shell\"] .status-dot.on", {}, {}},
};
constexpr int kScreens = static_cast<int>(std::size(g_screens));
constexpr int kScreenRounds = 20;
constexpr int kScreenPerRound = 50;
// The screen being timed; kScreens: the not-found page.
int g_screen = 0;

std::vector<Arrival> g_arrivals;

// Stages of one get_config round trip, each taken on our side: the call's arrival, its hand-off
// to the dispatcher (the bridge's parse, token and routing), the reply written by the command
// (for a task row also the hop to a worker), the reply taken up on the main loop to be handed to
// WebKit (for a task row the hop back), and the next call's arrival (WebKit's return of the reply
// to the page, which the echo pays too, the page's settle and its next call).
struct Stages {
    Clock::time_point arrived, dispatched, written, handed;
};
std::vector<Stages> g_stages;
std::optional<std::size_t> g_replying;  // the measured call whose reply is on its way, main thread
std::vector<double> g_call_us, g_inline_us, g_echo_us, g_echo_work_us;
std::string g_page_totals;
std::string g_failure;

// Marks of the measured messages: "E<n>" for the echo, "E{...}" for the echo that carries a
// bridge-shaped text, args {"b": n} for the bridge calls; on a screen before the not-found page
// "ES<n>" for the echo and args {"s": n} for get_config. The page's own traffic and the warm-up
// carry none. The plugin call is answered by the shell itself: it separates the bridge's own cost
// from the dispatcher's and the command's.
void on_message(std::string_view message) {
    auto now = Clock::now();
    ++g_messages;
    if (message == "Estream") {
        start_stream();
        return;
    }
    if (message == "Eend") {
        g_arrivals.push_back({now, Kind::End, g_screen});
        return;
    }
    if (message.starts_with("ES")) {
        g_arrivals.push_back({now, Kind::ScreenEcho, g_screen});
    } else if (message.find("\"c\":\"get_config\",\"a\":{\"s\":") != std::string_view::npos) {
        g_arrivals.push_back({now, Kind::ScreenCall, g_screen});
    } else if (!message.empty() && message[0] == 'E') {
        // "EW...": the warm-up, whatever it carries.
        if (message.size() > 1 && message[1] != 'W')
            g_arrivals.push_back({now, message[1] == '{' ? Kind::EchoWork : Kind::Echo, g_screen});
    } else if (message.find("\"c\":\"get_config\",\"a\":{\"b\":") != std::string_view::npos) {
        g_arrivals.push_back({now, Kind::Call, g_screen});
        g_stages.push_back({now, {}, {}, {}});
    } else if (message.find("\"c\":\"plugin:app|version\",\"a\":{\"b\":") != std::string_view::npos) {
        g_arrivals.push_back({now, Kind::Inline, g_screen});
    }
}

// On a screen: get_config and the bare echo in alternating blocks (no stream).
constexpr const char* kScreenLoop = R"JS(
const bridge = window.__DRAVIK__;
const channel = window.webkit.messageHandlers.dravik;
for (let i = 0; i < warm; i++) { await bridge.invoke("get_config"); await channel.postMessage("EW"); }
for (let r = 0; r < rounds; r++) {
  for (let i = 0; i < per; i++) await bridge.invoke("get_config", {s: r * per + i});
  for (let i = 0; i < per; i++) await channel.postMessage("ES" + (r * per + i));
}
await channel.postMessage("Eend");
return "";
)JS";

// The account the dashboard is shown for.
constexpr const char* kCreateAccount = R"JS(
await window.__DRAVIK__.invoke("user_create", {input: {displayName: "Bench", passphrase: "Bench-Pass-42!"}});
return "";
)JS";

constexpr const char* kPageLoop = R"JS(
const bridge = window.__DRAVIK__;
const channel = window.webkit.messageHandlers.dravik;
for (let i = 0; i < warm; i++) { await bridge.invoke("get_config"); await channel.postMessage("EW"); }
// The bridge's page-side work around the bare echo: a text of the same shape and length written
// the same way (a 64-character token, the name and the arguments as JSON), and its echo read
// back as a reply is (the mark cut off, the rest parsed). The floor of a bridge call, with no
// native work but the echo's.
const head = '{"t":"' + "0".repeat(64) + '","c":';
const echoWork = (mark, n) => channel.postMessage(mark + head + JSON.stringify("get_config") + ',"a":' +
  JSON.stringify({b: n}) + "}").then((text) => JSON.parse(text.slice(mark.length)));
for (let i = 0; i < warm; i++) await echoWork("EW", i);
const totals = {call: 0, inline: 0, echo: 0, echoWork: 0};
for (let r = 0; r < rounds; r++) {
  let t = performance.now();
  for (let i = 0; i < per; i++) await bridge.invoke("get_config", {b: r * per + i});
  totals.call += performance.now() - t;
  t = performance.now();
  for (let i = 0; i < per; i++) await bridge.invoke("plugin:app|version", {b: r * per + i});
  totals.inline += performance.now() - t;
  t = performance.now();
  for (let i = 0; i < per; i++) await channel.postMessage("E" + (r * per + i));
  totals.echo += performance.now() - t;
  t = performance.now();
  for (let i = 0; i < per; i++) await echoWork("E", r * per + i);
  totals.echoWork += performance.now() - t;
}
await channel.postMessage("Eend");
// A fast stream: once the page listens, the shell emits `chunks` events in about 1.7 s, and the
// page reads the signer's status again and again meanwhile.
let got = 0;
const stop = await bridge.listen("chat_stream_event", () => { got++; });
await channel.postMessage("Estream");
const waits = [];
const began = performance.now();
while (got < chunks) {
  const t = performance.now();
  await bridge.invoke("signer_status");
  waits.push(performance.now() - t);
}
const streamed = performance.now() - began;
stop();
waits.sort((a, b) => a - b);
totals.stream = {chunks: got, ms: streamed, reads: waits.length,
                 median: waits[Math.floor(waits.length / 2)], max: waits[waits.length - 1]};
return JSON.stringify(totals);
)JS";

void loop_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        g_failure = error ? error->message : "the page loop failed";
        g_clear_error(&error);
    } else {
        char* text = jsc_value_to_string(value);
        g_page_totals = text;
        g_free(text);
        g_object_unref(value);
    }
    dravik::shell::Shell::quit();
}

void start_when_ready(WebKitWebView* view);

// The full set is measured on the not-found page, where nothing moves: a page that paints in
// software (no GPU) has its main thread busy painting whenever something moves, which every kind
// of call would wait for alike. (The page shows its path without ".html" once its script runs.)
constexpr std::string_view kQuietPage = "dravik://localhost/404";

// How long a screen is left once it shows before it is timed: the pages fetched behind it load.
constexpr guint kSettleMs = 2000;

std::string_view current_address() {
    return g_screen < kScreens ? g_screens[g_screen].address : kQuietPage;
}

// A page script that fails ends the run with its message.
bool finished(GObject* view, GAsyncResult* result) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        g_failure = error ? error->message : "a page script failed";
        g_clear_error(&error);
        dravik::shell::Shell::quit();
        return false;
    }
    g_object_unref(value);
    return true;
}

// The step's page is asked for at once: the page before it has been timed and may stay as it
// is (the account wizard stays up after the account is made).
void next_step(WebKitWebView* view) {
    webkit_web_view_load_uri(view, std::string(current_address()).c_str());
    start_when_ready(view);
}

void screen_done(GObject* view, GAsyncResult* result, gpointer) {
    if (!finished(view, result)) return;
    ++g_screen;
    // The dashboard is the shell of a signed-in account: one is created first.
    if (g_screen < kScreens && std::string_view(g_screens[g_screen].name) == "dashboard") {
        webkit_web_view_call_async_javascript_function(
            WEBKIT_WEB_VIEW(view), kCreateAccount, -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* created, gpointer) {
                if (finished(object, created)) next_step(WEBKIT_WEB_VIEW(object));
            },
            nullptr);
        return;
    }
    next_step(WEBKIT_WEB_VIEW(view));
}

void run_loop(WebKitWebView* view) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "warm", "i", kWarmUp);
    if (g_screen < kScreens) {
        g_variant_dict_insert(&args, "rounds", "i", kScreenRounds);
        g_variant_dict_insert(&args, "per", "i", kScreenPerRound);
        webkit_web_view_call_async_javascript_function(view, kScreenLoop, -1, g_variant_dict_end(&args),
                                                       nullptr, nullptr, nullptr, screen_done, nullptr);
        return;
    }
    g_variant_dict_insert(&args, "rounds", "i", kRounds);
    g_variant_dict_insert(&args, "per", "i", kPerRound);
    g_variant_dict_insert(&args, "chunks", "i", kStreamChunks);
    webkit_web_view_call_async_javascript_function(view, kPageLoop, -1, g_variant_dict_end(&args), nullptr,
                                                   nullptr, nullptr, loop_done, nullptr);
}

// The readiness check answers with the address of the document it ran in, once that document has
// loaded, has its bridge and shows what the step times. A loop starts only in the step's own
// document: the view's address names the page being loaded as soon as it is asked for, while the
// document before it may still answer scripts (and would then run the loop where the shell's
// events never arrive).
void ready_checked(GObject* object, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(object);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
    std::string document;
    if (value && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        document = text;
        g_free(text);
    }
    if (value) g_object_unref(value);
    bool ready = !document.empty() && document.starts_with(current_address());
    if (!ready) {
        start_when_ready(view);
        return;
    }
    if (g_screen >= kScreens) {
        run_loop(view);
        return;
    }
    g_timeout_add(
        kSettleMs,
        [](gpointer data) -> gboolean {
            run_loop(WEBKIT_WEB_VIEW(data));
            return G_SOURCE_REMOVE;
        },
        view);
}

void start_when_ready(WebKitWebView* view) {
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            std::string shown = g_screen < kScreens ? g_screens[g_screen].shown : "body";
            std::string check =
                "document.readyState === 'complete' && !!window.__DRAVIK__ && document.querySelector('" +
                shown + "') ? location.href : ''";
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), check.c_str(), -1, nullptr, nullptr,
                                                nullptr, ready_checked, nullptr);
            return G_SOURCE_REMOVE;
        },
        view);
}

// Round trip of each measured message: its arrival to the arrival of the message after it (the
// closing "Eend" of each loop has none of its own).
void split_samples() {
    for (std::size_t i = 0; i + 1 < g_arrivals.size(); ++i) {
        const Arrival& a = g_arrivals[i];
        if (a.kind == Kind::End || g_arrivals[i + 1].screen != a.screen) continue;
        double us = std::chrono::duration<double, std::micro>(g_arrivals[i + 1].at - a.at).count();
        switch (a.kind) {
            case Kind::Echo:
                g_echo_us.push_back(us);
                break;
            case Kind::EchoWork:
                g_echo_work_us.push_back(us);
                break;
            case Kind::Inline:
                g_inline_us.push_back(us);
                break;
            case Kind::Call:
                g_call_us.push_back(us);
                break;
            case Kind::ScreenCall:
                g_screens[a.screen].call_us.push_back(us);
                break;
            case Kind::ScreenEcho:
                g_screens[a.screen].echo_us.push_back(us);
                break;
            case Kind::End:
                break;
        }
    }
}

double us_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

void report_stages() {
    std::vector<double> parse, to_task, back, to_page;
    for (std::size_t i = 0; i + 1 < g_stages.size(); ++i) {
        const Stages& s = g_stages[i];
        if (s.handed == Clock::time_point{}) continue;
        parse.push_back(us_between(s.arrived, s.dispatched));
        to_task.push_back(us_between(s.dispatched, s.written));
        back.push_back(us_between(s.written, s.handed));
        to_page.push_back(us_between(s.handed, g_stages[i + 1].arrived));
    }
    if (parse.empty()) return;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "get_config stages (median us): arrival -> dispatcher %.1f; dispatcher -> reply written by the "
        "command "
        "%.1f; -> reply taken up on the main loop %.1f; -> next call's arrival %.1f\n",
        median(parse), median(to_task), median(back), median(to_page));
}

double mean(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void report(benchmark::State& state, const std::vector<double>& samples,
            const std::vector<double>& echo = g_echo_us) {
    std::size_t i = 0;
    for (auto _ : state) state.SetIterationTime(samples[i++ % samples.size()] / 1e6);
    state.counters["mean_ms"] = mean(samples) / 1000;
    state.counters["median_ms"] = percentile(samples, 0.5) / 1000;
    state.counters["p99_ms"] = percentile(samples, 0.99) / 1000;
    state.counters["ratio_to_echo"] = mean(samples) / mean(echo);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!g_getenv("DISPLAY")) {
        std::fprintf(stderr, "shell_ipc_bench needs a display: run bench/shell_bench.py\n");
        return 2;
    }
    Watchdog watchdog;
    (void)dravik::log::install();
    spdlog::set_level(spdlog::level::warn);
    dravik::runtime::Runtime runtime;
    auto state = dravik::AppState::create(runtime);
    dravik::shell::Shell app;
    dravik::ipc::Dispatcher dispatcher(dravik::commands::command_table(), state, runtime, app.event_sink());
    dravik::shell::ShellOptions options;
    options.echo = true;
    options.on_message = on_message;
    options.on_reply = [] {
        if (g_replying) g_stages[*g_replying].handed = Clock::now();
        g_replying.reset();
    };
    options.on_ready = [](void* view) { start_when_ready(WEBKIT_WEB_VIEW(view)); };
    g_arrivals.reserve(2 * kRounds * kPerRound + 16);
    g_stages.reserve(kRounds * kPerRound + kWarmUp + 16);
    g_events = app.event_sink();
    app.options(options).invoke_handler([&](dravik::ipc::Call&& call) {
        bool measured = call.command == "get_config" && call.args.contains("b") && !g_stages.empty();
        if (measured) {
            std::size_t at = g_stages.size() - 1;
            g_stages[at].dispatched = Clock::now();
            g_replying = at;
            call.resolve = [at, resolve = std::move(call.resolve)](dravik::ipc::Reply reply) {
                g_stages[at].written = Clock::now();
                resolve(std::move(reply));
            };
        }
        return dispatcher.dispatch(std::move(call));
    });
    auto context = dravik::shell::run::inner(dravik::shell::AssetStore::embedded());
    if (context.is_error() || app.run(context.release_value()).is_error() || !g_failure.empty()) {
        std::fprintf(stderr, "shell_ipc_bench: %s\n", g_failure.c_str());
        if (g_stream.joinable()) g_stream.join();
        return 1;
    }
    if (g_stream.joinable()) g_stream.join();
    split_samples();
    if (g_call_us.size() != static_cast<std::size_t>(kRounds * kPerRound) ||
        g_inline_us.size() != static_cast<std::size_t>(kRounds * kPerRound) ||
        g_echo_us.size() != static_cast<std::size_t>(kRounds * kPerRound) ||
        g_echo_work_us.size() != static_cast<std::size_t>(kRounds * kPerRound)) {
        std::fprintf(stderr, "shell_ipc_bench: counted %zu calls, %zu echoes and %zu echoes with page work\n",
                     g_call_us.size(), g_echo_us.size(), g_echo_work_us.size());
        return 1;
    }
    for (const Screen& screen : g_screens) {
        auto want = static_cast<std::size_t>(kScreenRounds * kScreenPerRound);
        if (screen.call_us.size() != want || screen.echo_us.size() != want) {
            std::fprintf(stderr, "shell_ipc_bench: counted %zu calls and %zu echoes on %s\n",
                         screen.call_us.size(), screen.echo_us.size(), screen.name);
            return 1;
        }
    }
    auto on_screen = static_cast<benchmark::IterationCount>(kScreenRounds * kScreenPerRound);
    for (const Screen& screen : g_screens) {
        benchmark::RegisterBenchmark((std::string("ipc_round_trip/bare_echo_") + screen.name).c_str(),
                                     [&screen](benchmark::State& s) { report(s, screen.echo_us); })
            ->UseManualTime()
            ->Iterations(on_screen)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            (std::string("ipc_round_trip/get_config_") + screen.name).c_str(),
            [&screen](benchmark::State& s) { report(s, screen.call_us, screen.echo_us); })
            ->UseManualTime()
            ->Iterations(on_screen)
            ->Unit(benchmark::kMicrosecond);
    }
    auto iterations = static_cast<benchmark::IterationCount>(kRounds * kPerRound);
    benchmark::RegisterBenchmark("ipc_round_trip/bare_echo",
                                 [](benchmark::State& s) { report(s, g_echo_us); })
        ->UseManualTime()
        ->Iterations(iterations)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ipc_round_trip/echo_with_page_work",
                                 [](benchmark::State& s) { report(s, g_echo_work_us); })
        ->UseManualTime()
        ->Iterations(iterations)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ipc_round_trip/plugin_on_main_thread",
                                 [](benchmark::State& s) { report(s, g_inline_us); })
        ->UseManualTime()
        ->Iterations(iterations)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ipc_round_trip/get_config",
                                 [](benchmark::State& s) { report(s, g_call_us); })
        ->UseManualTime()
        ->Iterations(iterations)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("page clock totals (ms, 5,000 of each): %s\n", g_page_totals.c_str());
    report_stages();
    benchmark::Shutdown();
    runtime.shutdown();
    return 0;
}
