#include "sidecar/registry.h"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "runtime/guarded.h"
#include "sidecar/supervision.h"
#include "sidecar/target.h"
#include "util/clock.h"
#include "util/log.h"

namespace dravik::sidecar {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::sidecar"};

// How long the registry, when it goes, waits for the threads of children it has just stopped.
constexpr std::chrono::seconds kThreadDrain{2};

SidecarInfo idle_record(const SidecarConfig& config) {
    SidecarInfo info;
    info.id = config.id;
    info.name = config.name;
    info.description = config.description;
    info.port = config.port;
    return info;
}

std::optional<SidecarConfig> find_config(const std::vector<SidecarConfig>& configs, const std::string& id) {
    for (const auto& config : configs)
        if (config.id == id) return config;
    return std::nullopt;
}

std::string not_found(const std::string& id) {
    return fmt::format("Sidecar '{}' non trovato", id);
}

std::string pid_debug(const std::optional<std::uint32_t>& pid) {
    return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

SidecarInfo mark_stopped(Supervised& supervised) {
    auto info = supervised.info.lock();
    info->status = SidecarStatus::Stopped;
    info->pid.reset();
    supervised.m_exit_recorded = true;
    return *info;
}

// Stops the child if it is alive; the claim holds off its reaping until the signals are sent.
void stop_child(Supervised& supervised) {
    if (auto claim = supervised.claim_for_stop()) {
        terminate(*claim);
        supervised.release_claim();
    }
}

}  // namespace

struct SidecarRegistry::Impl {
    // Lock order: m_control, then configs, then handles, then a record.
    std::mutex m_control;  // one start or stop at a time, so no child is ever left without a record
    runtime::Guarded<std::vector<SidecarConfig>> configs;
    runtime::Guarded<std::map<std::string, std::shared_ptr<Supervised>>> handles;
    std::shared_ptr<ThreadTracker> threads = std::make_shared<ThreadTracker>();

