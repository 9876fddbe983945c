/*
 * Defines the records that the sub-agent commands take and return, and declares those commands.
 * Each record's fields() ties its members to camelCase JSON keys, so a member can be renamed in
 * C++ without changing the JSON as long as its key string stays. AppState is passed by reference
 * only, so a forward declaration is enough here.
 */
#pragma once
// Sub-agent commands. They are simulations: no process is started or stopped, no key is created
// and nothing is delegated on chain; spawn, status and kill answer with sample records, and list
// maps the configured sub-agents of a parent wallet.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace dravik {

struct AppState;

// The spawn's reply depends on parent_wallet_id and bg_mode; name goes to the log.
struct SubAgentSpawnRequest {
    std::string parent_wallet_id;
    std::string name;
    std::optional<std::string> description;
    std::string strategy_type;
    std::vector<std::string> tools_allowed;
    double max_spend_per_tx_sol = 0;
    std::vector<std::string> delegate_scope;
    bool bg_mode = false;
    bool auto_restart = false;

    static constexpr std::string_view record_name = "SubAgentSpawnRequest";
    // A new member needs its own entry here to get a JSON key.
    static constexpr auto fields() {
        using S = SubAgentSpawnRequest;
        return std::tuple{json::field("parentWalletId", &S::parent_wallet_id),
                          json::field("name", &S::name),
                          json::field("description", &S::description),
                          json::field("strategyType", &S::strategy_type),
                          json::field("toolsAllowed", &S::tools_allowed),
                          json::field("maxSpendPerTxSol", &S::max_spend_per_tx_sol),
                          json::field("delegateScope", &S::delegate_scope),
                          json::field("bgMode", &S::bg_mode),
                          json::field("autoRestart", &S::auto_restart)};
    }
};

struct SubAgentSpawnResponse {
    std::string sub_agent_id;
    std::string parent_wallet_id;
    std::string ephemeral_pubkey;
    // Holds the fixed text "placeholder", so it cannot be looked up as a transaction.
    std::string delegation_tx_signature;
    // Either "running" or "delegated"; "stopped" comes from subagent_kill alone.
    std::string status;
    // Set only together with the status "running".
    std::optional<std::uint32_t> pid;

    static constexpr std::string_view record_name = "SubAgentSpawnResponse";
    static constexpr auto fields() {
        using S = SubAgentSpawnResponse;
        return std::tuple{json::field("subAgentId", &S::sub_agent_id),
                          json::field("parentWalletId", &S::parent_wallet_id),
                          json::field("ephemeralPubkey", &S::ephemeral_pubkey),
                          json::field("delegationTxSignature", &S::delegation_tx_signature),
                          json::field("status", &S::status),
                          json::field("pid", &S::pid)};
    }
};

// Filled in two ways: status and kill use the sample values, while the list copies a configured
// entry and leaves pid, the counters and last_error at their defaults.
struct SubAgentStatus {
    std::string id;
    std::string name;
    std::string status;
    std::string parent_wallet_id;
    // The configured text in a list, "placeholder" in a sample.
    std::string ephemeral_pubkey;
    std::optional<std::uint32_t> pid;
    // In seconds: the running sample's 3600 is one hour.
    std::uint64_t uptime_sec = 0;
    std::uint64_t tx_count = 0;
    // None of the commands sets it, so it is empty in their replies.
    std::optional<std::string> last_error;

    static constexpr std::string_view record_name = "SubAgentStatus";
    static constexpr auto fields() {
        using S = SubAgentStatus;
        return std::tuple{json::field("id", &S::id),
                          json::field("name", &S::name),
                          json::field("status", &S::status),
                          json::field("parentWalletId", &S::parent_wallet_id),
                          json::field("ephemeralPubkey", &S::ephemeral_pubkey),
                          json::field("pid", &S::pid),
                          json::field("uptimeSec", &S::uptime_sec),
                          json::field("txCount", &S::tx_count),
                          json::field("lastError", &S::last_error)};
    }
};

namespace commands {

SubAgentSpawnResponse subagent_spawn(SubAgentSpawnRequest req);
// The parent id must match exactly; an unknown one gives an empty list, not an error. Entries keep
// the config's order.
std::vector<SubAgentStatus> subagent_list(std::string parent_wallet_id, AppState& state);
SubAgentStatus subagent_status(std::string sub_agent_id);
// Echoes the id with the status "stopped"; a later subagent_status call for the same id still says
// "running", as no state is kept between calls.
SubAgentStatus subagent_kill(std::string sub_agent_id);

}  // namespace commands
}  // namespace dravik
