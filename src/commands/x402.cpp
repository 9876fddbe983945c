/*
 * Builds the sample replies of the x402 commands and converts their amounts and single-precision
 * numbers. An escrow request is logged, its strings are moved into the reply and its SOL amounts
 * pass through sol_to_lamports. Settlement and dispute replies echo the escrow id they were given,
 * without looking it up, because no escrow is stored between calls. The Float32 codec keeps
 * listing scores short when they are written as JSON.
 */
#include "commands/x402.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/log.h"
#include "util/uuid.h"

namespace dravik {

namespace json {

// Accepts integers as well as fractions. The value is narrowed to float, so digits beyond single
// precision are lost here.
Result<Float32, std::string> Codec<Float32>::read(const Value& value, const ReadOptions&) {
    if (!value.is_number()) return fail(invalid_type(value, "f32"));
    return Float32{value.get<float>()};
}

Ordered Codec<Float32>::write(const Float32& value) {
    // The float's shortest text read as a double, which the writer prints as that same text.
    char buffer[32];
    // Without a precision argument, to_chars gives the shortest text that restores the float:
    // 99.8f gives "99.8", while a direct cast to double would print as about 99.800003. That text
    // is far shorter than 32 bytes, which leaves room for the terminator strtod needs.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value.value);
    if (error != std::errc()) return Ordered(static_cast<double>(value.value));
    *end = '\0';
    return Ordered(std::strtod(buffer, nullptr));
}

}  // namespace json

namespace commands {

namespace {

constinit log::Target logger{"quorvel_dravik_lib::commands::x402"};

constexpr double kLamportsPerSol = 1e9;

// Fills the record by position, so this order must follow the member order of X402ServiceListing;
// swapped strings would still compile.
X402ServiceListing listing(std::string id, std::string agent, std::string url, std::string tool, double price,
                           double obligation, std::uint32_t rate, float uptime, float reputation,
                           std::uint32_t escrows) {
    return {std::move(id), std::move(agent), std::move(url),      std::move(tool), price, obligation,
            rate,          Float32{uptime},  Float32{reputation}, escrows};
}

}  // namespace

std::uint64_t sol_to_lamports(double sol) {
    const double product = sol * kLamportsPerSol;
    // NaN needs its own test because every comparison with it is false, so it would reach the cast
    // below, which is undefined for it.
    if (std::isnan(product) || product <= 0) return 0;
    // 2^64 itself is the first double beyond the range.
    if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // Now between 0 and 2^64, so the cast is defined and drops the fraction: 0.001 SOL gives
    // 1000000, and 0.0000000015 SOL gives 1.
    return static_cast<std::uint64_t>(product);
}

std::vector<X402ServiceListing> x402_list_services(std::optional<std::string> /*filter*/) {
    const std::vector<X402ServiceListing> services = {
        listing("svc-001", "AgentPDA_A", "https://swap.agents.example/execute", "jupiter-swap-executor",
                0.001, 0.5, 100, 99.8f, 4.7f, 12),
        listing("svc-002", "AgentPDA_B", "https://social.agents.example/post", "twitter-autoposter", 0.0005,
                0.1, 60, 98.2f, 4.2f, 3)};
    return services;
}

X402EscrowResponse x402_create_escrow(X402EscrowRequest req) {
    // Logged first, because the strings are moved out of the request below.
    logger()->info("x402_create_escrow: buyer={} agent={}", req.buyer_wallet_id, req.agent_pda);
    X402EscrowResponse response;
    response.escrow_pda = "EscrowPDA_" + uuid_v4_simple();
    response.buyer = std::move(req.buyer_wallet_id);
    response.payee = std::move(req.agent_pda);
    response.max_obligation_lamports = sol_to_lamports(req.max_obligation_sol);
    response.price_per_call_lamports = sol_to_lamports(req.price_per_call_sol);
    response.settlement_interval_sec = req.settlement_interval_sec;
    response.signature = "placeholder";
    response.status = "active";
    return response;
}

X402SettleResponse x402_settle(X402SettleRequest req) {
    logger()->info("x402_settle: escrow={}", req.escrow_pda);
    // 0.5, 0.45 and 0.05 SOL, the same for every escrow.
    return X402SettleResponse{std::move(req.escrow_pda), 500000000, 450000000, 50000000, "placeholder"};
}

X402DisputeResponse x402_dispute(X402DisputeRequest req) {
    logger()->info("x402_dispute: escrow={} reason={}", req.escrow_pda, req.reason);
    X402DisputeResponse response;
    response.escrow_pda = std::move(req.escrow_pda);
    // Two separate UUIDs, so the dispute and arbiter ids do not share a suffix.
    response.dispute_pda = "DisputePDA_" + uuid_v4_simple();
    response.arbiter_pda = "ArbiterPDA_" + uuid_v4_simple();
    response.status = "disputed";
    response.signature = "placeholder";
    return response;
}

}  // namespace commands
}  // namespace dravik
