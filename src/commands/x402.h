/*
 * Defines the request and reply records of the x402 commands, with the JSON keys each one uses.
 * Requests and listings state amounts as SOL in doubles, while escrow and settlement replies carry
 * whole lamports in 64-bit integers; sol_to_lamports is the step between the two. Float32 has its
 * own codec so that percentages and scores keep their short decimal form. The commands return
 * their replies directly, with no error type, so a caller has no failure to handle.
 */
#pragma once
// x402 payment commands. They are simulations: nothing reaches a Solana endpoint and no funds
// move; every reply is a sample record built in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace dravik {

// A single-precision number, written as the shortest decimal that reads back to the same float
// (99.8, not the double expansion of the stored value).
struct Float32 {
    // Wrapped in a struct so that Codec can be specialised for it without changing how a bare
    // float is handled.
    float value = 0;
};

namespace json {
template <>
struct Codec<Float32> {
    // "number" because write() produces a JSON number, not a text.
    static constexpr std::string_view ts_type = "number";
    // Fails with a message when the value is not a number; the read options have no effect on it.
    static Result<Float32, std::string> read(const Value& value, const ReadOptions&);
    static Ordered write(const Float32& value);
};
}  // namespace json

// Filled by position in x402.cpp, so a member added or moved here needs the same change in the
// listing() helper there.
struct X402ServiceListing {
    std::string id;
    std::string agent_pda;
    std::string endpoint_url;
    std::string tool_name;
    // In SOL, not lamports: 0.001 here is 1'000'000 lamports.
    double price_per_call_sol = 0;
    double max_obligation_sol = 0;
    std::uint32_t rate_limit_per_min = 0;
    Float32 uptime_percent;
    Float32 reputation_score;
    std::uint32_t active_escrows = 0;

    static constexpr std::string_view record_name = "X402ServiceListing";
    // The local alias only shortens the member pointers. The keys are camelCase while the members
    // use underscores, so both spellings must be kept in step by hand.
    static constexpr auto fields() {
        using X = X402ServiceListing;
        return std::tuple{json::field("id", &X::id),
                          json::field("agentPda", &X::agent_pda),
                          json::field("endpointUrl", &X::endpoint_url),
                          json::field("toolName", &X::tool_name),
                          json::field("pricePerCallSol", &X::price_per_call_sol),
                          json::field("maxObligationSol", &X::max_obligation_sol),
                          json::field("rateLimitPerMin", &X::rate_limit_per_min),
                          json::field("uptimePercent", &X::uptime_percent),
                          json::field("reputationScore", &X::reputation_score),
                          json::field("activeEscrows", &X::active_escrows)};
    }
};

// Its two strings return in X402EscrowResponse under other names: buyer_wallet_id as buyer and
// agent_pda as payee.
struct X402EscrowRequest {
    std::string buyer_wallet_id;
    std::string agent_pda;
    // A double may be negative, huge or NaN. The record does not check it; sol_to_lamports brings
    // it into range when the reply is built.
    double max_obligation_sol = 0;
    double price_per_call_sol = 0;
    std::uint32_t settlement_interval_sec = 0;

    static constexpr std::string_view record_name = "X402EscrowRequest";
    static constexpr auto fields() {
        using X = X402EscrowRequest;
        return std::tuple{json::field("buyerWalletId", &X::buyer_wallet_id),
                          json::field("agentPda", &X::agent_pda),
                          json::field("maxObligationSol", &X::max_obligation_sol),
                          json::field("pricePerCallSol", &X::price_per_call_sol),
                          json::field("settlementIntervalSec", &X::settlement_interval_sec)};
    }
};

// Repeats the terms of the request with the amounts in lamports, and adds an escrow id made for
// the reply.
struct X402EscrowResponse {
    std::string escrow_pda;
    std::string buyer;
    std::string payee;
    // Truncated, so a fraction of a lamport is lost; an amount too large for 64 bits shows as
    // 18446744073709551615.
    std::uint64_t max_obligation_lamports = 0;
    std::uint64_t price_per_call_lamports = 0;
    std::uint32_t settlement_interval_sec = 0;
    std::string signature;
    std::string status;

