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
    sys::KeptChild tree;
    sys::Fd stdout_read;
    sys::Fd stderr_read;
};

// The write ends close when this returns, so the readers see the end once the tree is gone.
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
    // A group of its own, as a terminal job would have, so that our terminal's signals are not
    // its; its keeper follows it and its descendants beyond any group.
    spec.own_process_group = true;
    auto tree = DRAVIK_TRY(sys::spawn_kept(spec));
    return Started{std::move(tree), std::move(out.read), std::move(err.read)};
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
        keep_line(*info, std::move(line), is_stdout, supervised->exit_recorded.load());
    });
    char buffer[kReadBuffer];
    while (true) {
        auto got = sys::read_some(pipe.get(), buffer, sizeof buffer);
        if (got.is_error() || got.value() == 0) break;
        splitter.feed(std::string_view(buffer, got.value()));
    }
    splitter.finish();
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
    supervised.exit_recorded = true;
}

using Outcome = Result<sys::ExitStatus, sys::SysError>;

void order_quietly(const sys::Fd& channel, sys::TreeOrder order) {
    // The keeper may have exited by now; the send then fails, and that is all.
    if (auto sent = sys::order_tree(channel.get(), order); sent.is_error())
        logger()->debug("{}", sent.error().to_string());
}

void note_progress(Supervised& supervised, bool program_ended, bool tree_ended, bool vouched) {
    std::lock_guard lock(supervised.process_mutex);
    supervised.program_ended = supervised.program_ended || program_ended;
    if (tree_ended && !supervised.ended) {
        supervised.ended = true;
        supervised.vouched = vouched;
    }
    supervised.changed.notify_all();
}

void note_heard(Supervised& supervised) {
    std::lock_guard lock(supervised.process_mutex);
    ++supervised.heard;
    supervised.changed.notify_all();
}

void signal_quietly(const std::shared_ptr<sys::Fd>& process, int signal) {
    // A process already reaped refuses the signal; its handle never reaches another.
    if (process && process->valid()) (void)sys::send_signal(process->get(), signal);
}

// Follows the keeper's reports until its channel closes: records the program's end when it
// comes. A stop that came before the tree existed is carried out here, the same way.
void watch_tree(const SidecarConfig& config, Supervised& supervised, const sys::Fd& channel,
                const sys::Fd& keeper_process, const std::shared_ptr<sys::Fd>& program, bool stop_now) {
    std::optional<std::chrono::steady_clock::time_point> kill_at;
    if (stop_now) {
        order_quietly(channel, sys::TreeOrder::Terminate);
        kill_at = std::chrono::steady_clock::now() + kStopGrace;
    }
    bool program_recorded = false;
    while (true) {
        if (kill_at) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *kill_at - std::chrono::steady_clock::now());
            auto ready = sys::wait_readable(channel.get(), std::max(left, std::chrono::milliseconds(0)));
            if (ready.is_ok() && !ready.value()) {
                order_quietly(channel, sys::TreeOrder::Kill);
                kill_at.reset();
                continue;
            }
        }
        auto report = sys::next_tree_report(channel.get());
        if (report.is_error()) {
            logger()->debug("{}", report.error().to_string());
            break;
        }
        if (report.value().kind == sys::TreeReport::Kind::KeeperGone) break;
        if (report.value().kind == sys::TreeReport::Kind::Heard) {
            note_heard(supervised);
            continue;
        }
        record_outcome(config, supervised, Outcome(report.value().program));
        program_recorded = true;
        note_progress(supervised, true, false, false);
        if (kill_at) {
            order_quietly(channel, sys::TreeOrder::Kill);
            kill_at.reset();
        }
    }
    auto keeper = sys::reap(keeper_process.get());
    const bool vouched = keeper.is_ok() && sys::vouches_for_tree(keeper.value());
    if (!program_recorded)
        record_outcome(config, supervised,
                       keeper.is_error() ? Outcome(fail(keeper.release_error()))
                                         : Outcome(fail(sys::SysError{"waitid", ECHILD})));
    if (!vouched) {
        // The program dies with its keeper; what had left it is out of our reach now.
        signal_quietly(program, SIGKILL);
        logger()->error(
            "Sidecar '{}': il processo che ne custodiva l'albero e terminato prima dell'albero "
            "stesso; cio che il sidecar ha avviato puo essere ancora in esecuzione",
            config.id);
        supervised.info.lock()->status = SidecarStatus::Error;
    }
    note_progress(supervised, true, true, vouched);
}

