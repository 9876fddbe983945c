// Core figures: a get_config call through the dispatcher with its reply, config.toml load and
// save of the default file, and base58 decoding of the longest texts the signer accepts against
// the textbook decoder (one digit into bytes at a time) in the same run.
// Run: build/bench/core_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/table.h"
#include "config/config.h"
#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "util/codec.h"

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

// The textbook decoder, the way base58 text was decoded before: the baseline.
std::vector<std::uint8_t> textbook_base58_decode(std::string_view text) {
    static const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::vector<std::uint8_t> number(text.size() * 733 / 1000 + 1, 0);
    std::size_t length = 0;
    for (char c : text) {
        unsigned carry = static_cast<unsigned>(alphabet.find(c));
        std::size_t j = 0;
        for (auto it = number.rbegin(); (carry != 0 || j < length) && it != number.rend(); ++it, ++j) {
            carry += 58u * *it;
            *it = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        length = j;
    }
    return number;
}

// The largest texts a transaction (1,232 bytes) and a message (65,536 bytes) may be, and the
// 160,000 characters of a message that took half a minute (refused unread now; shown for scale).
const std::string& base58_text(std::size_t length) {
    static std::map<std::size_t, std::string> texts;
    auto& text = texts[length];
    if (text.empty()) text.assign(length, 'z');
    return text;
}

void BM_Base58DecodeTextbook(benchmark::State& bench) {
    const std::string& text = base58_text(static_cast<std::size_t>(bench.range(0)));
    for (auto _ : bench) benchmark::DoNotOptimize(textbook_base58_decode(text));
}
BENCHMARK(BM_Base58DecodeTextbook)->Arg(1683)->Arg(89'499)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Base58Decode(benchmark::State& bench) {
    const std::string& text = base58_text(static_cast<std::size_t>(bench.range(0)));
    for (auto _ : bench) benchmark::DoNotOptimize(dravik::base58_decode(text));
}
BENCHMARK(BM_Base58Decode)->Arg(1683)->Arg(89'499)->Arg(160'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
