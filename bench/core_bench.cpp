// Core figures: a get_config call through the dispatcher with its reply, and config.toml load
// and save of the default file. Run: build/bench/core_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "commands/table.h"
#include "config/config.h"
#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "state/app_state.h"

namespace {

std::filesystem::path temp_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dravik-bench-XXXXXX").string();
    ::mkdtemp(pattern.data());
    ::setenv("HOME", pattern.c_str(), 1);
    return pattern;
}

void BM_GetConfigDispatchAndReply(benchmark::State& bench) {
    auto home = temp_home();
    dravik::runtime::Runtime runtime(2, 1);
    auto state = dravik::AppState::create(runtime);
    dravik::ipc::Dispatcher dispatcher(dravik::commands::command_table(), state, runtime);
    std::atomic<int> answered{0};
    for (auto _ : bench) {
        int before = answered.load(std::memory_order_acquire);
        dravik::ipc::Call call{"get_config", nlohmann::json::object(), [&](dravik::ipc::Reply reply) {
                                   benchmark::DoNotOptimize(reply.json.data());
                                   answered.fetch_add(1, std::memory_order_release);
                               }};
        dispatcher.dispatch(std::move(call));
        while (answered.load(std::memory_order_acquire) == before) {
        }
    }
    runtime.shutdown();
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_GetConfigDispatchAndReply)->UseRealTime();

void BM_ConfigLoadAndSave(benchmark::State& bench) {
    auto home = temp_home();
    (void)dravik::DravikConfig::defaults().save();
    for (auto _ : bench) {
        auto config = dravik::DravikConfig::load();
        benchmark::DoNotOptimize(config.is_ok());
        auto saved = config.value().save();
        benchmark::DoNotOptimize(saved.is_ok());
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_ConfigLoadAndSave);

// Without the fsync that every save makes, to show what the file system costs.
void BM_ConfigParseAndWriteText(benchmark::State& bench) {
    auto text = dravik::write_config_toml(dravik::DravikConfig::defaults()).value();
    for (auto _ : bench) {
        auto config = dravik::parse_config_toml(text);
        auto written = dravik::write_config_toml(config.value());
        benchmark::DoNotOptimize(written.value().data());
    }
}
BENCHMARK(BM_ConfigParseAndWriteText);

}  // namespace

BENCHMARK_MAIN();
