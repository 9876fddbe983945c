#include "registry/agents_file.h"

namespace dravik::registry {

std::optional<AgentsMap> parse_agents_file(std::string_view text) {
    auto value = json::parse_text(text);
    if (value.is_error()) return std::nullopt;
    auto agents = json::read<AgentsMap>(value.value());
    if (agents.is_error()) return std::nullopt;
    return agents.release_value();
}

std::string write_agents_file(const AgentsMap& agents) {
    return json::to_pretty(agents);
}

}  // namespace dravik::registry
