#pragma once
// The key export: the signer's keypair as text, after two confirmations and a fresh check of
// the passphrase; the signer is locked again once the key has been produced.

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

struct ExportKeyRequest {
    std::string wallet_id;
    std::string passphrase;
    bool confirmed = false;
    bool confirmed_again = false;
    std::string format;
    std::optional<std::uint64_t> auto_clear_seconds;

    static constexpr std::string_view record_name = "ExportKeyRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("wallet_id", &ExportKeyRequest::wallet_id),
                          json::field("passphrase", &ExportKeyRequest::passphrase),
                          json::field("confirmed", &ExportKeyRequest::confirmed),
                          json::field("confirmed_again", &ExportKeyRequest::confirmed_again),
                          json::field("format", &ExportKeyRequest::format),
                          json::field("auto_clear_seconds", &ExportKeyRequest::auto_clear_seconds)};
    }
};

struct ExportKeyResponse {
    std::string wallet_id;
    std::string pubkey;
    std::string secret_key;
    std::string format;
    std::string warning;
    std::string auto_clear_at;

    static constexpr std::string_view record_name = "ExportKeyResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("walletId", &ExportKeyResponse::wallet_id),
                          json::field("pubkey", &ExportKeyResponse::pubkey),
                          json::field("secretKey", &ExportKeyResponse::secret_key),
                          json::field("format", &ExportKeyResponse::format),
                          json::field("warning", &ExportKeyResponse::warning),
                          json::field("autoClearAt", &ExportKeyResponse::auto_clear_at)};
    }
};

// The largest number of seconds whose count of milliseconds fits a signed 64-bit value.
inline constexpr std::uint64_t kMaxAutoClearSeconds = 9'223'372'036'854'775ull;

// The reply carries the key itself: the runner wipes its copies once the text is written.
Result<ExportKeyResponse, DravikError> export_wallet_key(ExportKeyRequest req, AppState& state);

}  // namespace dravik::commands
