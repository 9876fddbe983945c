#include "commands/config.h"

#include "config/config.h"
#include "state/app_state.h"
#include "util/masking.h"

namespace dravik::commands {

DravikError save_failed(const ConfigError& error) {
    return DravikError::config("Save failed: " + error.message);
}

namespace {

// An endpoint's user name and password stay in the back end, which makes the requests: the
// pages see them masked.
ConfigResponse for_pages(std::string rpc_url, std::string program_id, std::string cluster) {
    return ConfigResponse{mask_url_user_info(rpc_url), std::move(program_id), std::move(cluster)};
}

// A settings form filled from one of these replies sends the masked endpoint back unchanged:
// that means the endpoint as it is, credentials and all, never the mask itself.
std::string unmasked(std::string sent, std::initializer_list<const std::string*> known) {
    for (const std::string* url : known)
        if (sent != *url && sent == mask_url_user_info(*url)) return *url;
    return sent;
}

}  // namespace

ConfigResponse get_config(AppState& state) {
    // BrqConfig never changes after start-up: no lock.
    const auto& brq = state.brq_config;
    return for_pages(brq.rpc_url, brq.program_id, brq.cluster);
}

Result<ConfigResponse, DravikError> update_config(UpdateConfigRequest req, AppState& state) {
    auto manager = state.config_manager->write();
    auto& config = manager->config();
    config.general.default_cluster = req.cluster;
    auto& profile = config.network.for_cluster(req.cluster);
    profile.rpc_url = unmasked(std::move(req.rpc_url), {&profile.rpc_url, &state.brq_config.rpc_url});
    profile.program_id = req.program_id;
    if (auto saved = manager->save(); saved.is_error()) return fail(save_failed(saved.error()));
    return for_pages(profile.rpc_url, std::move(req.program_id), std::move(req.cluster));
}

Result<ConfigResponse, DravikError> switch_cluster(std::string cluster, AppState& state) {
    auto manager = state.config_manager->write();
    auto& config = manager->config();
    config.general.default_cluster = cluster;
    const auto& profile = config.network.for_cluster(cluster);
    ConfigResponse response = for_pages(profile.rpc_url, profile.program_id, cluster);
    if (auto saved = manager->save(); saved.is_error()) return fail(save_failed(saved.error()));
    return response;
}

}  // namespace dravik::commands
