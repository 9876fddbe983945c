#pragma once
// The devnet airdrop: tops a devnet wallet up with 2 SOL when its balance is below a threshold.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "error/dravik_error.h"
#include "json/record.h"
#include "util/result.h"

namespace dravik {
struct AppState;
}

namespace dravik::commands {

struct AirdropResponse {
    std::string wallet_id;
    std::string pubkey;
    double requested_sol = 0.0;
    std::string tx_signature;
    double new_balance_sol = 0.0;
    std::string cluster;

    static constexpr std::string_view record_name = "AirdropResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("walletId", &AirdropResponse::wallet_id),
                          json::field("pubkey", &AirdropResponse::pubkey),
                          json::field("requestedSol", &AirdropResponse::requested_sol),
                          json::field("txSignature", &AirdropResponse::tx_signature),
                          json::field("newBalanceSol", &AirdropResponse::new_balance_sol),
                          json::field("cluster", &AirdropResponse::cluster)};
    }
};

inline constexpr std::uint64_t kAirdropLamports = 2'000'000'000;
inline constexpr std::uint64_t kDefaultMinBalanceLamports = 1'000'000'000;

// How long the command waits for the airdrop to be confirmed: 60 polls 500 ms apart.
struct AirdropPolling {
    int polls = 60;
    std::chrono::milliseconds interval{500};
};

Result<AirdropResponse, DravikError> devnet_auto_airdrop(std::string wallet_id,
                                                         std::optional<double> min_balance_sol,
                                                         AppState& state);
// The same with another confirmation wait.
Result<AirdropResponse, DravikError> devnet_auto_airdrop_polling(std::string wallet_id,
                                                                 std::optional<double> min_balance_sol,
                                                                 AppState& state,
                                                                 const AirdropPolling& polling);

// minBalanceSol in lamports: truncated toward zero, negative gives 0, too large gives the maximum.
std::uint64_t threshold_lamports(std::optional<double> min_balance_sol);

}  // namespace dravik::commands
