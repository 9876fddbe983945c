/*
 * Builds the sub-agent replies from fixed samples, new UUIDs and the request's own values; the
 * list alone reads the application's config. A spawn stores nothing, so its id is not added to
 * what the list returns, and status and kill take any id without looking it up.
 */
#include "commands/subagent.h"

#include "config/config.h"
#include "state/app_state.h"
#include "util/log.h"
#include "util/uuid.h"

namespace dravik::commands {

namespace {

constinit log::Target logger{"quorvel_dravik_lib::commands::subagent"};

// The sample process id of a sub-agent said to run in the background.
constexpr std::uint32_t kSamplePid = 12345;

// When running is false, pid stays unset and both counters stay 0, so a killed sub-agent reads as
// "stopped" with no process.
SubAgentStatus sample_status(std::string id, bool running) {
    SubAgentStatus status;
    status.id = std::move(id);
    status.name = "Sub-Agent";
    status.status = running ? "running" : "stopped";
    status.parent_wallet_id = "master-01";
    status.ephemeral_pubkey = "placeholder";
    if (running) {
        status.pid = kSamplePid;
        status.uptime_sec = 3600;
        status.tx_count = 42;
    }
    return status;
}

}  // namespace

SubAgentSpawnResponse subagent_spawn(SubAgentSpawnRequest req) {
    logger()->info("subagent_spawn: parent={} name={}", req.parent_wallet_id, req.name);
    SubAgentSpawnResponse response;
    response.sub_agent_id = "sub-" + uuid_v4_simple();
    // Moved only after the log line above has read it.
    response.parent_wallet_id = std::move(req.parent_wallet_id);
    response.ephemeral_pubkey = "EphemeralPubkey_" + uuid_v4_simple();
    response.delegation_tx_signature = "placeholder";
    // With bg_mode the reply is "running" with pid 12345; without it, "delegated" and no pid.
    response.status = req.bg_mode ? "running" : "delegated";
    if (req.bg_mode) response.pid = kSamplePid;
    return response;
}

std::vector<SubAgentStatus> subagent_list(std::string parent_wallet_id, AppState& state) {
    std::vector<SubAgentStatus> listed;
    {
        // The read guard lasts for this block, and the entries are copied out before it ends.
        auto config = state.config_manager->read();
        for (const auto& entry : config->config().sub_agents) {
            if (entry.parent_wallet_id != parent_wallet_id) continue;
            SubAgentStatus status;
            status.id = entry.id;
            status.name = entry.name;
            // Derived from the configured mode, not from a process, by the same rule as in a
            // spawn's reply.
            status.status = entry.bg_mode ? "running" : "delegated";
            status.parent_wallet_id = entry.parent_wallet_id;
            status.ephemeral_pubkey = entry.ephemeral_pubkey;
            listed.push_back(std::move(status));
        }
    }
    return listed;
}

SubAgentStatus subagent_status(std::string sub_agent_id) {
    return sample_status(std::move(sub_agent_id), true);
}

SubAgentStatus subagent_kill(std::string sub_agent_id) {
    logger()->info("subagent_kill: {}", sub_agent_id);
    return sample_status(std::move(sub_agent_id), false);
}

}  // namespace dravik::commands