    std::shared_ptr<Supervised> take_handle(const std::string& id) {
        auto map = handles.lock();
        auto it = map->find(id);
        if (it == map->end()) return nullptr;
        auto supervised = std::move(it->second);
        map->erase(it);
        return supervised;
    }
};

SidecarRegistry::SidecarRegistry() : m_impl(std::make_shared<Impl>()) {}

SidecarRegistry::~SidecarRegistry() {
    stop_all();
    m_impl->threads->wait_idle(kThreadDrain);
}

void SidecarRegistry::register_configs(std::vector<SidecarConfig> configs) {
    *m_impl->configs.lock() = std::move(configs);
}

std::vector<SidecarConfig> SidecarRegistry::configs() const {
    return *m_impl->configs.lock();
}

void SidecarRegistry::update_config(SidecarConfig config) {
    auto configs = m_impl->configs.lock();
    std::string id = config.id;
    auto it =
        std::find_if(configs->begin(), configs->end(), [&](const SidecarConfig& c) { return c.id == id; });
    if (it != configs->end())
        *it = std::move(config);
    else
        configs->push_back(std::move(config));
    logger()->info("Sidecar config updated for '{}'", id);
}

std::vector<SidecarInfo> SidecarRegistry::list() const {
    auto configs = m_impl->configs.lock();
    auto handles = m_impl->handles.lock();
    std::vector<SidecarInfo> out;
    out.reserve(configs->size());
    for (const auto& config : *configs) {
        auto it = handles->find(config.id);
        if (it == handles->end())
            out.push_back(idle_record(config));
        else
            out.push_back(*it->second->info.lock());
    }
    return out;
}

Result<SidecarInfo, std::string> SidecarRegistry::start(const std::string& id) {
    std::lock_guard control(m_impl->m_control);
    auto config = find_config(*m_impl->configs.lock(), id);
    if (!config) return fail(not_found(id));
    {
        auto handles = m_impl->handles.lock();
        if (auto it = handles->find(id); it != handles->end()) {
            auto info = it->second->info.lock();
            if (info->status == SidecarStatus::Running) return SidecarInfo(*info);
        }
    }
    if (auto valid = validate_security(*config); valid.is_error()) {
        logger()->error("Sidecar '{}' bloccato da validazione sicurezza: {}", id, valid.error());
        return fail(valid.release_error());
    }

    // An earlier process under this id that is still alive goes first, the way stop does it.
    if (auto earlier = m_impl->take_handle(id)) {
        stop_child(*earlier);
        mark_stopped(*earlier);
    }

    auto supervised = std::make_shared<Supervised>();
    {
        auto info = supervised->info.lock();
        *info = idle_record(*config);
        info->status = SidecarStatus::Starting;
        info->stdout_lines.reserve(kMaxKeptLines);
        info->stderr_lines.reserve(kMaxKeptLines);
        info->start_time = rfc3339_now(Rfc3339Style::Auto);
    }
    auto launched = m_impl->threads->launch(
        [config = std::move(*config), supervised, threads = m_impl->threads]() mutable {
            spawn_and_monitor(std::move(config), std::move(supervised), std::move(threads));
        });
    if (launched.is_error()) {
        logger()->error("Sidecar '{}': spawn fallito: {}", id, launched.error());
        return fail(
            fmt::format("Sidecar '{}': thread di supervisione non avviato: {}", id, launched.error()));
    }
    (*m_impl->handles.lock())[id] = supervised;
    return SidecarInfo(*supervised->info.lock());
}

struct PendingStop::State {
    std::shared_ptr<Supervised> supervised;
    std::optional<StopClaim> claim;
    std::chrono::steady_clock::time_point deadline;
    bool finished = false;
};

PendingStop::PendingStop(std::unique_ptr<State> state) : m_state(std::move(state)) {}
PendingStop::PendingStop(PendingStop&& other) noexcept = default;

PendingStop& PendingStop::operator=(PendingStop&& other) noexcept {
    if (this != &other) {
        if (m_state && !m_state->finished) finish();
        m_state = std::move(other.m_state);
    }
    return *this;
}

PendingStop::~PendingStop() {
    // A claim left held would keep the group from ever being reaped.
    if (m_state && !m_state->finished) finish();
}

SidecarInfo PendingStop::finish() {
    State& state = *m_state;
    if (!state.finished) {
        state.finished = true;
        if (state.claim) {
            finish_terminate(*state.claim, state.deadline);
            state.supervised->release_claim();
        }
    }
    return mark_stopped(*state.supervised);
}

Result<SidecarInfo, std::string> SidecarRegistry::stop(const std::string& id) {
    auto begun = begin_stop(id);
    if (begun.is_error()) return fail(begun.release_error());
    return begun.value().finish();
}

Result<PendingStop, std::string> SidecarRegistry::begin_stop(const std::string& id) {
    std::lock_guard control(m_impl->m_control);
    auto supervised = m_impl->take_handle(id);
    if (!supervised) return fail(fmt::format("Sidecar '{}' non in esecuzione", id));
    std::optional<std::uint32_t> pid;
    std::string name;
    {
        auto info = supervised->info.lock();
        pid = info->pid;
        name = info->name;
    }
    logger()->info("Arresto sidecar '{}' (PID: {})", name, pid_debug(pid));
    auto state = std::make_unique<PendingStop::State>();
    state->supervised = std::move(supervised);
    state->claim = state->supervised->claim_for_stop();
    if (state->claim) begin_terminate(*state->claim);
    state->deadline = std::chrono::steady_clock::now() + kStopGrace;
    return PendingStop(std::move(state));
}

std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> SidecarRegistry::logs(
    const std::string& id, std::size_t n) const {
    auto handles = m_impl->handles.lock();
    auto it = handles->find(id);
    if (it == handles->end()) return std::nullopt;
    auto info = it->second->info.lock();
    auto tail = [n](const std::vector<std::string>& lines) {
        std::size_t count = std::min(n, lines.size());
        return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(count), lines.end());
    };
    return std::pair{tail(info->stdout_lines), tail(info->stderr_lines)};
}

Result<SecurityScanResult, std::string> SidecarRegistry::scan_security(const std::string& id) const {
    auto config = find_config(*m_impl->configs.lock(), id);
    if (!config) return fail(not_found(id));
    return score_security(*config);
}

bool SidecarRegistry::wait_threads(std::chrono::milliseconds timeout) const {
    return m_impl->threads->wait_idle(timeout);
}

void SidecarRegistry::stop_all() {
    std::lock_guard control(m_impl->m_control);
    std::map<std::string, std::shared_ptr<Supervised>> started;
    std::swap(started, *m_impl->handles.lock());
    std::vector<StopClaim> alive;
    std::vector<Supervised*> claimed;
    for (const auto& [id, supervised] : started) {
        if (auto claim = supervised->claim_for_stop()) {
            auto info = supervised->info.lock();
            logger()->info("Arresto sidecar '{}' (PID: {})", info->name, pid_debug(info->pid));
            alive.push_back(std::move(*claim));
            claimed.push_back(supervised.get());
        }
    }
    terminate_all(alive);
    for (auto* supervised : claimed) supervised->release_claim();
    for (const auto& [id, supervised] : started) mark_stopped(*supervised);
}

}  // namespace dravik::sidecar
