#include "sidecar/supervision.h"

#include <csignal>
#include <thread>

#include "sidecar/lines.h"
#include "sidecar/target.h"
#include "util/log.h"

namespace dravik::sidecar {
namespace {

constinit log::Target logger{"quorvel_dravik_lib::sidecar"};

constexpr std::size_t kReadBuffer = 8192;

struct Started {
    sys::Child child;
    sys::Fd stdout_read;
    sys::Fd stderr_read;
};

// The write ends close when this returns, so the readers see the end once the child is gone.
Result<Started, sys::SysError> spawn_child(const SidecarConfig& config) {
    auto out = DRAVIK_TRY(sys::make_pipe());
    auto err = DRAVIK_TRY(sys::make_pipe());
    sys::SpawnSpec spec;
    spec.program = config.binary_path;
    if (config.args) spec.args = *config.args;
    if (config.env)
        for (const auto& pair : *config.env) spec.env.emplace_back(pair);
    spec.stdout_fd = out.write.get();
    spec.stderr_fd = err.write.get();
    // Its own group, so that a stop reaches what it starts; and no child outlives the
    // application, crash included.
    spec.own_process_group = true;
    spec.parent_death_signal = SIGKILL;
    // What the child leaves running when it exits (a launcher that starts its server in the
    // background) then stays ours, in the child's group, for a stop or the quit to reach.
    if (auto subreaper = sys::become_child_subreaper(); subreaper.is_error())
        logger()->warn("Sidecar '{}': {}", config.id, subreaper.error().to_string());
    auto child = DRAVIK_TRY(sys::spawn(spec));
    return Started{std::move(child), std::move(out.read), std::move(err.read)};
}

void keep_line(SidecarInfo& info, std::string line, bool is_stdout, bool exit_recorded) {
    auto& lines = is_stdout ? info.stdout_lines : info.stderr_lines;
    if (lines.size() >= kMaxKeptLines) lines.erase(lines.begin());
    lines.push_back(std::move(line));
    // Output read after the end (late lines, or a grandchild still writing to the pipe) is kept
    // but says nothing about a process that is gone.
    if (exit_recorded) return;
    if (is_stdout)
        info.status = SidecarStatus::Running;
    else if (info.status != SidecarStatus::Stopped)
        info.status = SidecarStatus::Error;
}

void read_lines(sys::Fd pipe, const std::shared_ptr<Supervised>& supervised, bool is_stdout) {
    LineSplitter splitter([&](std::string line) {
        auto info = supervised->info.lock();
        keep_line(*info, std::move(line), is_stdout, supervised->m_exit_recorded.load());
    });
    char buffer[kReadBuffer];
    while (true) {
        auto got = sys::read_some(pipe.get(), buffer, sizeof buffer);
        if (got.is_error() || got.value() == 0) break;
        splitter.feed(std::string_view(buffer, got.value()));
    }
    splitter.finish();
}

void signal_group_quietly(const StopClaim& claim, int signal) {
    // The group may be empty by now; the call then refuses, and that is all.
    if (auto sent = sys::signal_group(claim.pgid, signal); sent.is_error())
        logger()->debug("{}", sent.error().to_string());
}

bool ended_by(const sys::Fd& pidfd, std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto ended = sys::wait_for_exit(pidfd.get(), std::max(left, std::chrono::milliseconds(0)));
    return ended.is_ok() && ended.value();
}

// Nothing signals the end of a group whose leader is gone: it is looked for, this often.
constexpr std::chrono::milliseconds kGroupPoll{10};

bool group_ended_by(int pgid, std::chrono::steady_clock::time_point deadline) {
    while (sys::group_has_live_process(pgid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kGroupPoll);
    }
    return true;
}

void record_outcome(const SidecarConfig& config, Supervised& supervised,
                    const Result<sys::ExitStatus, sys::SysError>& outcome) {
    const auto& id = config.id;
    auto info = supervised.info.lock();
    if (outcome.is_error()) {
        logger()->error("Sidecar '{}' errore attesa: {}", id, outcome.error().to_string());
        info->status = SidecarStatus::Error;
    } else if (outcome.value().code == 0) {
        logger()->info("Sidecar '{}' terminato normalmente", id);
        info->status = SidecarStatus::Stopped;
    } else {
        const auto& code = outcome.value().code;
        logger()->warn("Sidecar '{}' crashed (exit: {})", id, code ? fmt::format("Some({})", *code) : "None");
        info->status = SidecarStatus::Error;
        if (config.restart_policy != RestartPolicy::No) {
            logger()->warn("Riavvio sidecar '{}' previsto (policy: {})", id,
                           restart_policy_debug_name(config.restart_policy));
            logger()->info("Restart stub per sidecar '{}'", id);
            info->status = SidecarStatus::Idle;
        }
    }
    info->pid.reset();
    supervised.m_exit_recorded = true;
}

using Outcome = Result<sys::ExitStatus, sys::SysError>;

// Waits until no stop is signalling the group: reaping now could free the group's id under it.
std::unique_lock<std::mutex> lock_unclaimed(Supervised& supervised) {
    std::unique_lock lock(supervised.m_process_mutex);
    supervised.m_claims_released.wait(lock, [&] { return supervised.m_claims == 0; });
    return lock;
}

// Reaps the group's ended children, the sidecar's own child by its handle (its status is the
// sidecar's outcome, set in `child_outcome`). False when one cannot be reaped.
bool reap_ended_children(Supervised& supervised, const sys::Fd& pidfd, int pid,
                         std::optional<Outcome>& child_outcome) {
    while (true) {
        auto ended = sys::ended_group_child(supervised.m_pgid);
        if (ended.is_error()) {
            logger()->debug("{}", ended.error().to_string());
            return false;
        }
        if (!ended.value()) return true;
        if (*ended.value() == pid && !supervised.m_child_reaped) {
            child_outcome = sys::reap(pidfd.get());
            supervised.m_child_reaped = true;
        } else if (auto reaped = sys::reap_ended(*ended.value()); reaped.is_error()) {
            logger()->debug("{}", reaped.error().to_string());
            return false;
        }
    }
}

// Follows the group until nothing of ours is left in it: records the child's end when it comes,
// and reaps what the child left behind (ours as the subreaper) as it ends.
void watch_group(const SidecarConfig& config, Supervised& supervised, const sys::Fd& pidfd, int pid) {
    const int pgid = pid;
    while (true) {
        // Only waits: nothing is reaped here, so a stop may signal the group meanwhile.
        auto waited = sys::wait_group_child_exited(pgid);
        if (waited.is_error() || !waited.value()) break;
        std::optional<Outcome> child_outcome;
        bool reaped_all = false;
        {
            auto lock = lock_unclaimed(supervised);
            reaped_all = reap_ended_children(supervised, pidfd, pid, child_outcome);
        }
        if (child_outcome) record_outcome(config, supervised, *child_outcome);
        if (!reaped_all) break;
    }
    // The child may have left its group (or the group could not be watched): it is waited for
    // by its own handle.
    bool child_reaped = false;
    {
        std::lock_guard lock(supervised.m_process_mutex);
        child_reaped = supervised.m_child_reaped;
    }
    if (!child_reaped) {
        auto exited = sys::wait_exited(pidfd.get());
        std::optional<Outcome> outcome;
        {
            auto lock = lock_unclaimed(supervised);
            outcome = exited.is_ok() ? sys::reap(pidfd.get()) : Outcome(fail(exited.release_error()));
            supervised.m_child_reaped = true;
        }
        record_outcome(config, supervised, *outcome);
    }
    std::lock_guard lock(supervised.m_process_mutex);
    supervised.m_ended = true;
}

}  // namespace

Status<std::string> ThreadTracker::launch(std::function<void()> body) {
    {
        std::lock_guard lock(m_live_mutex);
        ++m_live;
    }
    auto done = [self = shared_from_this()] {
        std::lock_guard lock(self->m_live_mutex);
        if (--self->m_live == 0) self->m_idle.notify_all();
    };
    try {
        std::thread([body = std::move(body), done] {
            body();
            done();
        }).detach();
    } catch (const std::system_error& error) {
        done();
        return fail(std::string(error.what()));
    }
    return ok();
}

bool ThreadTracker::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_live_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return m_live == 0; });
}

