#pragma once
// config.toml: the user's persistent settings.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/entries.h"
#include "config/user.h"
#include "json/record.h"
#include "sidecar/config.h"
#include "util/result.h"

namespace dravik {

struct GeneralConfig {
    std::string app_name;
    std::string version;
    std::string default_cluster;
    std::uint64_t auto_lock_minutes = 0;
    std::optional<std::string> auto_lock_at;
    std::optional<std::string> theme;

    bool operator==(const GeneralConfig&) const = default;

    static constexpr std::string_view record_name = "GeneralConfig";
    static constexpr auto fields() {
        using G = GeneralConfig;
        return std::tuple{json::field("app_name", &G::app_name),
                          json::field("version", &G::version),
                          json::field("default_cluster", &G::default_cluster),
                          json::field("auto_lock_minutes", &G::auto_lock_minutes),
                          json::field("auto_lock_at", &G::auto_lock_at),
                          json::field("theme", &G::theme)};
    }
};

struct NetworkConfig {
    std::string rpc_url;
    std::string program_id;
    std::string ws_url;

    bool operator==(const NetworkConfig&) const = default;

    static constexpr std::string_view record_name = "NetworkConfig";
    static constexpr auto fields() {
        return std::tuple{json::field("rpc_url", &NetworkConfig::rpc_url),
                          json::field("program_id", &NetworkConfig::program_id),
                          json::field("ws_url", &NetworkConfig::ws_url)};
    }
};

struct NetworkProfiles {
    NetworkConfig devnet;
    NetworkConfig mainnet;
    NetworkConfig localnet;

    bool operator==(const NetworkProfiles&) const = default;

    // The profile a cluster name chooses: "mainnet-beta" and "mainnet" the mainnet one,
    // "localnet" the local one, every other name (compared exactly) devnet.
    NetworkConfig& for_cluster(std::string_view cluster);
    const NetworkConfig& for_cluster(std::string_view cluster) const;

    static constexpr std::string_view record_name = "NetworkProfiles";
    static constexpr auto fields() {
        return std::tuple{json::field("devnet", &NetworkProfiles::devnet),
                          json::field("mainnet", &NetworkProfiles::mainnet),
                          json::field("localnet", &NetworkProfiles::localnet)};
    }
};

// A load or save failure: the message is what callers show; the cause is kept for the logs.
struct ConfigError {
    std::string message;
    std::string cause;
};

struct DravikConfig {
    GeneralConfig general;
    NetworkProfiles network;
    std::vector<WalletEntry> wallets;
    std::vector<AgentEntry> agents;
    std::vector<SubAgentEntry> sub_agents;
    std::vector<sidecar::SidecarConfig> sidecars;
    std::vector<UserProfile> users;
    std::optional<std::string> active_user_id;

    bool operator==(const DravikConfig&) const = default;

    static constexpr std::string_view record_name = "DravikConfig";
    static constexpr auto fields() {
        using D = DravikConfig;
        return std::tuple{
            json::field("general", &D::general),       json::field("network", &D::network),
            json::field("wallets", &D::wallets),       json::field("agents", &D::agents),
            json::field("sub_agents", &D::sub_agents), json::field("sidecars", &D::sidecars),
            json::field("users", &D::users),           json::field("active_user_id", &D::active_user_id)};
    }

    static DravikConfig defaults();
    // The configuration folder: $HOME/.config/quorvel-dravik (HOME unset or empty: ".").
    static std::filesystem::path config_dir();
    static std::filesystem::path config_path() { return config_dir() / "config.toml"; }
    // Expands a leading "~/" onto the home folder; every other text comes back as it is.
    static std::filesystem::path resolve_path(std::string_view text);

    static Result<DravikConfig, ConfigError> load();
    Status<ConfigError> save() const;

    // The JSON value handed to the assistant: keys in byte order at every level.
    json::Value to_json_value() const;

    // The first wallet in list order marked as default.
    const WalletEntry* default_wallet() const;
};

// TOML text <-> record, without touching files.
Result<DravikConfig, std::string> parse_config_toml(std::string_view text);
Result<std::string, std::string> write_config_toml(const DravikConfig& config);

class ConfigManager {
public:
    // Loads config.toml, or keeps the defaults in memory when it cannot be read.
    static ConfigManager create();
    explicit ConfigManager(DravikConfig config, bool loaded = true)
        : m_config(std::move(config)), m_loaded_from_disk(loaded) {}

    DravikConfig& config() { return m_config; }
    const DravikConfig& config() const { return m_config; }

    // Whether config.toml was there at start-up and read whole: only then does the configuration
    // speak for what the folder holds.
    bool read_from_file() const { return m_read_from_file; }

    // Saves the configuration. When the file on disk could not be read at start-up, it is kept
    // as config.toml.bak-<time> before the first save replaces it.
    Status<ConfigError> save();

private:
    DravikConfig m_config;
    bool m_loaded_from_disk = true;
    bool m_read_from_file = false;
};

}  // namespace dravik
