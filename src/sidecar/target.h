#pragma once
// Internal to the sidecar manager: the pieces its sources share.

#include "sidecar/registry.h"

namespace dravik::sidecar {

// The scan's score, findings and verdict for one record.
SecurityScanResult score_security(const SidecarConfig& config);

}  // namespace dravik::sidecar
