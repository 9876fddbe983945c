/*
 * Declares the JSON records that the wallet commands exchange with their callers, and the
 * functions that serve them. Each record pairs its JSON keys with its members in fields(), so a
 * C++ name can change without changing the key. A command that needs input takes its request by
 * value along with the shared AppState, and gives back either its reply or a DravikError. The
 * helpers at the end turn amounts into text, compare paths and make wallet ids.
 */
#pragma once
// The wallet commands: plain keypair files listed in config.toml, the loaded-wallet slot that
// the chain commands fall back to, and the balance over JSON-RPC.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/dravik_error.h"
#include "json/record.h"
#include "util/result.h"

namespace dravik {
struct AppState;
}

namespace dravik::commands {

// Carries no file location, unlike ImportWalletRequest. The cluster is plain text here, so the
// record itself accepts any spelling.
struct CreateWalletRequest {
    std::string name;
    std::string cluster;

    static constexpr std::string_view record_name = "CreateWalletRequest";
    static constexpr auto fields() {
        // Members are named through pointers, so the table needs no instance and can be built at
        // compile time. It is a tuple because the pointer types may differ from one field to the
        // next.
        return std::tuple{json::field("name", &CreateWalletRequest::name),
                          json::field("cluster", &CreateWalletRequest::cluster)};
    }
};

struct ImportWalletRequest {
    std::string name;
    std::string path;
    std::string cluster;

    static constexpr std::string_view record_name = "ImportWalletRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("name", &ImportWalletRequest::name),
                          json::field("path", &ImportWalletRequest::path),
                          json::field("cluster", &ImportWalletRequest::cluster)};
    }
};

struct SwitchWalletRequest {
    std::string wallet_id;

    static constexpr std::string_view record_name = "SwitchWalletRequest";
    static constexpr auto fields() {
        // The key is "walletId" although the member is wallet_id; callers depend on the key, not
        // on the member name.
        return std::tuple{json::field("walletId", &SwitchWalletRequest::wallet_id)};
    }
};

struct WalletLoadRequest {
    // Optional, so that "no path given" stays distinct from an empty path.
    std::optional<std::string> path;

    static constexpr std::string_view record_name = "WalletLoadRequest";
    static constexpr auto fields() { return std::tuple{json::field("path", &WalletLoadRequest::path)}; }
};

struct WalletBalanceRequest {
    std::string pubkey;

    static constexpr std::string_view record_name = "WalletBalanceRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("pubkey", &WalletBalanceRequest::pubkey)};
    }
};

// is_default and is_loaded are separate flags: one wallet can be the default while another one is
// loaded.
struct WalletInfo {
    std::string id;
    std::string name;
    // Empty when there is no key to report; test it before use.
    std::optional<std::string> pubkey;
    std::string cluster;
    bool is_default = false;
    bool is_loaded = false;

    static constexpr std::string_view record_name = "WalletInfo";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &WalletInfo::id),
                          json::field("name", &WalletInfo::name),
                          json::field("pubkey", &WalletInfo::pubkey),
                          json::field("cluster", &WalletInfo::cluster),
                          json::field("isDefault", &WalletInfo::is_default),
                          json::field("isLoaded", &WalletInfo::is_loaded)};
    }
};

// The initial values describe the state with nothing loaded. The struct does not tie the two
// members together, so code that fills it must set both.
struct WalletStatus {
    bool is_loaded = false;
    std::optional<std::string> pubkey;

    static constexpr std::string_view record_name = "WalletStatus";
    static constexpr auto fields() {
        return std::tuple{json::field("isLoaded", &WalletStatus::is_loaded),
                          json::field("pubkey", &WalletStatus::pubkey)};
    }
};

struct WalletBalance {
    std::string pubkey;
    std::string sol;
    // Whole lamports as an integer, beside the text in sol: 2'500'000'000 lamports is 2.5 SOL.
    std::uint64_t lamports = 0;

    static constexpr std::string_view record_name = "WalletBalance";
    static constexpr auto fields() {
        return std::tuple{json::field("pubkey", &WalletBalance::pubkey),
                          json::field("sol", &WalletBalance::sol),
                          json::field("lamports", &WalletBalance::lamports)};
    }
};

// Requests arrive by value, so an implementation may move strings out of them; the state is a
// mutable reference shared with the other commands.
Result<WalletInfo, DravikError> create_wallet(CreateWalletRequest request, AppState& state);
Result<WalletInfo, DravikError> import_wallet(ImportWalletRequest request, AppState& state);
Result<std::vector<WalletInfo>, DravikError> list_wallets(AppState& state);
Result<std::string, DravikError> switch_wallet(SwitchWalletRequest request, AppState& state);
Result<std::string, DravikError> wallet_load(WalletLoadRequest request, AppState& state);
Result<WalletBalance, DravikError> wallet_balance(WalletBalanceRequest request, AppState& state);
Result<std::string, DravikError> wallet_pubkey(AppState& state);
Result<WalletStatus, DravikError> wallet_status(AppState& state);

// An integer, so arithmetic in whole lamports stays exact. In 64 bits, at most 18'446'744'073
// whole SOL can be multiplied by it before the product wraps.
inline constexpr std::uint64_t kLamportsPerSol = 1'000'000'000;

// Lamports as SOL with exactly nine decimals ("0.000000001"), as %.9f writes the double.
std::string sol_text(std::uint64_t lamports);
// The shortest decimal text that reads back as the same double, never in exponent form ("2", "2.5").
std::string shortest_decimal(double value);
// Whether the path lies under the root, compared component by component.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root);
// "wallet_" and the first eight hexadecimal digits of a fresh UUID.
std::string new_wallet_id();

}  // namespace dravik::commands
