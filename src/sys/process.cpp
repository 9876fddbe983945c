#include "sys/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

Result<Child, SysError> spawn(const SpawnSpec& spec) {
    std::vector<std::string> argv_texts;
    argv_texts.push_back(spec.program);
    argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
    auto argv = pointers(argv_texts);
    auto env_texts = child_environment(spec.env);
    auto envp = pointers(env_texts);
    auto candidate_texts = program_candidates(spec.program);
    auto candidates = pointers(candidate_texts);
    candidates.pop_back();  // no terminator: the child walks the vector

    // The child reports a failure before exec through this pipe; a successful exec closes it.
    auto errors = DRAVIK_TRY(make_pipe());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(SysError{"fork", errno});
    if (pid == 0) exec_child(spec, parent, errors.write.get(), candidates, argv.data(), envp.data());
    errors.write.reset();
    // Both sides set the group, so that it exists before anyone signals it; once the child has
    // run its program this one is refused, and that is fine.
    if (spec.own_process_group) ::setpgid(pid, pid);

    int child_error = 0;
    ssize_t got = 0;
    while ((got = ::read(errors.read.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(SysError{"execve", child_error});
    }

    // Our own unreaped child: its pid cannot have been reused yet.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail(SysError{"pidfd_open", error});
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return Child{pid, Fd(pidfd)};
}

Status<SysError> send_signal(int pidfd, int signal) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0)
        return fail(SysError{"pidfd_send_signal", errno});
    return ok();
}

Status<SysError> signal_group(int pgid, int signal) {
    if (pgid <= 1) return fail(SysError{"kill", EINVAL});
    if (::kill(-pgid, signal) != 0) return fail(SysError{"kill", errno});
    return ok();
}

Status<SysError> become_child_subreaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return fail(SysError{"prctl", errno});
    return ok();
}

Result<bool, SysError> group_has_child(int pgid) {
    if (pgid <= 1) return fail(SysError{"waitid", EINVAL});
    siginfo_t info{};
    while (::waitid(P_PGID, static_cast<id_t>(pgid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD) return false;
        if (errno != EINTR) return fail(SysError{"waitid", errno});
    }
    return true;
}

Result<bool, SysError> wait_group_child_exited(int pgid) {
    if (pgid <= 1) return fail(SysError{"waitid", EINVAL});
    siginfo_t info{};
    while (::waitid(P_PGID, static_cast<id_t>(pgid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno == ECHILD) return false;
        if (errno != EINTR) return fail(SysError{"waitid", errno});
    }
    return true;
}

Result<std::optional<int>, SysError> ended_group_child(int pgid) {
    if (pgid <= 1) return fail(SysError{"waitid", EINVAL});
    siginfo_t info{};
    while (::waitid(P_PGID, static_cast<id_t>(pgid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD) return std::optional<int>{};
        if (errno != EINTR) return fail(SysError{"waitid", errno});
    }
    if (info.si_pid == 0) return std::optional<int>{};
    return std::optional<int>{info.si_pid};
}

Status<SysError> reap_ended(int pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) {
        if (errno != EINTR) return fail(SysError{"waitid", errno});
    }
    return ok();
}

bool group_has_live_process(int pgid) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    char path[sizeof "/proc//stat" + sizeof(dirent::d_name)];
    char stat_line[512];
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr) break;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, stat_line, sizeof stat_line - 1);
        ::close(fd);
        if (n <= 0) continue;
        stat_line[n] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything, so fields count from the last ')'.
        const char* close = std::strrchr(stat_line, ')');
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3)
            found = pgrp == pgid && state != 'Z' && state != 'X';
    }
    ::closedir(proc);
    return found;
}

Result<bool, SysError> wait_for_exit(int pidfd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd entry{pidfd, POLLIN, 0};
        int rc = ::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return fail(SysError{"poll", errno});
    }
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
