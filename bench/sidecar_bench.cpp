// Sidecar figures with real child processes: start to running (the first line on standard output
// seen in the record) beside a bare spawn that reads its child's first line, stop latency for a
// child that exits on SIGTERM and one that ignores it, beside a bare SIGTERM and reap, and a status
// read through the dispatcher asked right after the stop of a child that ignores SIGTERM, beside
// the same read with no stop in flight; and the memory of a running sidecar's keeper (resident and
// proportional set), beside the application's own.
// Run: build/bench/sidecar_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "commands/table.h"
#include "config/config.h"
#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "sidecar/registry.h"
#include "state/app_state.h"
#include "sys/process.h"

namespace {

using dravik::sidecar::SidecarRegistry;
using dravik::sidecar::SidecarStatus;

struct Scripts {
    std::filesystem::path dir;
    std::string ready, trapping, ignoring;
    Scripts() {
        // The bench runs from build/bench/; the sidecars' keeper is built beside the application.
        std::error_code error;
        const auto keeper =
            std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path() /
            "quorvel-dravik-keeper";
        if (std::filesystem::exists(keeper)) ::setenv("DRAVIK_KEEPER", keeper.c_str(), 0);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "dravik-sidecar-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        ready = write("ready.sh", "echo ready\nwhile :; do sleep 0.05; done");
        // The shell's wait returns at once on a trapped signal, so the figure is the registry's
        // stop and not the granularity of a sleep loop.
        trapping = write(
            "trap.sh", "sleep 30 >/dev/null 2>&1 &\npid=$!\ntrap 'kill $pid; exit 0' TERM\necho ready\nwait");
        ignoring = write("ignore.sh", "trap '' TERM\necho ready\nwhile :; do sleep 0.05; done");
    }
    ~Scripts() { std::filesystem::remove_all(dir); }
    std::string write(const char* name, const char* body) {
        auto path = dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
};

const Scripts& scripts() {
    static Scripts made;
    return made;
}

dravik::sidecar::SidecarConfig config_for(const std::string& binary) {
    dravik::sidecar::SidecarConfig config;
    config.id = "bench";
    config.name = "Bench";
    config.binary_path = binary;
    return config;
}

void wait_running(const SidecarRegistry& registry) {
    // A short sleep rather than a spin: the child and the registry's threads need the cores.
    while (registry.list().front().status != SidecarStatus::Running)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// A bare child with its standard output piped to us, once its first line has arrived.
dravik::sys::Child spawn_until_first_line(const std::string& binary) {
    auto pipe = dravik::sys::make_pipe().release_value();
    dravik::sys::SpawnSpec spec;
    spec.program = binary;
    spec.stdout_fd = pipe.write.get();
    auto child = dravik::sys::spawn(spec).release_value();
    pipe.write.reset();
    char buffer[64];
    std::string seen;
    while (seen.find('\n') == std::string::npos) {
        auto got = dravik::sys::read_some(pipe.read.get(), buffer, sizeof buffer);
        if (got.is_error() || got.value() == 0) break;
        seen.append(buffer, got.value());
    }
    return child;
}

// Cleanup between iterations; a child that already ended refuses the signal with ESRCH.
void kill_and_reap(const dravik::sys::Child& child) {
    auto sent = dravik::sys::send_signal(child.pidfd.get(), SIGKILL);
    if (sent.is_error() && sent.error().code != ESRCH) std::abort();
    if (dravik::sys::reap(child.pidfd.get()).is_error()) std::abort();
}

void BM_BareSpawnToFirstLine(benchmark::State& bench) {
    for (auto _ : bench) {
        auto child = spawn_until_first_line(scripts().ready);
        bench.PauseTiming();
        kill_and_reap(child);
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_BareSpawnToFirstLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartToRunning(benchmark::State& bench) {
    SidecarRegistry registry;
    registry.register_configs({config_for(scripts().ready)});
    for (auto _ : bench) {
        if (registry.start("bench").is_error()) bench.SkipWithError("start failed");
        wait_running(registry);
        bench.PauseTiming();
        if (registry.stop("bench").is_error()) bench.SkipWithError("stop failed");
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_StartToRunning)->Unit(benchmark::kMillisecond)->UseRealTime();

// A /proc file's field ("Rss:", "Pss:" in kB, or the parent after the name in "stat").
long proc_field(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string word;
    while (in >> word)
        if (word == name) {
            long value = 0;
            in >> value;
            return value;
        }
    return -1;
}

int parent_of(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    fields >> state >> ppid;
    return ppid;
}

// The keeper is the program's parent; its resident and proportional set while the sidecar runs.
void BM_KeeperMemory(benchmark::State& bench) {
    SidecarRegistry registry;
    registry.register_configs({config_for(scripts().ready)});
    double rss = 0, pss = 0;
    int samples = 0;
    for (auto _ : bench) {
        if (registry.start("bench").is_error()) bench.SkipWithError("start failed");
        wait_running(registry);
        bench.PauseTiming();
        const int keeper = parent_of(registry.list().front().pid.value_or(0));
        const std::string rollup = "/proc/" + std::to_string(keeper) + "/smaps_rollup";
        rss += static_cast<double>(proc_field(rollup, "Rss:"));
        pss += static_cast<double>(proc_field(rollup, "Pss:"));
        ++samples;
        if (registry.stop("bench").is_error()) bench.SkipWithError("stop failed");
        bench.ResumeTiming();
    }
    bench.counters["keeper_rss_kib"] = rss / samples;
    bench.counters["keeper_pss_kib"] = pss / samples;
    bench.counters["app_rss_kib"] = static_cast<double>(proc_field("/proc/self/smaps_rollup", "Rss:"));
}
BENCHMARK(BM_KeeperMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_BareTermAndReap(benchmark::State& bench) {
    for (auto _ : bench) {
        bench.PauseTiming();
        auto child = spawn_until_first_line(scripts().trapping);
        bench.ResumeTiming();
        if (dravik::sys::send_signal(child.pidfd.get(), SIGTERM).is_error())
            bench.SkipWithError("signal failed");
        if (dravik::sys::reap(child.pidfd.get()).is_error()) bench.SkipWithError("reap failed");
    }
}
BENCHMARK(BM_BareTermAndReap)->Unit(benchmark::kMillisecond)->UseRealTime();

void stop_latency(benchmark::State& bench, const std::string& binary) {
    SidecarRegistry registry;
    registry.register_configs({config_for(binary)});
    for (auto _ : bench) {
        bench.PauseTiming();
        if (registry.start("bench").is_error()) bench.SkipWithError("start failed");
        wait_running(registry);
        bench.ResumeTiming();
        if (registry.stop("bench").is_error()) bench.SkipWithError("stop failed");
    }
}

void BM_StopTermTrapping(benchmark::State& bench) {
    stop_latency(bench, scripts().trapping);
}
BENCHMARK(BM_StopTermTrapping)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StopTermIgnoring(benchmark::State& bench) {
    stop_latency(bench, scripts().ignoring);
}
BENCHMARK(BM_StopTermIgnoring)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The application's state and dispatcher in a HOME whose config.toml declares one sidecar; calls
// are dispatched on the bench's thread, as the main loop dispatches them.
struct DispatchedSidecar {
    std::filesystem::path home;
    dravik::runtime::Runtime runtime{2, 2};
    std::shared_ptr<dravik::AppState> state;
    std::unique_ptr<dravik::ipc::Dispatcher> dispatcher;

    explicit DispatchedSidecar(const std::string& binary) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "dravik-sidecar-bench-XXXXXX").string();
        home = ::mkdtemp(pattern.data());
        ::setenv("HOME", home.c_str(), 1);
        auto config = dravik::DravikConfig::defaults();
        config.sidecars = {config_for(binary)};
        std::filesystem::create_directories(dravik::DravikConfig::config_dir());
        std::ofstream(dravik::DravikConfig::config_path()) << dravik::write_config_toml(config).value();
        state = dravik::AppState::create(runtime);
        dispatcher =
            std::make_unique<dravik::ipc::Dispatcher>(dravik::commands::command_table(), state, runtime);
    }
    ~DispatchedSidecar() {
        dispatcher.reset();
        runtime.shutdown();
        std::filesystem::remove_all(home);
    }

    void call(const char* command, dravik::ipc::Resolver resolve) {
        dispatcher->dispatch({command, {{"id", "bench"}}, std::move(resolve)});
    }
    void call_and_wait(const char* command) {
        auto done = std::make_shared<std::promise<void>>();
        auto answered = done->get_future();
        call(command, [done](dravik::ipc::Reply) { done->set_value(); });
        answered.wait();
    }
};

// From the stop's call (or, alone, the read's) to the status read's answer.
void status_read(benchmark::State& bench, bool during_stop) {
    DispatchedSidecar app(scripts().ignoring);
    for (auto _ : bench) {
        app.call_and_wait("sidecar_start");
        wait_running(*app.state->sidecar_registry);
        auto stopped = std::make_shared<std::promise<void>>();
        auto stop_answered = stopped->get_future();
        std::chrono::steady_clock::time_point read_at;
        const auto began = std::chrono::steady_clock::now();
        if (during_stop) app.call("sidecar_stop", [stopped](dravik::ipc::Reply) { stopped->set_value(); });
        app.call("sidecar_list", [&](dravik::ipc::Reply) { read_at = std::chrono::steady_clock::now(); });
        bench.SetIterationTime(std::chrono::duration<double>(read_at - began).count());
        if (during_stop)
            stop_answered.wait();
        else
            app.call_and_wait("sidecar_stop");
    }
}

void BM_StatusReadAlone(benchmark::State& bench) {
    status_read(bench, false);
}
BENCHMARK(BM_StatusReadAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

void BM_StatusReadDuringStopTermIgnoring(benchmark::State& bench) {
    status_read(bench, true);
}
BENCHMARK(BM_StatusReadDuringStopTermIgnoring)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
