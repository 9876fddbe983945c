#pragma once
// The one state object, built once at start-up and handed to every command. It only names its
// members' types: a source includes the header of the subsystem it uses, so a change to one
// subsystem rebuilds that subsystem's users and no one else.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/guarded.h"
#include "state/brq_config.h"
#include "util/result.h"

namespace dravik {

class ConfigManager;
class FolderLock;
struct RuntimeStatusDto;
namespace registry {
struct AgentDescriptorDto;
}
using AgentsMap = std::map<std::string, registry::AgentDescriptorDto>;

namespace runtime {
class Runtime;
}
namespace solana {
class Keypair;
}
namespace signer {
class SignerService;
}
namespace sidecar {
class SidecarRegistry;
}
namespace ai {
class ChatSessionManager;
class ToolConfirmationManager;
}  // namespace ai

struct AppState {
    BrqConfig brq_config;
    std::shared_ptr<runtime::RwGuarded<std::optional<solana::Keypair>>> loaded_wallet;
    std::shared_ptr<runtime::RwGuarded<AgentsMap>> agents_map;
    std::shared_ptr<runtime::RwGuarded<std::map<std::string, RuntimeStatusDto>>> runtime_statuses;
    std::shared_ptr<signer::SignerService> signer_service;
    std::shared_ptr<runtime::RwGuarded<ConfigManager>> config_manager;
    std::shared_ptr<sidecar::SidecarRegistry> sidecar_registry;  // keeps its own locks
    std::shared_ptr<runtime::Guarded<ai::ChatSessionManager>> chat_manager;
    std::shared_ptr<runtime::Guarded<ai::ToolConfirmationManager>> tool_confirmations;

    // Builds the state from the environment and the configuration folder. Never fails: whatever
    // cannot be read leaves an empty or default value. The leftovers of interrupted writes are
    // swept from the folder only with its lock (FolderLock) held by the caller: without it they
    // may be another process's work in progress, and they stay.
    static std::shared_ptr<AppState> create(runtime::Runtime& runtime,
                                            const FolderLock* config_folder = nullptr);

    // Rewrites agents.json from the map (through a temporary file; the folder owner-only).
    Status<std::string> save_agents_to_file();

private:
    std::mutex m_agents_file_mutex;  // serialises writers of agents.json
};

}  // namespace dravik
