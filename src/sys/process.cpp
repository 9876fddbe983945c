#include "sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace dravik::sys {
namespace {

// The places a program name may stand for, in the order execvp would try them; worked out
// before the fork, since the child may not allocate.
std::vector<std::string> program_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> out;
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + program);
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return out;
}

// The two below run in the forked child of a threaded process: async-signal-safe calls only.
[[noreturn]] void report_and_exit(int error_fd, int error) {
    while (::write(error_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

[[noreturn]] void exec_child(const SpawnSpec& spec, pid_t parent, int error_fd, std::vector<char*>& paths,
                             char* const* argv, char* const* envp) {
    const auto fail_with = [error_fd](int error) { report_and_exit(error_fd, error); };
    if (spec.own_process_group && ::setpgid(0, 0) != 0) fail_with(errno);
    if (spec.parent_death_signal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, spec.parent_death_signal) != 0) fail_with(errno);
        // The parent may have gone before the signal was armed.
        if (::getppid() != parent) ::_exit(127);
    }
    // Dispositions and the mask survive exec: the child must not keep an ignored SIGPIPE or a
    // signal our threads block.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (spec.stdout_fd >= 0 && ::dup2(spec.stdout_fd, STDOUT_FILENO) < 0) fail_with(errno);
    if (spec.stderr_fd >= 0 && ::dup2(spec.stderr_fd, STDERR_FILENO) < 0) fail_with(errno);
    // Nothing of ours beyond 0, 1 and 2; the error pipe closes itself at exec.
    if (error_fd > STDERR_FILENO + 1) ::syscall(SYS_close_range, STDERR_FILENO + 1, error_fd - 1, 0);
    ::syscall(SYS_close_range, error_fd + 1, ~0U, 0);
    int error = ENOENT;
    for (char* path : paths) {
        ::execve(path, argv, envp);
        // As execvp does: a place that denies access is remembered, a missing one passed over.
        if (errno == EACCES)
            error = EACCES;
        else if (errno != ENOENT && errno != ENOTDIR)
            fail_with(errno);
    }
    report_and_exit(error_fd, error);
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string> overrides(extra.begin(), extra.end());
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        if (overrides.count(std::string(name)) == 0) out.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
    return out;
}

ExitStatus exit_status(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED)
        status.code = info.si_status;
    else
        status.signal = info.si_status;
    return status;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

void Fd::reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

Result<Pipe, SysError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(SysError{"pipe2", errno});
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

namespace {

// What the child needs to run the program, made before the fork since the child may not
// allocate. Pointers into the texts: neither copied nor moved.
struct Prepared {
    explicit Prepared(const SpawnSpec& spec)
        : argv_texts(argv_of(spec)),
          argv(pointers(argv_texts)),
          env_texts(child_environment(spec.env)),
          envp(pointers(env_texts)),
          candidate_texts(program_candidates(spec.program)),
          candidates(pointers(candidate_texts)) {
        candidates.pop_back();  // no terminator: the child walks the vector
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    static std::vector<std::string> argv_of(const SpawnSpec& spec) {
        std::vector<std::string> out{spec.program};
        out.insert(out.end(), spec.args.begin(), spec.args.end());
        return out;
    }

    std::vector<std::string> argv_texts;
    std::vector<char*> argv;
    std::vector<std::string> env_texts;
    std::vector<char*> envp;
    std::vector<std::string> candidate_texts;
    std::vector<char*> candidates;
};

// The exec error the child reported through the pipe, 0 once its program runs.
int exec_error(const Fd& errors) {
    int child_error = 0;
    ssize_t got = 0;
    while ((got = ::read(errors.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    return got > 0 ? child_error : 0;
}

void wait_pid(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A handle on our own unreaped child, whose pid cannot have been reused yet; the child is
// killed and reaped when none can be had.
Result<Fd, SysError> child_handle(pid_t pid) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int error = errno;
        ::kill(pid, SIGKILL);
        wait_pid(pid);
        return fail(SysError{"pidfd_open", error});
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return Fd(pidfd);
}

// ---- The keeper. It runs in a forked copy of this threaded process and never execs, so from
// the fork on it makes async-signal-safe calls only: no allocation, no lock, no stdio. ----

// What the keeper tells us: the program's pid first (or why it could not fork), then its end.
struct KeeperReport {
    std::int32_t kind;
    std::int32_t value;
};
constexpr std::int32_t kReportPid = 0;
constexpr std::int32_t kReportForkFailed = 1;
constexpr std::int32_t kReportExited = 2;
constexpr std::int32_t kReportSignalled = 3;

// Processes one walk of the tree follows at most; what is beyond is found by the next walk.
constexpr int kMaxTree = 4096;
// After SIGKILL the tree is walked again this often until it is empty, slower after a while
// (something that does not die: a process in uninterruptible sleep).
constexpr int kKillRoundMs = 20;
constexpr int kKillRoundsFast = 50;
constexpr int kKillRoundSlowMs = 500;
// The grace between SIGTERM and SIGKILL when the application has gone.
constexpr int kOrphanGraceMs = 500;

char* put_number(char* out, long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) *out++ = digits[--n];
    *out = '\0';
    return out;
}

char* put_text(char* out, const char* text) {
    while (*text != '\0') *out++ = *text++;
    *out = '\0';
    return out;
}

// A /proc file's start into the buffer, NUL-ended; the length, 0 when it cannot be read.
std::size_t read_start(const char* path, char* buffer, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t have = 0;
    while (have + 1 < size) {
        const ssize_t got = ::read(fd, buffer + have, size - 1 - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    buffer[have] = '\0';
    return have;
}

// The parent of the process, 0 when it is gone. "pid (name) state ppid ...": the name may hold
// anything, so the fields count from the last ')'.
int parent_of(int pid) {
    char path[64];
    put_text(put_number(put_text(path, "/proc/"), pid), "/stat");
    char line[512];
    if (read_start(path, line, sizeof line) == 0) return 0;
    const char* close = nullptr;
    for (const char* c = line; *c != '\0'; ++c)
        if (*c == ')') close = c;
    if (close == nullptr || close[1] == '\0' || close[2] == '\0' || close[3] != ' ') return 0;
    int ppid = 0;
    for (const char* c = close + 4; *c >= '0' && *c <= '9'; ++c) ppid = ppid * 10 + (*c - '0');
    return ppid;
}

struct Tree {
    int pids[kMaxTree];
    int count = 0;
};

// Appends the children of every thread of the process.
void add_children(int pid, Tree& tree) {
    char path[96];
    char* task_end = put_text(put_number(put_text(path, "/proc/"), pid), "/task/");
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    struct Entry {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char entries[2048];
    char children[8192];
    while (true) {
        const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got <= 0) break;
        for (long offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const Entry*>(entries + offset);
            offset += entry->reclen;
            if (entry->name[0] < '0' || entry->name[0] > '9') continue;
            put_text(put_text(task_end, entry->name), "/children");
            read_start(path, children, sizeof children);
            int child = 0;
            for (const char* c = children;; ++c) {
                if (*c >= '0' && *c <= '9') {
                    child = child * 10 + (*c - '0');
                    continue;
                }
                if (child > 0 && tree.count < kMaxTree) tree.pids[tree.count++] = child;
                child = 0;
                if (*c == '\0') break;
            }
        }
    }
    ::close(dir);
}

// Signals every descendant of the keeper. Each is pinned by a handle first and then checked to
// be still the child of one found before it, so a pid that has passed to a process outside the
// tree since the walk read it is never signalled.
void signal_tree(int signal) {
    static Tree tree;  // the keeper's own copy: it is single-threaded
    tree.count = 0;
    tree.pids[tree.count++] = static_cast<int>(::getpid());
    for (int i = 0; i < tree.count; ++i) add_children(tree.pids[i], tree);
    for (int i = 1; i < tree.count; ++i) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, tree.pids[i], 0));
        if (pidfd < 0) continue;
        const int parent = parent_of(tree.pids[i]);
        bool in_tree = false;
        for (int j = 0; j < i && !in_tree; ++j) in_tree = tree.pids[j] == parent;
        if (in_tree) ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
        ::close(pidfd);
    }
}

long now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void report(int channel, KeeperReport message) {
    while (::send(channel, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Closes every descriptor above standard error but the two.
void close_all_but(int a, int b) {
    if (a > b) std::swap(a, b);
    if (a < 0) a = b;
    if (a > STDERR_FILENO + 1) ::syscall(SYS_close_range, STDERR_FILENO + 1, a - 1, 0);
    if (b > a + 1) ::syscall(SYS_close_range, a + 1, b - 1, 0);
    ::syscall(SYS_close_range, b + 1, ~0U, 0);
}

// Reaps every ended child; reports the program's end. Exits once no child is left: the tree
// is empty.
void reap_children(int channel, int program) {
    while (true) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
            if (errno == EINTR) continue;
            if (errno == ECHILD) ::_exit(0);
            return;
        }
        if (info.si_pid == 0) return;
        if (info.si_pid == program)
            report(channel, {info.si_code == CLD_EXITED ? kReportExited : kReportSignalled, info.si_status});
    }
}

[[noreturn]] void keep(int channel, int program, int child_signals) {
    bool linked = true;    // the application is there
    int kill_rounds = -1;  // counts the rounds since SIGKILL; -1 before
    long orphan_deadline = 0;
    while (true) {
        int timeout = -1;
        if (kill_rounds >= 0)
            timeout = kill_rounds < kKillRoundsFast ? kKillRoundMs : kKillRoundSlowMs;
        else if (!linked)
            timeout = static_cast<int>(std::max(0L, orphan_deadline - now_ms()));
        // Without a signal descriptor the children are looked for this often.
        if (child_signals < 0 && (timeout < 0 || timeout > kKillRoundMs)) timeout = kKillRoundMs;
        pollfd fds[2] = {{child_signals, POLLIN, 0}, {linked ? channel : -1, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        if (child_signals >= 0 && (fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo pending{};
            while (::read(child_signals, &pending, sizeof pending) == sizeof pending) {
            }
        }
        reap_children(channel, program);
        if (linked && fds[1].revents != 0) {
            char order = 0;
            const ssize_t got = ::read(channel, &order, 1);
            if (got == 1 && order == static_cast<char>(TreeOrder::Terminate)) {
                signal_tree(SIGTERM);
            } else if (got == 1 && order == static_cast<char>(TreeOrder::Kill)) {
                if (kill_rounds < 0) kill_rounds = 0;
            } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                // The application has gone, however it ended: the tree goes too, the way a stop
                // ends it.
                linked = false;
                signal_tree(SIGTERM);
                orphan_deadline = now_ms() + kOrphanGraceMs;
            }
        }
        if (!linked && kill_rounds < 0 && now_ms() >= orphan_deadline) kill_rounds = 0;
        if (kill_rounds >= 0) {
            signal_tree(SIGKILL);
            ++kill_rounds;
        }
    }
}

[[noreturn]] void run_keeper(const SpawnSpec& spec, int channel, int error_fd, Prepared& prepared) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Signals meant for the application's group or session (a terminal's ^C, a hang-up) are not
    // the keeper's: it ends with its tree, or after the application.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::sigaction(signal, &action, nullptr);
    sigset_t child_only;
    sigemptyset(&child_only);
    sigaddset(&child_only, SIGCHLD);
    ::sigprocmask(SIG_SETMASK, &child_only, nullptr);
    const int child_signals = ::signalfd(-1, &child_only, SFD_NONBLOCK | SFD_CLOEXEC);

    const pid_t keeper = ::getpid();
    const pid_t program = ::fork();
    if (program == 0)
        exec_child(spec, keeper, error_fd, prepared.candidates, prepared.argv.data(), prepared.envp.data());
    const int fork_error = errno;
    // The pipes' write ends and the exec error pipe are the program's alone from here on.
    close_all_but(channel, child_signals);
    if (program < 0) {
        report(channel, {kReportForkFailed, fork_error});
        ::_exit(127);
    }
    report(channel, {kReportPid, program});
    keep(channel, program, child_signals);
}

Result<bool, SysError> read_report(int channel, KeeperReport& message) {
    auto* bytes = reinterpret_cast<char*>(&message);
    std::size_t have = 0;
    while (have < sizeof message) {
        const ssize_t got = ::recv(channel, bytes + have, sizeof message - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(SysError{"recv", errno});
        if (got == 0) {
            if (have == 0) return false;
            return fail(SysError{"recv", EPROTO});
        }
        have += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

Result<Child, SysError> spawn(const SpawnSpec& spec) {
    Prepared prepared(spec);
    // The child reports a failure before exec through this pipe; a successful exec closes it.
    auto errors = DRAVIK_TRY(make_pipe());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(SysError{"fork", errno});
    if (pid == 0)
        exec_child(spec, parent, errors.write.get(), prepared.candidates, prepared.argv.data(),
                   prepared.envp.data());
    errors.write.reset();
    // Both sides set the group, so that it exists before anyone signals it; once the child has
    // run its program this one is refused, and that is fine.
    if (spec.own_process_group) ::setpgid(pid, pid);

    if (int error = exec_error(errors.read); error != 0) {
        wait_pid(pid);
        return fail(SysError{"execve", error});
    }
    auto pidfd = DRAVIK_TRY(child_handle(pid));
    return Child{pid, std::move(pidfd)};
}

Result<KeptChild, SysError> spawn_kept(const SpawnSpec& spec) {
    Prepared prepared(spec);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return fail(SysError{"socketpair", errno});
    Fd channel(ends[0]);
    Fd keeper_end(ends[1]);
    auto errors = DRAVIK_TRY(make_pipe());
    const pid_t keeper = ::fork();
    if (keeper < 0) return fail(SysError{"fork", errno});
    if (keeper == 0) run_keeper(spec, keeper_end.get(), errors.write.get(), prepared);
    keeper_end.reset();
    errors.write.reset();

    KeeperReport first{};
    auto got = read_report(channel.get(), first);
    if (got.is_error() || !got.value() || first.kind != kReportPid) {
        wait_pid(keeper);
        if (got.is_error()) return fail(got.release_error());
        return fail(SysError{"fork", first.kind == kReportForkFailed ? first.value : EIO});
    }
    if (int error = exec_error(errors.read); error != 0) {
        // The program has ended at once: its keeper reaps it and, its tree empty, exits.
        wait_pid(keeper);
        return fail(SysError{"execve", error});
    }
    auto pidfd = DRAVIK_TRY(child_handle(keeper));
    return KeptChild{first.value, Child{keeper, std::move(pidfd)}, std::move(channel)};
}

Status<SysError> order_tree(int channel, TreeOrder order) {
    const char byte = static_cast<char>(order);
    while (::send(channel, &byte, 1, MSG_NOSIGNAL) < 0) {
        if (errno != EINTR) return fail(SysError{"send", errno});
    }
    return ok();
}

Result<std::optional<ExitStatus>, SysError> next_tree_report(int channel) {
    while (true) {
        KeeperReport message{};
        auto got = DRAVIK_TRY(read_report(channel, message));
        if (!got) return std::optional<ExitStatus>{};
        ExitStatus status;
        if (message.kind == kReportExited)
            status.code = message.value;
        else if (message.kind == kReportSignalled)
            status.signal = message.value;
        else
            continue;
        return std::optional<ExitStatus>{status};
    }
}

Status<SysError> send_signal(int pidfd, int signal) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0)
        return fail(SysError{"pidfd_send_signal", errno});
    return ok();
}

Result<bool, SysError> wait_readable(int fd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        int rc = ::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return fail(SysError{"poll", errno});
    }
}

Result<bool, SysError> wait_for_exit(int pidfd, std::chrono::milliseconds timeout) {
    return wait_readable(pidfd, timeout);
}

Result<ExitStatus, SysError> reap(int pidfd) {
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0) {
        if (errno != EINTR) return fail(SysError{"waitid", errno});
    }
    return exit_status(info);
}

Result<std::optional<ExitStatus>, SysError> try_reap(int pidfd) {
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) !=
           0) {
        if (errno != EINTR) return fail(SysError{"waitid", errno});
    }
    // WNOHANG with nothing ended leaves si_pid zero.
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    return std::optional<ExitStatus>{exit_status(info)};
}

Status<SysError> wait_exited(int pidfd) {
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOWAIT) !=
           0) {
        if (errno != EINTR) return fail(SysError{"waitid", errno});
    }
    return ok();
}

Result<std::size_t, SysError> read_some(int fd, char* buffer, std::size_t size) {
    while (true) {
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return fail(SysError{"read", errno});
    }
}

}  // namespace dravik::sys
