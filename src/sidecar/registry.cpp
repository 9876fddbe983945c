/*
 * Starts, stops and reports on sidecars by id, keeping the declared configurations apart from the
 * map of started processes. A start or stop has a quick half, run under m_control, and a waiting
 * half, PendingStart or PendingStop, whose wait runs without that lock. A start that finds an
 * older entry first begins its stop, then launches once that stop is finished. Launching hands the
 * work to a supervision thread, which shares the record with the map and updates it from then on.
 * Pending operations share the Impl, so they can be finished after the registry object itself is
 * gone.
 */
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

// Status, pid, output lines and start time keep their defaults. The result stands for a sidecar
// without an entry in the map, and is also the base that launch fills in.
SidecarInfo idle_record(const SidecarConfig& config) {
    SidecarInfo info;
    info.id = config.id;
    info.name = config.name;
    info.description = config.description;
    info.port = config.port;
    return info;
}

// Returns a copy, so a caller can let go of the configuration lock before it validates or
// launches.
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

// Overwrites what the supervision thread recorded: a program ended by SIGTERM has no exit code 0
// and was put down as an error, though the stop was asked for. With exit_recorded set, output
// lines read late are kept but no longer change the status.
SidecarInfo mark_stopped(Supervised& supervised) {
    auto info = supervised.info.lock();
    info->status = SidecarStatus::Stopped;
    info->pid.reset();
    supervised.exit_recorded = true;
    return *info;
}

// Why a stop could not vouch that nothing of the tree is left.
std::string not_stopped(const std::string& id, StopOutcome outcome) {
    switch (outcome) {
        case StopOutcome::KeeperGone:
            return fmt::format(
                "Sidecar '{}' non arrestato: il processo che ne custodiva l'albero era gia terminato; cio "
                "che il sidecar ha avviato puo essere ancora in esecuzione",
                id);
        case StopOutcome::KeeperSilent:
            return fmt::format(
                "Sidecar '{}' non arrestato: il processo che ne custodiva l'albero non rispondeva ed e stato "
                "terminato con il programma; cio che il sidecar ha avviato puo essere ancora in esecuzione",
                id);
        // LeftRunning ends here. Callers ask for this text only when the outcome is not Ended.
        default:
            return fmt::format("Sidecar '{}' non arrestato: processi ancora in esecuzione dopo SIGKILL", id);
    }
}

}  // namespace

struct SidecarRegistry::Impl {
    // Lock order: m_control, then configs, then handles, then a record.
    std::mutex m_control;  // one start or stop at a time, so no child is ever left without a record
    runtime::Guarded<std::vector<SidecarConfig>> configs;
    runtime::Guarded<std::map<std::string, std::shared_ptr<Supervised>>> handles;
    std::shared_ptr<ThreadTracker> threads = std::make_shared<ThreadTracker>();

    // A sidecar whose stop left something running is listed again, in error, unless a new
    // process has taken its id meanwhile.
    void put_back(const std::string& id, const std::shared_ptr<Supervised>& supervised) {
        {
            // The record's lock is released before the map's is taken, because the lock order puts
            // the map first. Callers hold m_control. The emplace below leaves an existing entry
            // alone, which is how a newer process keeps the id.
            auto info = supervised->info.lock();
            info->status = SidecarStatus::Error;
        }
        handles.lock()->emplace(id, supervised);
    }

    Result<SidecarInfo, std::string> launch(const std::string& id, SidecarConfig config);

    // Moves the map's share of the record to the caller, or returns null when the id has no entry.
    // Supervision and reader threads may still hold shares of their own.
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

// The drain is bounded, and its result is not used. A thread that outlasts it still owns its
// shares of the record and the tracker, so neither is freed under it.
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
    // Copied first because config is moved from below, while the search and the log line still
    // need the id. A process already started keeps the configuration it was launched with.
    std::string id = config.id;
    auto it =
        std::find_if(configs->begin(), configs->end(), [&](const SidecarConfig& c) { return c.id == id; });
    if (it != configs->end())
        *it = std::move(config);
    else
        configs->push_back(std::move(config));
    logger()->info("Sidecar config updated for '{}'", id);
}

// Both locks are held for the whole walk, so the result is one consistent pairing of
// configurations and processes. The walk follows the configurations: a started sidecar whose entry
// was removed from them does not appear.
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

