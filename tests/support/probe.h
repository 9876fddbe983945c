#pragma once
// The sidecar tests' own helpers beside the probe folders of probe_dir.h: a sidecar's
// configuration for a probe script, and its record as the registry lists it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "probe_dir.h"
#include "sidecar/registry.h"

namespace dravik::sidecar {

struct SidecarRegistryTestPeer {
    static bool wait_threads(const SidecarRegistry& registry, std::chrono::milliseconds timeout) {
        return registry.wait_threads(timeout);
    }
};

}  // namespace dravik::sidecar

namespace dravik::sidecar::testing {

inline SidecarConfig probe_config(const std::string& id, const std::string& binary,
                                  std::vector<std::string> args = {}) {
    SidecarConfig config;
    config.id = id;
    config.name = "Probe " + id;
    config.binary_path = binary;
    if (!args.empty()) config.args = std::move(args);
    return config;
}

inline std::optional<SidecarInfo> find_record(const SidecarRegistry& registry, const std::string& id) {
    for (auto& info : registry.list())
        if (info.id == id) return info;
    return std::nullopt;
}

inline bool has_status(const SidecarRegistry& registry, const std::string& id, SidecarStatus status) {
    auto info = find_record(registry, id);
    return info && info->status == status;
}

}  // namespace dravik::sidecar::testing
