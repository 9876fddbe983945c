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

#include <sodium.h>

#include "registry/brq.h"
#include "solana/keypair.h"
#include "solana/pda.h"
#include "solana/sha256.h"
#include "solana/transaction.h"

namespace {

using namespace dravik;

struct Inputs {
    solana::Keypair wallet = solana::Keypair::generate();
    solana::Pubkey program = solana::Keypair::generate().pubkey();
    solana::Hash blockhash = solana::Hash(solana::Keypair::generate().pubkey().bytes());
    registry::RegisterAgentArgs args{"Trading agent", "Buys and sells on request", {"a2a", "mcp", "x402"},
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
    const auto message = solana::Message::compile(instructions, in.wallet.pubkey(), in.blockhash)->serialize();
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

void BM_BaselineSha256OfSeeds(benchmark::State& state) {
    auto& in = inputs();
    const std::uint8_t bump = 255;
    for (auto _ : state) {
        auto digest = solana::Sha256()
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
