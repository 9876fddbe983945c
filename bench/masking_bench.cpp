// What masking a sidecar's kept output costs before the assistant sees it: 100 lines of 64 KiB,
// the most a stream keeps, of several kinds of text. Baseline: copying the same lines.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "ai/secret_shapes.h"
#include "util/bip39_words.h"
#include "util/codec.h"

namespace {

constexpr std::size_t kLines = 100;
constexpr std::size_t kLineBytes = 64 * 1024;

// Only whole units are appended, so a line ends at or just under kLineBytes: the 26-byte number
// list fits 2,520 times, giving 65,520 bytes. The unit must not be empty, or the loop would never
// end.
std::vector<std::string> lines_of(const std::string& unit) {
    std::string line;
    while (line.size() + unit.size() <= kLineBytes) line += unit;
    return std::vector<std::string>(kLines, line);
}

std::vector<std::string> sample(int kind) {
    // Must run before randombytes_buf; a repeat call returns 1, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return {};
    std::vector<std::uint8_t> bytes(48);
    randombytes_buf(bytes.data(), bytes.size());
    switch (kind) {
        case 0:
            return lines_of(
                "[2026-12-18T04:15:18Z INFO relay] GET /api/v1/accounts 200 12ms from 127.0.0.1:8080 ");
        case 1:
            return lines_of(dravik::base64_encode(bytes) + " ");
        case 2: {
            std::string words;
            // A byte times 8 is at most 2,040, which stays inside the 2,048-word list.
            for (std::size_t i = 0; i < 12; ++i)
                words += std::string(dravik::bip39_words()[bytes[i] * 8]) + " ";
            return lines_of(words);
        }
        case 3:
            return lines_of("174, 47, 154, 12, 255, 0, ");
        case 4:
            return lines_of("Le serveur écoute — contraseña pаssword: x ");
        default:
            return lines_of("--api-key x --port 8080 password=y ");
    }
}

// Indexed by the benchmark argument, so the order must follow the cases in sample, with 5 falling
// to its default.
const char* const kKinds[] = {"log", "base64", "phrase words", "byte array", "folded", "options"};

void BM_CopyLines(benchmark::State& state) {
    const auto lines = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto copy = lines;
        benchmark::DoNotOptimize(copy.data());
    }
    // Uses the real line length, since lines_of may stop short of kLineBytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLines * lines.front().size()));
    state.SetLabel(kKinds[state.range(0)]);
}

void BM_MaskOutputLines(benchmark::State& state) {
    // Built before the loop, so making the text is not timed.
    const auto lines = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto masked = dravik::ai::mask_output_lines(lines);
        benchmark::DoNotOptimize(masked.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLines * lines.front().size()));
    state.SetLabel(kKinds[state.range(0)]);
}

// Both benchmarks take the same arguments, so their rows pair up by kind.
BENCHMARK(BM_CopyLines)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskOutputLines)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
