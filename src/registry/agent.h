#pragma once

#include <string>
#include <vector>

#include "json/record.h"

namespace dravik::registry {

// The local record of one registered agent, kept in agents.json; the registry's jobs return it.
struct AgentDescriptorDto {
    std::string pubkey;
    std::string owner;
    std::string name;
    std::string description;
    std::vector<std::string> protocols;
    std::string state;
    std::string created_at;
    std::string updated_at;

    bool operator==(const AgentDescriptorDto&) const = default;

    static constexpr std::string_view record_name = "AgentDescriptorDto";
    static constexpr auto fields() {
        using A = AgentDescriptorDto;
        return std::tuple{json::field("pubkey", &A::pubkey),
                          json::field("owner", &A::owner),
                          json::field("name", &A::name),
                          json::field("description", &A::description),
                          json::field("protocols", &A::protocols),
                          json::field("state", &A::state),
                          json::field("createdAt", &A::created_at),
                          json::field("updatedAt", &A::updated_at)};
    }
};

}  // namespace dravik::registry
