#include "commands/config.h"

#include "config/config.h"
#include "state/app_state.h"
#include "util/masking.h"

namespace dravik::commands {

DravikError save_failed(const ConfigError& error) {
    return DravikError::config("Save failed: " + error.message);
}

ConfigResponse get_config(AppState& state) {
    // BrqConfig never changes after start-up: no lock.
    const auto& brq = state.brq_config;
    // An endpoint's user name and password stay in the back end, which makes the requests.
    return ConfigResponse{mask_url_user_info(brq.rpc_url), brq.program_id, brq.cluster};
}

Result<ConfigResponse, DravikError> update_config(UpdateConfigRequest req, AppState& state) {
    auto manager = state.config_manager->write();
    auto& config = manager->config();
    config.general.default_cluster = req.cluster;
    auto& profile = config.network.for_cluster(req.cluster);
    profile.rpc_url = req.rpc_url;
    profile.program_id = req.program_id;
    if (auto saved = manager->save(); saved.is_error()) return fail(save_failed(saved.error()));
    return ConfigResponse{std::move(req.rpc_url), std::move(req.program_id), std::move(req.cluster)};
}

Result<ConfigResponse, DravikError> switch_cluster(std::string cluster, AppState& state) {
    auto manager = state.config_manager->write();
    auto& config = manager->config();
    config.general.default_cluster = cluster;
    const auto& profile = config.network.for_cluster(cluster);
    ConfigResponse response{profile.rpc_url, profile.program_id, cluster};
    if (auto saved = manager->save(); saved.is_error()) return fail(save_failed(saved.error()));
    return response;
}

}  // namespace dravik::commands
