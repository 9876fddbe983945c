#pragma once
// Built-in network settings. They are settings of the build, not secrets: the environment
// (SOLANA_RPC_URL, BRQ_PROGRAM_ID) and config.toml override them.

#include <string_view>

namespace dravik::defaults {

inline constexpr std::string_view kDevnetRpcUrl = "https://api.devnet.solana.com";
inline constexpr std::string_view kDevnetWsUrl = "wss://api.devnet.solana.com";
inline constexpr std::string_view kMainnetRpcUrl = "https://api.mainnet-beta.solana.com";
inline constexpr std::string_view kMainnetWsUrl = "wss://api.mainnet-beta.solana.com";
inline constexpr std::string_view kLocalnetRpcUrl = "http://127.0.0.1:8899";
inline constexpr std::string_view kLocalnetWsUrl = "ws://127.0.0.1:8900";

// The registry address that config.toml's profiles start with.
inline constexpr std::string_view kConfigProgramId = "Ehhqvw6E5LJnokkNTXqz2SV44dvaRBg2SZCtV8VY9w9W";
// The registry address the chain commands use when BRQ_PROGRAM_ID is unset.
inline constexpr std::string_view kBrqProgramId = "7GiiUbGc71WBgiGU31W6a51kR7sgybZXVFLA2h6pzxy";
// The agent explorer and the product web site that agent pages and identity NFTs point to.
inline constexpr std::string_view kExplorerUrl = "https://explorer.quorvel.dev";
inline constexpr std::string_view kSiteUrl = "https://quorvel.dev";

inline constexpr std::string_view kConfigFolder = ".config/quorvel-dravik";

}  // namespace dravik::defaults