    static constexpr std::string_view record_name = "X402EscrowResponse";
    static constexpr auto fields() {
        using X = X402EscrowResponse;
        return std::tuple{json::field("escrowPda", &X::escrow_pda),
                          json::field("buyer", &X::buyer),
                          json::field("payee", &X::payee),
                          json::field("maxObligationLamports", &X::max_obligation_lamports),
                          json::field("pricePerCallLamports", &X::price_per_call_lamports),
                          json::field("settlementIntervalSec", &X::settlement_interval_sec),
                          json::field("signature", &X::signature),
                          json::field("status", &X::status)};
    }
};

struct X402SettleRequest {
    std::string escrow_pda;
    std::string wallet_id;

    static constexpr std::string_view record_name = "X402SettleRequest";
    static constexpr auto fields() {
        using X = X402SettleRequest;
        return std::tuple{json::field("escrowPda", &X::escrow_pda), json::field("walletId", &X::wallet_id)};
    }
};

// x402_settle fills this by position, and the three amounts share one type, so reordering them
// would compile and silently swap their meaning.
struct X402SettleResponse {
    std::string escrow_pda;
    // In lamports. In the sample reply it equals the other two amounts together: 450000000 +
    // 50000000 = 500000000.
    std::uint64_t settled_amount = 0;
    std::uint64_t payee_received = 0;
    std::uint64_t buyer_refund = 0;
    std::string signature;

    static constexpr std::string_view record_name = "X402SettleResponse";
    static constexpr auto fields() {
        using X = X402SettleResponse;
        return std::tuple{
            json::field("escrowPda", &X::escrow_pda), json::field("settledAmount", &X::settled_amount),
            json::field("payeeReceived", &X::payee_received), json::field("buyerRefund", &X::buyer_refund),
            json::field("signature", &X::signature)};
    }
};

// The reason is free text; it goes to the log but is not part of the reply.
struct X402DisputeRequest {
    std::string escrow_pda;
    std::string wallet_id;
    std::string reason;

    static constexpr std::string_view record_name = "X402DisputeRequest";
    static constexpr auto fields() {
        using X = X402DisputeRequest;
        return std::tuple{json::field("escrowPda", &X::escrow_pda), json::field("walletId", &X::wallet_id),
                          json::field("reason", &X::reason)};
    }
};

// Returns the escrow id it was given, with ids for the dispute and its arbiter that are new on
// every call, so repeating a request gives a different reply.
struct X402DisputeResponse {
    std::string escrow_pda;
    std::string dispute_pda;
    std::string arbiter_pda;
    std::string status;
    std::string signature;

    static constexpr std::string_view record_name = "X402DisputeResponse";
    static constexpr auto fields() {
        using X = X402DisputeResponse;
        return std::tuple{json::field("escrowPda", &X::escrow_pda),
                          json::field("disputePda", &X::dispute_pda),
                          json::field("arbiterPda", &X::arbiter_pda), json::field("status", &X::status),
                          json::field("signature", &X::signature)};
    }
};

namespace commands {

// SOL as lamports: the double product truncated toward zero; negative or not a number gives 0,
// beyond the 64-bit range the largest value.
std::uint64_t sol_to_lamports(double sol);

// Returns a fresh vector each time, so the caller may change it without affecting later calls.
std::vector<X402ServiceListing> x402_list_services(std::optional<std::string> filter);
// The requests are taken by value because their strings are moved into the reply; pass an rvalue
// to avoid a copy.
X402EscrowResponse x402_create_escrow(X402EscrowRequest req);
X402SettleResponse x402_settle(X402SettleRequest req);
X402DisputeResponse x402_dispute(X402DisputeRequest req);

}  // namespace commands
}  // namespace dravik
