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

// A URL sent back as one of these replies (or the assistant's tools) showed it keeps the stored
// credentials, path and query in place of the masks, but only for the endpoint they belong to:
// sent with another scheme, host or port, the mask itself would be stored and the credentials
// would go to a host they were never meant for.
Result<std::string, DravikError> unmasked(const std::string& sent,
                                          std::initializer_list<const std::string*> known) {
    std::vector<std::string_view> stored;
    for (const std::string* url : known) stored.emplace_back(*url);
    if (auto url = unmask_url(sent, stored)) return std::move(*url);
    return fail(DravikError::validation(
        "The RPC URL " + mask_url_user_info(sent) + " holds hidden parts (" + std::string(kMask) +
        ") of a stored endpoint, but not its scheme, host and port: write the full URL, with the user "
        "name, password, path and query it needs"));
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
    auto& profile = config.network.for_cluster(req.cluster);
    // Refused before anything changes.
    std::string rpc_url = DRAVIK_TRY(unmasked(req.rpc_url, {&profile.rpc_url, &state.brq_config.rpc_url}));
    config.general.default_cluster = req.cluster;
    profile.rpc_url = std::move(rpc_url);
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
