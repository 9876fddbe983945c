#pragma once
// The one owner of the declared sidecars and of every sidecar process started in this run.
// It keeps its own locks (callers hold none around it), in this order where they nest: the
// configuration list, then the started-process map, then one sidecar's live record. A stop's
// wait between its two signals holds none of them, so a list or a log read never waits for it,
// and it may be waited for on a thread of the caller's choosing (begin_stop, begin_start).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sidecar/config.h"
#include "util/result.h"

namespace dravik::sidecar {

enum class SidecarStatus { Idle, Starting, Running, Error, Stopped };

std::string_view sidecar_status_name(SidecarStatus status);  // "idle", "starting", ...

// The live record of one sidecar, and the reply record of the registry's operations.
struct SidecarInfo {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    SidecarStatus status = SidecarStatus::Idle;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint16_t> port;
    std::vector<std::string> stdout_lines;
    std::vector<std::string> stderr_lines;
    std::optional<std::string> start_time;
};

// Generic value: keys in ascending byte order.
nlohmann::json to_json(const SidecarInfo& info);

struct SecurityRisk {
    std::string severity;  // "critical", "warning" or "info"
    std::string message;
    std::optional<std::string> field;
};

struct SecurityScanResult {
    std::string sidecar_id;
    std::string sidecar_name;
    std::uint8_t score = 0;
    std::vector<SecurityRisk> risks;
    bool safe = false;
};

nlohmann::json to_json(const SecurityScanResult& result);

// Kept lines per output stream.
inline constexpr std::size_t kMaxKeptLines = 100;

struct Supervised;

// A stop that has begun: the sidecar has left the registry and every process of its tree has had
// SIGTERM. finish() waits, at most the grace, for it to end, sends SIGKILL to what is left and
// yields the stopped record, or an error when it cannot vouch that nothing of the tree is left:
// something still runs, or the tree's keeper had gone or did not answer (the sidecar is then back
// in the registry, in error); it may run on another thread than the one that began the stop. A stop that is
// dropped unfinished is finished by the destructor.
class PendingStop {
public:
    PendingStop(PendingStop&& other) noexcept;
    PendingStop& operator=(PendingStop&& other) noexcept;
    PendingStop(const PendingStop&) = delete;
    PendingStop& operator=(const PendingStop&) = delete;
    ~PendingStop();

    Result<SidecarInfo, std::string> finish();

private:
    friend class SidecarRegistry;
    friend class PendingStart;
    struct State;
    explicit PendingStop(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// A start that must first stop the sidecar's earlier process, which is still registered:
// finish() waits for that stop (the grace of a tree that ignores SIGTERM included), then starts
// the new process and yields its record; it may run on another thread than the one that began
// the start.
class PendingStart {
public:
    Result<SidecarInfo, std::string> finish();

private:
    friend class SidecarRegistry;
    struct Launch;
    PendingStart(PendingStop earlier, std::shared_ptr<Launch> launch);
    PendingStop m_earlier;
    std::shared_ptr<Launch> m_launch;
};

class SidecarRegistry {
public:
    SidecarRegistry();
    // Stops every child still alive and waits for the supervision threads.
    ~SidecarRegistry();
    SidecarRegistry(const SidecarRegistry&) = delete;
    SidecarRegistry& operator=(const SidecarRegistry&) = delete;

    // Replaces the configured list, in its order. Starts nothing.
    void register_configs(std::vector<SidecarConfig> configs);
    std::vector<SidecarConfig> configs() const;
    // Replaces the entry with the same id in place, or appends the record. In memory only.
    void update_config(SidecarConfig config);

    // One record per configured sidecar, in list order; never fails.
    std::vector<SidecarInfo> list() const;
    // error: the Italian text of the failing check. begin_start, then finish() on this thread.
    Result<SidecarInfo, std::string> start(const std::string& id);
    // The part of a start that does not wait: the record of a running sidecar, or of the new
    // process; or, when an earlier process of the sidecar is still registered, that process's
    // stop begun and the rest of the start left to PendingStart::finish().
    Result<std::variant<SidecarInfo, PendingStart>, std::string> begin_start(const std::string& id);
    // begin_stop, then finish() on this thread.
    Result<SidecarInfo, std::string> stop(const std::string& id);
    // The part of a stop that does not wait: the sidecar leaves the registry (a list shows it
    // idle, a start makes a new process) and every process of its tree gets SIGTERM.
    Result<PendingStop, std::string> begin_stop(const std::string& id);
    // The last n lines of each stream of a started sidecar; nothing when it has no entry.
    std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> logs(const std::string& id,
                                                                                      std::size_t n) const;
    Result<SecurityScanResult, std::string> scan_security(const std::string& id) const;

    // At quit: stops every tree this registry started that is still alive.
    void stop_all();

private:
    friend struct SidecarRegistryTestPeer;
    friend class PendingStop;
    friend class PendingStart;
    // begin_stop, with the one-operation-at-a-time lock held.
    Result<PendingStop, std::string> begin_stop_locked(const std::string& id);
    // Whether every thread of every sidecar started here has returned within the time.
    bool wait_threads(std::chrono::milliseconds timeout) const;

    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// The start checks, first failing rule's text; logs the warning when it applies.
Status<std::string> validate_security(const SidecarConfig& config);

}  // namespace dravik::sidecar
