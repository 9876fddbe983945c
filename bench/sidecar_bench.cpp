// Sidecar figures with real child processes: start to running (the first line on standard output
// seen in the record) beside a bare spawn that reads its child's first line, and stop latency for
// a child that exits on SIGTERM and one that ignores it, beside a bare SIGTERM and reap.
// Run: build/bench/sidecar_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sidecar/registry.h"
#include "sys/process.h"

namespace {

using dravik::sidecar::SidecarRegistry;
using dravik::sidecar::SidecarStatus;

struct Scripts {
    std::filesystem::path dir;
    std::string ready, trapping, ignoring;
    Scripts() {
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

}  // namespace

BENCHMARK_MAIN();
