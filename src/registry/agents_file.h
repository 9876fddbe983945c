#pragma once
// agents.json: one object of agent records keyed by their pubkey, pretty-printed.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "registry/agent.h"

namespace dravik::registry {

using AgentsMap = std::map<std::string, AgentDescriptorDto>;

// nullopt when the text is not an object of complete records (one bad record rejects all).
std::optional<AgentsMap> parse_agents_file(std::string_view text);
std::string write_agents_file(const AgentsMap& agents);

}  // namespace dravik::registry
