#pragma once
// One named logger per module (its "target", e.g. "quorvel_dravik_lib::config"). The level filter
// comes from SPDLOG_LEVEL, with info always enabled for every target.

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.h"

namespace dravik::log {

// Installs the process-wide logging set-up; fails only if the sinks cannot be created.
Status<std::string> install();
// The logger of one target; created on first use with the installed filter.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// A module's logger, looked up once on first use and kept:
//   constinit log::Target logger{"quorvel_dravik_lib::shell"};
//   logger()->info("...");
class Target {
public:
    constexpr explicit Target(std::string_view name) : m_name(name) {}
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    const std::shared_ptr<spdlog::logger>& operator()() const {
        std::call_once(m_once, [this] { m_logger = get(std::string(m_name)); });
        return m_logger;
    }

private:
    std::string_view m_name;
    mutable std::once_flag m_once;
    mutable std::shared_ptr<spdlog::logger> m_logger;
};

}  // namespace dravik::log