std::optional<StopClaim> Supervised::claim_for_stop() {
    std::lock_guard lock(m_process_mutex);
    m_stop_requested = true;
    if (m_ended || !m_pidfd) return std::nullopt;
    // Once the child is reaped, only children of ours still in its group keep the group's id
    // from being reused; none left, and nothing may be signalled.
    if (m_child_reaped) {
        auto left = sys::group_has_child(m_pgid);
        if (left.is_error() || !left.value()) return std::nullopt;
    }
    ++m_claims;
    return StopClaim{m_pidfd, m_pgid, m_child_reaped};
}

void Supervised::release_claim() {
    std::lock_guard lock(m_process_mutex);
    if (--m_claims == 0) m_claims_released.notify_all();
}

void begin_terminate(const StopClaim& claim) {
    signal_group_quietly(claim, SIGTERM);
}

void finish_terminate(const StopClaim& claim, std::chrono::steady_clock::time_point deadline) {
    // Once the child has ended (or the grace is over) the rest of its group goes at once: the
    // child's end is what the grace waits for. A group that outlived its child gets the grace
    // as a whole.
    if (claim.child_reaped)
        group_ended_by(claim.pgid, deadline);
    else
        ended_by(*claim.pidfd, deadline);
    signal_group_quietly(claim, SIGKILL);
}