StopOutcome ended_outcome(const Supervised& supervised) {
    return supervised.vouched ? StopOutcome::Ended : StopOutcome::KeeperGone;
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

TreeStop begin_terminate(std::shared_ptr<Supervised> supervised) {
    TreeStop stop;
    {
        std::lock_guard lock(supervised->process_mutex);
        supervised->stop_requested = true;
        if (!supervised->ended && supervised->channel) {
            stop.channel = supervised->channel;
            stop.program_was_running = !supervised->program_ended;
        }
    }
    if (stop.channel) order_quietly(*stop.channel, sys::TreeOrder::Terminate);
    stop.supervised = std::move(supervised);
    return stop;
}

StopOutcome finish_terminate(const TreeStop& stop, std::chrono::steady_clock::time_point deadline) {
    Supervised& supervised = *stop.supervised;
    std::unique_lock lock(supervised.process_mutex);
    if (!stop.channel) {
        // The supervision thread stops the program as soon as it exists, with the same grace;
        // the stop answers once that is over.
        if (!supervised.changed.wait_until(lock, deadline + kStopGrace + kKillWait,
                                           [&] { return supervised.ended; }))
            return StopOutcome::LeftRunning;
        return ended_outcome(supervised);
    }
    // Once the program has ended (or the grace is over) the rest of its tree goes at once: the
    // program's end is what the grace waits for. A tree that outlived its program gets the
    // grace as a whole.
    supervised.changed.wait_until(lock, deadline, [&] {
        return supervised.ended || (stop.program_was_running && supervised.program_ended);
    });
    if (supervised.ended) return ended_outcome(supervised);
    const std::uint64_t heard = supervised.heard;
    lock.unlock();
    order_quietly(*stop.channel, sys::TreeOrder::Kill);
    lock.lock();
    if (supervised.changed.wait_for(lock, kKillWait, [&] { return supervised.ended; }))
        return ended_outcome(supervised);
    if (supervised.heard != heard) return StopOutcome::LeftRunning;
    // A keeper that answers nothing (stopped, or stuck) can vouch for nothing: it goes, and the
    // program with it; the supervision thread then reaps it.
    const auto keeper = supervised.keeper;
    const auto program = supervised.program;
    lock.unlock();
    signal_quietly(keeper, SIGKILL);
    signal_quietly(program, SIGKILL);
    lock.lock();
    supervised.changed.wait_for(lock, kKillWait, [&] { return supervised.ended; });
    return StopOutcome::KeeperSilent;
}

std::vector<StopOutcome> terminate_all(const std::vector<std::shared_ptr<Supervised>>& supervised) {
    std::vector<TreeStop> stops;
    stops.reserve(supervised.size());
    for (const auto& one : supervised) stops.push_back(begin_terminate(one));
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    std::vector<StopOutcome> outcomes;
    outcomes.reserve(stops.size());
    for (const auto& stop : stops) outcomes.push_back(finish_terminate(stop, deadline));
    return outcomes;
}

void spawn_and_monitor(SidecarConfig config, std::shared_ptr<Supervised> supervised,
                       std::shared_ptr<ThreadTracker> threads) {
    auto started = spawn_child(config);
    if (started.is_error()) {
        logger()->error("Sidecar '{}': spawn fallito: {}", config.id, started.error().to_string());
        supervised->info.lock()->status = SidecarStatus::Error;
        note_progress(*supervised, true, true, true);
        return;
    }
    auto& child = started.value();
    const int pid = child.tree.pid;
    // The channel stays with the record for the stops that may come; this thread reads it.
    auto channel = std::make_shared<sys::Fd>(std::move(child.tree.channel));
    auto keeper = std::make_shared<sys::Fd>(std::move(child.tree.keeper.pidfd));
    auto program = std::make_shared<sys::Fd>(std::move(child.tree.program));
    bool stop_now = false;
    {
        std::lock_guard lock(supervised->process_mutex);
        supervised->channel = channel;
        supervised->keeper = keeper;
        supervised->program = program;
        stop_now = supervised->stop_requested;
    }
    supervised->info.lock()->pid = static_cast<std::uint32_t>(pid);
    logger()->info("Sidecar '{}' avviato (PID: {})", config.id, pid);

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

    watch_tree(config, *supervised, *channel, *keeper, program, stop_now);
}

}  // namespace dravik::sidecar
