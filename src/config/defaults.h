#pragma once
// Built-in network settings. They are settings of the build, not secrets: the environment
// (SOLANA_RPC_URL, BRQ_PROGRAM_ID) and config.toml override them.

#include <string_view>

namespace dravik::defaults {

inline constexpr std::string_view k_devnet_rpc_url = "https://api.devnet.solana.com";
inline constexpr std::string_view k_devnet_ws_url = "wss://api.devnet.solana.com";
inline constexpr std::string_view k_mainnet_rpc_url = "https://api.mainnet-beta.solana.com";
inline constexpr std::string_view k_mainnet_ws_url = "wss://api.mainnet-beta.solana.com";
inline constexpr std::string_view k_localnet_rpc_url = "http://127.0.0.1:8899";
inline constexpr std::string_view k_localnet_ws_url = "ws://127.0.0.1:8900";

// The registry address that config.toml's profiles start with.
inline constexpr std::string_view k_config_program_id = "Ehhqvw6E5LJnokkNTXqz2SV44dvaRBg2SZCtV8VY9w9W";
// The registry address the chain commands use when BRQ_PROGRAM_ID is unset.
inline constexpr std::string_view k_brq_program_id = "7GiiUbGc71WBgiGU31W6a51kR7sgybZXVFLA2h6pzxy";
// The agent explorer and the product web site that agent pages and identity NFTs point to.
inline constexpr std::string_view k_explorer_url = "https://explorer.quorvel.dev";
inline constexpr std::string_view k_site_url = "https://quorvel.dev";

inline constexpr std::string_view k_config_folder = ".config/quorvel-dravik";

}  // namespace dravik::defaults
