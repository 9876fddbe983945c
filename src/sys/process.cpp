#include "sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace dravik::sys {
namespace {

// The owner of posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnObjects {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool have_attr = false;
    bool have_actions = false;
    ~SpawnObjects() {
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
        if (have_attr) posix_spawnattr_destroy(&attr);
    }
};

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
    SpawnObjects objects;
    if (int rc = posix_spawnattr_init(&objects.attr); rc != 0)
        return fail(SysError{"posix_spawnattr_init", rc});
    objects.have_attr = true;
    if (int rc = posix_spawn_file_actions_init(&objects.actions); rc != 0)
        return fail(SysError{"posix_spawn_file_actions_init", rc});
    objects.have_actions = true;

    // Dispositions and the mask are inherited across exec: the child must not keep an ignored
    // SIGPIPE or a signal our threads block.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&objects.attr, &all);
    posix_spawnattr_setsigmask(&objects.attr, &none);
    posix_spawnattr_setflags(&objects.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    if (spec.stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&objects.actions, spec.stdout_fd, STDOUT_FILENO);
    if (spec.stderr_fd >= 0)
        posix_spawn_file_actions_adddup2(&objects.actions, spec.stderr_fd, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&objects.actions, STDERR_FILENO + 1);

    std::vector<std::string> argv_texts;
    argv_texts.push_back(spec.program);
    argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
    auto argv = pointers(argv_texts);
    auto env_texts = child_environment(spec.env);
    auto envp = pointers(env_texts);

    pid_t pid = 0;
    int rc = spec.program.find('/') == std::string::npos
                 ? posix_spawnp(&pid, spec.program.c_str(), &objects.actions, &objects.attr, argv.data(),
                                envp.data())
                 : posix_spawn(&pid, spec.program.c_str(), &objects.actions, &objects.attr, argv.data(),
                               envp.data());
    if (rc != 0) return fail(SysError{"posix_spawn", rc});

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
    ExitStatus status;
    if (info.si_code == CLD_EXITED)
        status.code = info.si_status;
    else
        status.signal = info.si_status;
    return status;
}

Result<std::size_t, SysError> read_some(int fd, char* buffer, std::size_t size) {
    while (true) {
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return fail(SysError{"read", errno});
    }
}

}  // namespace dravik::sys
