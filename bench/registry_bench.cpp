// The registry's second half: decoding an agent account with its stats account, validating a
// full agent definition, and building and signing the identity NFT transaction beside the
// register_agent transaction in the same run (the ratio of the two is the figure to read).
//
//   cmake --build <build> --target registry_bench
//   <build>/bench/registry_bench --benchmark_repetitions=15 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "commands/agent_pipeline.h"
#include "registry/accounts.h"
#include "registry/brq.h"
#include "solana/borsh.h"
#include "solana/keypair.h"
#include "solana/programs/spl_token.h"
#include "solana/programs/system.h"
#include "solana/programs/token_metadata.h"
#include "solana/transaction.h"

namespace {

using namespace dravik;

solana::Keypair fixed_keypair(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return solana::Keypair::from_seed(seed);
}

// An agent as the pages register it: a few protocols, capabilities with a pair each, tiers.
solana::Bytes agent_account() {
    solana::Bytes data(8, 0);
    solana::borsh_pubkey(data, fixed_keypair(1).pubkey());
    solana::borsh_string(data, "Trading agent");
    solana::borsh_string(data, std::string(200, 'd'));
    const std::vector<std::string> protocols{"a2a", "mcp", "x402"};
    solana::borsh_string_list(data, protocols);
    solana::borsh_u32(data, 8);
    for (int i = 0; i < 8; ++i) {
        solana::borsh_string(data, "category:action" + std::to_string(i));
        solana::borsh_u32(data, 1);
        solana::borsh_string(data, "input");
        solana::borsh_string(data, "application/json");
    }
    solana::borsh_u32(data, 3);
    for (int i = 0; i < 3; ++i) {
        solana::borsh_string(data, "tier" + std::to_string(i));
        solana::borsh_u64(data, 5000);
        solana::borsh_u32(data, 60);
        solana::borsh_string(data, "sol");
    }
    return data;
}

void BM_DecodeAgentWithStats(benchmark::State& state) {
    const solana::Bytes agent = agent_account();
    solana::Bytes stats(28, 7);
    for (auto _ : state) {
        auto decoded = registry::decode_agent_account(agent);
        auto figures = registry::decode_stats(stats);
        benchmark::DoNotOptimize(decoded.value().name.data());
        benchmark::DoNotOptimize(figures);
    }
}
BENCHMARK(BM_DecodeAgentWithStats);

// Every member present, every list at its largest: 32 capabilities, 10 tiers, accented names.
ValidateAgentInput full_definition() {
    ValidateAgentInput input;
    input.name = "Agente di scambio più rapido - versione 2";
    input.description = std::string(500, 'd');
    input.namespace_ = "scambi_veloci";
    for (int i = 0; i < 32; ++i)
        input.capabilities.push_back({"trade:swap" + std::to_string(i), "trade", {}, {}});
    for (int i = 0; i < 10; ++i)
        input.pricing.push_back(
            {"tier" + std::to_string(i), "5000", 60, i % 2 ? "usdc" : "sol", std::nullopt});
    input.x402_endpoint = "https://agent.example/x402/" + std::string(100, 'p');
    input.runtime_mode = "cloud";
    return input;
}

void BM_ValidateFullDefinition(benchmark::State& state) {
    const ValidateAgentInput input = full_definition();
    for (auto _ : state) {
        auto result = commands::validate_agent(input);
        benchmark::DoNotOptimize(result.valid);
    }
}
BENCHMARK(BM_ValidateFullDefinition);

struct Chain {
    solana::Keypair wallet = fixed_keypair(1);
    solana::Pubkey program = fixed_keypair(2).pubkey();
    solana::Pubkey agent = fixed_keypair(3).pubkey();
    solana::Hash blockhash = solana::Hash(fixed_keypair(4).pubkey().bytes());
};

void BM_RegisterAgentTransaction(benchmark::State& state) {
    const Chain in;
    const registry::RegisterAgentArgs args{"Trading agent",
                                           "Buys and sells on request",
                                           {"a2a", "mcp", "x402"},
                                           std::string("https://agent.example/x402")};
    const auto accounts = registry::derive_agent_accounts(in.wallet.pubkey(), in.program).value();
    for (auto _ : state) {
        const solana::Instruction instructions[] = {registry::register_agent_instruction(
            in.program, in.wallet.pubkey(), accounts, registry::register_agent_data(args))};
        auto transaction = solana::build_signed(instructions, in.wallet, in.blockhash);
        auto wire = transaction->serialize();
        benchmark::DoNotOptimize(wire.data());
    }
}
BENCHMARK(BM_RegisterAgentTransaction);

// What the identity job builds between the rent query and the send: the mint's metadata address,
// the three instructions, one transaction signed by the wallet and the mint. The mint is a fresh
// keypair, drawn here outside the timing and in the variant below inside it.
void identity_transaction(const Chain& in, const solana::Keypair& mint) {
    namespace programs = solana::programs;
    const solana::Pubkey wallet = in.wallet.pubkey();
    const auto metadata = programs::token_metadata::metadata_address(mint.pubkey()).value();
    programs::token_metadata::MetadataValues values{
        programs::token_metadata::pad_to_bytes("Trading agent", 32),
        programs::token_metadata::pad_to_bytes("ZOVODO", 10),
        programs::token_metadata::pad_to_bytes("https://quorvel.dev/agent/" + in.agent.to_base58(), 200),
        500};
    const solana::Instruction instructions[] = {
        programs::system::create_account(wallet, mint.pubkey(), 1461600, programs::spl_token::kMintSize,
                                         programs::spl_token::id()),
        programs::spl_token::initialize_mint(mint.pubkey(), 0, wallet, wallet),
        programs::token_metadata::create_metadata_account_v3(
            {metadata.address, mint.pubkey(), wallet, wallet, wallet}, values, true)};
    const solana::Keypair* co_signers[] = {&mint};
    auto transaction = solana::build_signed(instructions, in.wallet, in.blockhash, co_signers);
    auto wire = transaction->serialize();
    benchmark::DoNotOptimize(wire.data());
}

void BM_IdentityTransaction(benchmark::State& state) {
    const Chain in;
    // Mints cycle through 64 keys, so that the metadata address costs its average number of bumps.
    std::vector<solana::Keypair> mints;
    for (std::uint8_t i = 0; i < 64; ++i) mints.push_back(fixed_keypair(static_cast<std::uint8_t>(100 + i)));
    std::size_t next = 0;
    for (auto _ : state) identity_transaction(in, mints[next++ % mints.size()]);
}
BENCHMARK(BM_IdentityTransaction);

void BM_IdentityTransactionWithFreshMint(benchmark::State& state) {
    const Chain in;
    for (auto _ : state) identity_transaction(in, solana::Keypair::generate());
}
BENCHMARK(BM_IdentityTransactionWithFreshMint);

// The floor of any transaction with two signers: two bare signatures of a message of the size.
void BM_BaselineTwoSignatures(benchmark::State& state) {
    const Chain in;
    const solana::Keypair mint = fixed_keypair(9);
    const std::vector<std::uint8_t> message(720, 1);
    for (auto _ : state) {
        auto first = in.wallet.sign(message);
        auto second = mint.sign(message);
        benchmark::DoNotOptimize(first.data());
        benchmark::DoNotOptimize(second.data());
    }
}
BENCHMARK(BM_BaselineTwoSignatures);

}  // namespace

BENCHMARK_MAIN();