// Needs m_control held, so that no stop or second start can come between the thread's launch and
// the map entry. Success means only that the supervision thread is running; a program that fails
// to spawn shows up later as an Error status in the record.
Result<SidecarInfo, std::string> SidecarRegistry::Impl::launch(const std::string& id, SidecarConfig config) {
    auto supervised = std::make_shared<Supervised>();
    {
        auto info = supervised->info.lock();
        *info = idle_record(config);
        info->status = SidecarStatus::Starting;
        // The kept lines are capped at kMaxKeptLines: the oldest is erased before the 101st is
        // added, so this one reservation suffices.
        info->stdout_lines.reserve(kMaxKeptLines);
        info->stderr_lines.reserve(kMaxKeptLines);
        info->start_time = rfc3339_now(Rfc3339Style::Auto);
    }
    // The lambda is mutable so that its body can move the captures on; in a const body the moves
    // would turn into copies.
    auto launched = threads->launch([config = std::move(config), supervised, threads = threads]() mutable {
        spawn_and_monitor(std::move(config), std::move(supervised), std::move(threads));
    });
    // No entry has been made yet, so a thread that could not be created leaves the map as it was.
    if (launched.is_error()) {
        logger()->error("Sidecar '{}': spawn fallito: {}", id, launched.error());
        return fail(
            fmt::format("Sidecar '{}': thread di supervisione non avviato: {}", id, launched.error()));
    }
    (*handles.lock())[id] = supervised;
    return SidecarInfo(*supervised->info.lock());
}

struct PendingStop::State {
    std::string id;
    std::shared_ptr<SidecarRegistry::Impl> impl;
    TreeStop stop;
    // Fixed when the stop begins, so time spent before finish() is called counts against the
    // grace.
    std::chrono::steady_clock::time_point deadline;
    // With the stored outcome, this makes a repeated finish() answer at once instead of signalling
    // and waiting again.
    bool finished = false;
    StopOutcome outcome = StopOutcome::Ended;
};

struct PendingStart::Launch {
    std::shared_ptr<SidecarRegistry::Impl> impl;
    std::string id;
    // The copy that passed validation in begin_start. A configuration update made during the wait
    // does not reach this start.
    SidecarConfig config;
};

PendingStart::PendingStart(PendingStop earlier, std::shared_ptr<Launch> launch)
    : m_earlier(std::move(earlier)), m_launch(std::move(launch)) {}

Result<SidecarInfo, std::string> PendingStart::finish() {
    auto stopped = m_earlier.finish();
    // An earlier tree whose keeper is gone is out of reach: the failure has been told, and it
    // does not hold the new start back. One whose keeper still works on it does.
    if (stopped.is_error() && m_earlier.m_state->outcome == StopOutcome::LeftRunning)
        return fail(stopped.release_error());
    auto& impl = *m_launch->impl;
    // Taken only after the earlier stop is finished: that stop locks m_control itself when it
    // fails, and a std::mutex must not be locked twice by one thread.
    std::lock_guard control(impl.m_control);
    if (stopped.is_error()) {
        // Listed again by the failed stop: the new process takes its place.
        auto handles = impl.handles.lock();
        // Compares the record, not just the id, so that an entry made by another start in the
        // meantime is not erased.
        if (auto it = handles->find(m_launch->id);
            it != handles->end() && it->second == m_earlier.m_state->stop.supervised)
            handles->erase(it);
    }
    // Another start of the same sidecar came while the earlier process was being stopped: its
    // process stands.
    {
        auto handles = impl.handles.lock();
        if (auto it = handles->find(m_launch->id); it != handles->end())
            return SidecarInfo(*it->second->info.lock());
    }
    return impl.launch(m_launch->id, m_launch->config);
}

Result<SidecarInfo, std::string> SidecarRegistry::start(const std::string& id) {
    auto begun = begin_start(id);
    if (begun.is_error()) return fail(begun.release_error());
    // A record means there is nothing to wait for: the sidecar was already running or has just
    // been launched.
    if (auto* record = std::get_if<SidecarInfo>(&begun.value())) return std::move(*record);
    return std::get<PendingStart>(begun.value()).finish();
}

Result<std::variant<SidecarInfo, PendingStart>, std::string> SidecarRegistry::begin_start(
    const std::string& id) {
    using Begun = std::variant<SidecarInfo, PendingStart>;
    std::lock_guard control(m_impl->m_control);
    auto config = find_config(*m_impl->configs.lock(), id);
    if (!config) return fail(not_found(id));
    {
        auto handles = m_impl->handles.lock();
        if (auto it = handles->find(id); it != handles->end()) {
            auto info = it->second->info.lock();
            // Only Running is answered at once. A live process stays Starting until its first line
            // of output, and a start in that state goes on to replace it.
            if (info->status == SidecarStatus::Running) return Begun(SidecarInfo(*info));
        }
    }
    // Comes before the earlier process is touched, so a rejected configuration leaves that process
    // running.
    if (auto valid = validate_security(*config); valid.is_error()) {
        logger()->error("Sidecar '{}' bloccato da validazione sicurezza: {}", id, valid.error());
        return fail(valid.release_error());
    }
    // An earlier process under this id that is still alive goes first, the way stop does it.
    auto earlier = begin_stop_locked(id);
    // An error here only means that the id had no entry, so the code goes on to a direct launch.
    if (earlier.is_ok()) {
        auto launch =
            std::make_shared<PendingStart::Launch>(PendingStart::Launch{m_impl, id, std::move(*config)});
        return Begun(PendingStart(earlier.release_value(), std::move(launch)));
    }
    auto launched = m_impl->launch(id, std::move(*config));
    if (launched.is_error()) return fail(launched.release_error());
    return Begun(launched.release_value());
}

