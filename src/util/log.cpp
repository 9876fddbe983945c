#include "util/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <mutex>

namespace dravik::log {
namespace {

std::mutex g_loggers_mutex;

// Info stays on for every target whatever the filter says; a filter may still lower a level.
void keep_info_enabled(const std::shared_ptr<spdlog::logger>& logger) {
    if (logger->level() > spdlog::level::info) logger->set_level(spdlog::level::info);
}

}  // namespace

Status<std::string> install() {
    try {
        spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc);
        spdlog::set_level(spdlog::level::info);
        spdlog::cfg::load_env_levels();
        keep_info_enabled(spdlog::default_logger());
        spdlog::flush_on(spdlog::level::info);
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    }
    return ok();
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    std::lock_guard lock(g_loggers_mutex);
    if (auto existing = spdlog::get(target)) return existing;
    auto logger = spdlog::default_logger()->clone(target);
    // Levels given per target in SPDLOG_LEVEL ("quorvel_dravik_lib::config=debug") apply here.
    spdlog::initialize_logger(logger);
    keep_info_enabled(logger);
    return logger;
}

}  // namespace dravik::log
