#pragma once
// The configured companion processes. Starting and supervising them comes with the sidecar
// commands; at start-up the registry only receives the configured list.

#include <vector>

#include "sidecar/config.h"

namespace dravik::sidecar {

class SidecarRegistry {
public:
    // Replaces the configured list, in its order. Starts nothing.
    void register_configs(std::vector<SidecarConfig> configs) { m_configs = std::move(configs); }
    const std::vector<SidecarConfig>& configs() const { return m_configs; }

private:
    std::vector<SidecarConfig> m_configs;
};

}  // namespace dravik::sidecar
