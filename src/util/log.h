#pragma once
// One named logger per module (its "target", e.g. "quorvel_dravik_lib::config"). The level filter
// comes from SPDLOG_LEVEL, with info always enabled for every target.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#include "util/result.h"

namespace dravik::log {

// Installs the process-wide logging set-up; fails only if the sinks cannot be created.
Status<std::string> install();
// The logger of one target; created on first use with the installed filter.
std::shared_ptr<spdlog::logger> get(const std::string& target);

}  // namespace dravik::log