PendingStop::PendingStop(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// State.
PendingStop::PendingStop(PendingStop&& other) noexcept = default;

PendingStop& PendingStop::operator=(PendingStop&& other) noexcept {
    if (this != &other) {
        // The stop about to be overwritten is finished first, so an assignment can block for the
        // rest of its grace.
        if (m_state && !m_state->finished) (void)finish();
        m_state = std::move(other.m_state);
    }
    return *this;
}

// Can block like finish(), and a failure is still logged and listed although the result is
// dropped. A moved-from stop has no state and does nothing.
PendingStop::~PendingStop() {
    // A tree told SIGTERM and never SIGKILL could run on with nothing to answer for it.
    if (m_state && !m_state->finished) (void)finish();
}

// Must not be called on a moved-from stop, whose state is null.
Result<SidecarInfo, std::string> PendingStop::finish() {
    State& state = *m_state;
    if (!state.finished) {
        state.finished = true;
        state.outcome = finish_terminate(state.stop, state.deadline);
        if (state.outcome != StopOutcome::Ended) {
            logger()->error("{}", not_stopped(state.id, state.outcome));
            // Locked only once the wait is over, so other sidecars can be started and stopped
            // during it.
            std::lock_guard control(state.impl->m_control);
            state.impl->put_back(state.id, state.stop.supervised);
        }
    }
    if (state.outcome != StopOutcome::Ended) return fail(not_stopped(state.id, state.outcome));
    return mark_stopped(*state.stop.supervised);
}

Result<SidecarInfo, std::string> SidecarRegistry::stop(const std::string& id) {
    auto begun = begin_stop(id);
    if (begun.is_error()) return fail(begun.release_error());
    return begun.value().finish();
}

Result<PendingStop, std::string> SidecarRegistry::begin_stop(const std::string& id) {
    std::lock_guard control(m_impl->m_control);
    return begin_stop_locked(id);
}

// The caller holds m_control. Once the entry is taken out, the returned PendingStop is what
// answers for the tree.
Result<PendingStop, std::string> SidecarRegistry::begin_stop_locked(const std::string& id) {
    auto supervised = m_impl->take_handle(id);
    if (!supervised) return fail(fmt::format("Sidecar '{}' non in esecuzione", id));
    std::optional<std::uint32_t> pid;
    std::string name;
    {
        // Read before supervised is moved into begin_terminate below.
        auto info = supervised->info.lock();
        pid = info->pid;
        name = info->name;
    }
    logger()->info("Arresto sidecar '{}' (PID: {})", name, pid_debug(pid));
    auto state = std::make_unique<PendingStop::State>();
    state->id = id;
    state->impl = m_impl;
    state->stop = begin_terminate(std::move(supervised));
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
        // Asking for more lines than are kept yields them all: with 40 lines, n = 200 gives 40,
        // and n = 10 gives those from index 30 on.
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
    // Held through the waits too, unlike in a single stop, so no new child can be started while
    // the others are going down.
    std::lock_guard control(m_impl->m_control);
    std::map<std::string, std::shared_ptr<Supervised>> started;
    // Swapping the map out frees its lock at once, so lists and log reads are not held up by the
    // waits.
    std::swap(started, *m_impl->handles.lock());
    std::vector<std::shared_ptr<Supervised>> stopping;
    for (const auto& [id, supervised] : started) {
        {
            auto info = supervised->info.lock();
            if (info->pid) logger()->info("Arresto sidecar '{}' (PID: {})", info->name, pid_debug(info->pid));
        }
        stopping.push_back(supervised);
    }
    // Each tree is told to terminate before any is waited for, so they share one grace period
    // instead of adding theirs up. Outcomes come back in the order of the input.
    auto outcomes = terminate_all(stopping);
    for (std::size_t i = 0; i < stopping.size(); ++i) {
        if (outcomes[i] != StopOutcome::Ended)
            logger()->error("{}", not_stopped(stopping[i]->info.lock()->id, outcomes[i]));
        // Done whatever the outcome, and nothing goes back into the map, so a later call, such as
        // the destructor's, finds these sidecars gone.
        mark_stopped(*stopping[i]);
    }
}

}  // namespace dravik::sidecar
