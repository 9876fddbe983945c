// The chain layer's hot paths: building and signing a register_agent transaction, and deriving
// an agent's address. Baselines in the same run: one bare ed25519 signature over a message of
// the same size, and one SHA-256 of the same seeds.
//
//   cmake --build <build> --target chain_bench
//   <build>/bench/chain_bench --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
//
// Compare the medians; the machines are noisy, so the ratios to the baselines say more than the
// absolute times.

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "registry/brq.h"
#include "solana/keypair.h"
#include "solana/pda.h"
#include "solana/transaction.h"
#include "util/sha256.h"

namespace {

using namespace dravik;

// Fixed keys, so that every run derives with the same number of bump tries.
solana::Keypair fixed_keypair(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return solana::Keypair::from_seed(seed);
}

struct Inputs {
    solana::Keypair wallet = fixed_keypair(1);
    solana::Pubkey program = fixed_keypair(2).pubkey();
    solana::Hash blockhash = solana::Hash(solana::Keypair::generate().pubkey().bytes());
    registry::RegisterAgentArgs args{"Trading agent",
                                     "Buys and sells on request",
                                     {"a2a", "mcp", "x402"},
                                     std::string("https://agent.example/x402")};
};

Inputs& inputs() {
    static Inputs value;
    return value;
}

void BM_RegisterAgentTransaction(benchmark::State& state) {
    auto& in = inputs();
    const auto accounts = registry::derive_agent_accounts(in.wallet.pubkey(), in.program).value();
    for (auto _ : state) {
        const solana::Instruction instructions[] = {registry::register_agent_instruction(
            in.program, in.wallet.pubkey(), accounts, registry::register_agent_data(in.args))};
        auto transaction = solana::build_signed(instructions, in.wallet, in.blockhash);
        auto wire = transaction->serialize();
        benchmark::DoNotOptimize(wire.data());
    }
}
BENCHMARK(BM_RegisterAgentTransaction);

void BM_BaselineEd25519Sign(benchmark::State& state) {
    auto& in = inputs();
    const auto accounts = registry::derive_agent_accounts(in.wallet.pubkey(), in.program).value();
    const solana::Instruction instructions[] = {registry::register_agent_instruction(
        in.program, in.wallet.pubkey(), accounts, registry::register_agent_data(in.args))};
    const auto message =
        solana::Message::compile(instructions, in.wallet.pubkey(), in.blockhash)->serialize();
    for (auto _ : state) {
        auto signature = in.wallet.sign(message);
        benchmark::DoNotOptimize(signature.data());
    }
}
BENCHMARK(BM_BaselineEd25519Sign);

void BM_DeriveAgentAddress(benchmark::State& state) {
    auto& in = inputs();
    for (auto _ : state) {
        auto address = registry::agent_address(in.wallet.pubkey(), in.program);
        benchmark::DoNotOptimize(address.value().data());
    }
}
BENCHMARK(BM_DeriveAgentAddress);

// Wallets whose first bump lands on the curve cost a second try: cycling through 64 fixed
// wallets gives the cost a user sees on average.
void BM_DeriveAgentAddressAcrossWallets(benchmark::State& state) {
    auto& in = inputs();
    std::vector<solana::Pubkey> wallets;
    for (std::uint8_t i = 0; i < 64; ++i) {
        std::array<std::uint8_t, 32> seed{};
        seed[0] = i;
        wallets.push_back(solana::Keypair::from_seed(seed).pubkey());
    }
    std::size_t next = 0;
    for (auto _ : state) {
        auto address = registry::agent_address(wallets[next++ % wallets.size()], in.program);
        benchmark::DoNotOptimize(address.value().data());
    }
}
BENCHMARK(BM_DeriveAgentAddressAcrossWallets);

void BM_BaselineSha256OfSeeds(benchmark::State& state) {
    auto& in = inputs();
    const std::uint8_t bump = 255;
    for (auto _ : state) {
        auto digest = Sha256()
                          .update(registry::kAgentSeed)
                          .update(in.wallet.pubkey().span())
                          .update(std::span<const std::uint8_t>(&bump, 1))
                          .update(in.program.span())
                          .update("ProgramDerivedAddress")
                          .finish();
        benchmark::DoNotOptimize(digest.data());
    }
}
BENCHMARK(BM_BaselineSha256OfSeeds);

}  // namespace

BENCHMARK_MAIN();
