#include "state/app_state.h"

#include <cstdlib>

#include "ai/chat_sessions.h"
#include "config/config.h"
#include "config/defaults.h"
#include "registry/agents_file.h"
#include "sidecar/registry.h"
#include "signer/service.h"
#include "solana/keypair.h"
#include "state/orphans.h"
#include "state/runtime_status.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/log.h"
#include "util/utf8.h"

namespace dravik {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::state"};

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// A file that does not parse is moved aside so the next save cannot destroy what it held.
AgentsMap load_agents(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    auto text = read_file(path);
    if (text.is_error()) return {};
    if (auto agents = registry::parse_agents_file(text.value())) return std::move(*agents);
    auto aside = path;
    aside += ".corrupt-" + compact_utc_stamp(std::chrono::system_clock::now());
    std::filesystem::rename(path, aside, ec);
    if (ec)
        logger()->warn("agents.json at {} is unreadable and could not be moved aside: {}", quote_path(path),
                       ec.message());
    else
        logger()->warn("agents.json at {} is unreadable; kept as {}, starting with no agents",
                       quote_path(path), quote_path(aside));
    return {};
}

}  // namespace

BrqConfig BrqConfig::from_env() {
    BrqConfig config;
    config.rpc_url = env_text("SOLANA_RPC_URL").value_or(std::string(defaults::kDevnetRpcUrl));
    config.program_id = env_text("BRQ_PROGRAM_ID").value_or(std::string(defaults::kBrqProgramId));
    config.cluster = env_text("SOLANA_CLUSTER").value_or("devnet");
    config.explorer_url = env_text("BRQ_EXPLORER_URL").value_or(std::string(defaults::kExplorerUrl));
    config.site_url = env_text("DRAVIK_SITE_URL").value_or(std::string(defaults::kSiteUrl));
    // Built from HOME as it is (an empty HOME gives a path under the root), unlike the
    // configuration folder; an empty HOME counts as unset for every file of the folder.
    auto home = env_text("HOME");
    std::string base = home && !home->empty() ? *home : ".";
    config.agents_file = base + "/" + std::string(defaults::kConfigFolder) + "/agents.json";
    return config;
}

std::shared_ptr<AppState> AppState::create(runtime::Runtime& runtime, const FolderLock* config_folder) {
    auto state = std::make_shared<AppState>();
    // The lock must be the one of the folder the configuration is read from.
    if (config_folder != nullptr && config_folder->folder() != DravikConfig::config_dir())
        config_folder = nullptr;
    // A save cut short by a crash leaves its temporary file behind, perhaps holding a plain key.
    if (config_folder != nullptr) {
        if (auto removed = remove_stale_temp_files(*config_folder, 2); removed > 0)
            logger()->warn("Removed {} stale temporary files from the configuration folder", removed);
    }
    state->brq_config = BrqConfig::from_env();
    AgentsMap agents = load_agents(state->brq_config.agents_file);
    ConfigManager config = ConfigManager::create();
    // Without a configuration read from disk nothing can be known to be unlisted.
    if (config_folder != nullptr && config.read_from_file()) sweep_orphans(config.config(), *config_folder);
    auto registry = std::make_shared<sidecar::SidecarRegistry>();
    registry->register_configs(config.config().sidecars);
    state->loaded_wallet = std::make_shared<runtime::RwGuarded<std::optional<solana::Keypair>>>();
    state->agents_map = std::make_shared<runtime::RwGuarded<AgentsMap>>(std::move(agents));
    state->runtime_statuses = std::make_shared<runtime::RwGuarded<std::map<std::string, RuntimeStatusDto>>>();
    state->signer_service = signer::SignerService::new_with_dir(DravikConfig::config_dir(), runtime);
    state->config_manager = std::make_shared<runtime::RwGuarded<ConfigManager>>(std::move(config));
    state->sidecar_registry = std::move(registry);
    state->chat_manager =
        std::make_shared<runtime::Guarded<ai::ChatSessionManager>>(ai::ChatSessionManager::create());
    state->tool_confirmations = std::make_shared<runtime::Guarded<ai::ToolConfirmationManager>>();
    return state;
}

Status<std::string> AppState::save_agents_to_file() {
    auto agents = agents_map->read();
    std::string text = registry::write_agents_file(*agents);
    std::lock_guard file_lock(m_agents_file_mutex);
    std::filesystem::path path = brq_config.agents_file;
    DRAVIK_TRY(ensure_dir(path.parent_path(), kPrivateDirMode));
    return write_file_atomic(path, text, kPrivateFileMode);
}

}  // namespace dravik
