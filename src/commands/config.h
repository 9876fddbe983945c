#pragma once
// The settings page's configuration commands.

#include <string>

#include "error/dravik_error.h"
#include "json/record.h"
#include "util/result.h"

namespace dravik {

struct AppState;
struct ConfigError;

struct ConfigResponse {
    std::string rpc_url;
    std::string program_id;
    std::string cluster;

    static constexpr std::string_view record_name = "ConfigResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("rpcUrl", &ConfigResponse::rpc_url),
                          json::field("programId", &ConfigResponse::program_id),
                          json::field("cluster", &ConfigResponse::cluster)};
    }
};

struct UpdateConfigRequest {
    std::string rpc_url;
    std::string program_id;
    std::string cluster;

    static constexpr std::string_view record_name = "UpdateConfigRequest";
    static constexpr auto fields() {
        return std::tuple{json::field("rpcUrl", &UpdateConfigRequest::rpc_url),
                          json::field("programId", &UpdateConfigRequest::program_id),
                          json::field("cluster", &UpdateConfigRequest::cluster)};
    }
};

namespace commands {

ConfigResponse get_config(AppState& state);
Result<ConfigResponse, DravikError> update_config(UpdateConfigRequest req, AppState& state);
Result<ConfigResponse, DravikError> switch_cluster(std::string cluster, AppState& state);

// The error every command reports when config.toml could not be saved.
DravikError save_failed(const ConfigError& error);

}  // namespace commands
}  // namespace dravik
