#pragma once
// The agent registry commands: registration and publication on the Brq program, and the local
// agent records (list, get, close) kept in the agents map and agents.json.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "error/dravik_error.h"
#include "json/record.h"
#include "registry/agent_jobs.h"
#include "registry/validation.h"
#include "state/forward.h"
#include "util/result.h"

namespace dravik {

// The agent record, the replies of the registry's reads and the definition records live with
// their jobs.
using registry::AgentDescriptorDto;
using registry::AgentProfileDto;
using registry::DashboardStatsDto;
using registry::PricingTierInput;

struct RegisterAgentInput {
    std::string owner;  // must be a text; neither sent nor stored
    std::string name;
    std::string description;
    std::vector<std::string> protocols;
    std::vector<PricingTierInput> pricing;  // must have its form; neither sent nor stored
    std::optional<std::string> x402_endpoint;

    static constexpr std::string_view record_name = "RegisterAgentInput";
    static constexpr auto fields() {
        using R = RegisterAgentInput;
        return std::tuple{json::field("owner", &R::owner),
                          json::field("name", &R::name),
                          json::field("description", &R::description),
                          json::field("protocols", &R::protocols),
                          json::field("pricing", &R::pricing),
                          json::field("x402Endpoint", &R::x402_endpoint)};
    }
};

namespace commands {

Result<AgentDescriptorDto, DravikError> agent_register(RegisterAgentInput input, AppState& state,
                                                       runtime::Runtime& runtime);
Result<AgentDescriptorDto, DravikError> agent_publish(nlohmann::json input, AppState& state,
                                                      runtime::Runtime& runtime);
std::vector<AgentDescriptorDto> agent_list(AppState& state);
Result<AgentDescriptorDto, DravikError> agent_get(nlohmann::json input, AppState& state);
Result<std::nullptr_t, DravikError> agent_close(nlohmann::json input, AppState& state);
Result<AgentProfileDto, DravikError> agent_get_profile(std::string pubkey, AppState& state,
                                                       runtime::Runtime& runtime);
Result<DashboardStatsDto, DravikError> dashboard_get_stats(AppState& state, runtime::Runtime& runtime);

}  // namespace commands
}  // namespace dravik
