#pragma once
// Internal to the sidecar manager: its log target and the pieces its sources share.

#include "sidecar/registry.h"

namespace dravik::sidecar {

inline const std::string kLogTarget = "quorvel_dravik_lib::sidecar";

// The scan's score, findings and verdict for one record.
SecurityScanResult score_security(const SidecarConfig& config);

}  // namespace dravik::sidecar