void terminate(const StopClaim& claim) {
    terminate_all({claim});
}

void terminate_all(const std::vector<StopClaim>& claims) {
    for (const auto& claim : claims) begin_terminate(claim);
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    for (const auto& claim : claims) finish_terminate(claim, deadline);
}

void spawn_and_monitor(SidecarConfig config, std::shared_ptr<Supervised> supervised,
                       std::shared_ptr<ThreadTracker> threads) {
    auto started = spawn_child(config);
    if (started.is_error()) {
        logger()->error("Sidecar '{}': spawn fallito: {}", config.id, started.error().to_string());
        {
            std::lock_guard lock(supervised->m_process_mutex);
            supervised->m_ended = true;
        }
        supervised->info.lock()->status = SidecarStatus::Error;
        return;
    }
    auto& child = started.value();
    auto pidfd = std::make_shared<sys::Fd>(std::move(child.child.pidfd));
    bool stop_now = false;
    {
        std::lock_guard lock(supervised->m_process_mutex);
        supervised->m_pidfd = pidfd;
        supervised->m_pgid = child.child.pid;
        stop_now = supervised->m_stop_requested;
    }
    supervised->info.lock()->pid = static_cast<std::uint32_t>(child.child.pid);
    logger()->info("Sidecar '{}' avviato (PID: {})", config.id, child.child.pid);

    auto start_reader = [&](sys::Fd pipe, bool is_stdout) {
        auto shared_pipe = std::make_shared<sys::Fd>(std::move(pipe));
        auto launched = threads->launch([shared_pipe, supervised, is_stdout] {
            read_lines(std::move(*shared_pipe), supervised, is_stdout);
        });
        if (launched.is_error())
            logger()->error("Sidecar '{}': lettore output non avviato: {}", config.id, launched.error());
    };
    start_reader(std::move(child.stdout_read), true);
    start_reader(std::move(child.stderr_read), false);

    // A stop came before the child existed: it is stopped now, the same way.
    if (stop_now) terminate(StopClaim{pidfd, child.child.pid});

    watch_group(config, *supervised, *pidfd, child.child.pid);
}

}  // namespace dravik::sidecar
