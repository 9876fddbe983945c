// Signer benchmarks: unlock of each profile beside bare libargon2 with the same parameters,
// message signing, and a command without key derivation through the dispatcher beside the
// runtime's own round trip. Medians and ratios against the baselines of the same run are
// printed at the end.
//
//   build/bench/signer_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true        (one command line)

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "commands/table.h"
#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "signer/keystore.h"
#include "signer/service.h"
#include "state/app_state.h"

using namespace dravik;

namespace {

const signer::SecurityProfile kProfiles[] = {
    signer::SecurityProfile::Standard, signer::SecurityProfile::Strong, signer::SecurityProfile::Paranoid};

signer::SecurityProfile profile_of(const benchmark::State& state) {
    return kProfiles[static_cast<std::size_t>(state.range(0))];
}

// The paranoid profile writes its passphrase to the credential store at creation; unlock never
// touches it, so the bench keeps such writes to itself.
class DiscardingStore final : public signer::CredentialStore {
public:
    Status<signer::CredentialStoreError> write_password(std::string_view, std::string_view,
                                                        std::string_view) override {
        return ok();
    }
};

// A locked keystore of the profile, as a file would give it.
signer::PersistableKeystore locked_record(signer::SecurityProfile profile) {
    signer::Keystore keystore(std::make_shared<DiscardingStore>());
    (void)keystore.create_new("bench passphrase", profile);
    return keystore.to_persistable();
}

void BM_Argon2idBare(benchmark::State& state) {
    const auto params = signer::profile_params(profile_of(state));
    unsigned char salt[32] = {1};
    unsigned char out[32];
    const char passphrase[] = "bench passphrase";
    for (auto _ : state) {
        int rc = argon2id_hash_raw(params.iterations, params.memory_kib, params.lanes, passphrase,
                                   sizeof passphrase - 1, salt, sizeof salt, out, sizeof out);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(std::string(signer::profile_text(profile_of(state))));
}

void BM_KeystoreUnlock(benchmark::State& state) {
    const auto record = locked_record(profile_of(state));
    signer::Keystore keystore(nullptr);
    (void)keystore.from_persistable(record);
    for (auto _ : state) {
        auto unlocked = keystore.unlock("bench passphrase");
        if (unlocked.is_error()) state.SkipWithError("unlock failed");
        state.PauseTiming();
        keystore.lock();
        state.ResumeTiming();
    }
    state.SetLabel(std::string(signer::profile_text(profile_of(state))));
}

// A temporary HOME with the application's state and dispatcher, as the shell builds them.
struct BenchApp {
    BenchApp() {
        char pattern[] = "/tmp/dravik-bench-XXXXXX";
        home = ::mkdtemp(pattern);
        ::setenv("HOME", home.c_str(), 1);
        state = AppState::create(runtime);
        dispatcher = std::make_unique<ipc::Dispatcher>(commands::command_table(), state, runtime);
    }
    ~BenchApp() {
        dispatcher.reset();
        runtime.shutdown();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::string call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        std::promise<ipc::Reply> promise;
        auto future = promise.get_future();
        dispatcher->dispatch(
            ipc::Call{command, std::move(args), [&](ipc::Reply reply) { promise.set_value(reply); }});
        return future.get().json;
    }

    std::filesystem::path home;
    runtime::Runtime runtime;
    std::shared_ptr<AppState> state;
    std::unique_ptr<ipc::Dispatcher> dispatcher;
};

BenchApp& bench_app() {
    static BenchApp app;
    static const bool ready = [] {
        app.call("signer_init", {{"input", {{"passphrase", "bench passphrase"}}}});
        return true;
    }();
    (void)ready;
    return app;
}

void BM_SignMessage(benchmark::State& state) {
    auto& app = bench_app();
    const std::vector<std::uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        auto signature = app.state->signer_service->sign_message(message);
        benchmark::DoNotOptimize(signature);
    }
}
BENCHMARK(BM_SignMessage)->Arg(32)->Arg(1232)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor under every task command: one task on the runtime and the answer handed back.
void BM_RuntimeRoundTrip(benchmark::State& state) {
    auto& app = bench_app();
    for (auto _ : state) {
        std::promise<int> promise;
        auto future = promise.get_future();
        app.runtime.spawn([&] { promise.set_value(1); });
        benchmark::DoNotOptimize(future.get());
    }
}
BENCHMARK(BM_RuntimeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SignerStatusDispatch(benchmark::State& state) {
    auto& app = bench_app();
    for (auto _ : state) benchmark::DoNotOptimize(app.call("signer_status"));
}
BENCHMARK(BM_SignerStatusDispatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Console output as usual, plus the medians kept for the ratio lines at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single)
                m_medians[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        }
    }
    void print_ratios() const {
        std::printf("\nRatios (median real time):\n");
        for (const char* profile : {"0", "1", "2"}) {
            const auto unlock = m_medians.find(std::string("BM_KeystoreUnlock/") + profile);
            const auto bare = m_medians.find(std::string("BM_Argon2idBare/") + profile);
            if (unlock != m_medians.end() && bare != m_medians.end())
                std::printf("  unlock %-8s / bare argon2id: %.3f (%.2f ms vs %.2f ms)\n",
                            std::string(signer::profile_text(kProfiles[profile[0] - '0'])).c_str(),
                            unlock->second / bare->second, unlock->second, bare->second);
        }
        const auto status = m_medians.find("BM_SignerStatusDispatch/");
        const auto floor = m_medians.find("BM_RuntimeRoundTrip/");
        if (status != m_medians.end() && floor != m_medians.end())
            std::printf(
                "  signer_status through the dispatcher: %.2f us (runtime round trip %.2f us, ratio %.2f)\n",
                status->second, floor->second, status->second / floor->second);
        for (const char* size : {"32", "1232"}) {
            const auto sign = m_medians.find(std::string("BM_SignMessage/") + size);
            if (sign != m_medians.end())
                std::printf("  sign_message of %s bytes: %.2f us\n", size, sign->second);
        }
    }

private:
    std::map<std::string, double> m_medians;
};

}  // namespace

int main(int argc, char** argv) {
    // Each profile's unlock right after its baseline, so that both see the same machine load.
    for (int profile = 0; profile < 3; ++profile) {
        benchmark::RegisterBenchmark("BM_Argon2idBare", BM_Argon2idBare)
            ->Arg(profile)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_KeystoreUnlock", BM_KeystoreUnlock)
            ->Arg(profile)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
