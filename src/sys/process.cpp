/*
 * Starts child processes with posix_spawn and follows them through pidfds, either directly (spawn)
 * or under a keeper process (spawn_kept). Both paths build argument and environment arrays, let
 * SpawnPlan arrange signals, groups and descriptors, and then take a handle with child_handle. For
 * a kept program, a socket pair carries one-byte orders out through order_tree and fixed-size
 * reports back; spawn_kept reads the first report, and next_tree_report reads those that follow.
 * Failures come back as SysError values, and calls interrupted by a signal are retried in the
 * waiting and reading helpers.
 */
#include "sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "sys/keeper_protocol.h"

// POSIX leaves it to the program to declare this variable; child_environment reads it.
extern char** environ;

#ifndef P_PIDFD
// Headers without this macro still need the kernel's number for waitid on a pidfd, which reap()
// uses.
#define P_PIDFD 3
#endif

namespace dravik::sys {
namespace {

namespace proto = keeper;

// Copies our environment without the names in extra, then appends extra's entries, so an
// overridden name does not appear twice. With PATH=/bin in ours and PATH=/opt in extra, only
// PATH=/opt comes out.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string> overrides(extra.begin(), extra.end());
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // An entry without '=' counts as a name in full, since find then gives npos.
        auto name = text.substr(0, text.find('='));
        if (overrides.count(std::string(name)) == 0) out.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
    return out;
}

// Exactly one of the two fields is set. reap() asks only for WEXITED, so any code but CLD_EXITED
// means that a signal ended the child.
ExitStatus exit_status(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED)
        status.code = info.si_status;
    else
        status.signal = info.si_status;
    return status;
}

// Builds the null-terminated array that exec expects. The pointers lead into the given strings, so
// the vector must outlive the result and stay unchanged until the spawn is done; hence callers
// keep the texts in named variables.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Reaps the child and drops its status. Only an interrupted wait is repeated; any other error ends
// the loop.
void wait_pid(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A handle on our own unreaped child, whose pid cannot have been reused yet; the child is
// killed and reaped when none can be had.
Result<Fd, SysError> child_handle(pid_t pid) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // Saved first, because kill and waitpid may overwrite errno.
        int error = errno;
        ::kill(pid, SIGKILL);
        wait_pid(pid);
        return fail(SysError{"pidfd_open", error});
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return Fd(pidfd);
}

// The keeper: DRAVIK_KEEPER when set, else beside this executable (the build tree) or in the
// library folder of the prefix it is installed in (cmake/package.cmake puts it there).
std::string keeper_program() {
    // An empty variable counts as unset.
    if (const char* named = std::getenv("DRAVIK_KEEPER"); named != nullptr && *named != '\0') return named;
    std::error_code error;
    // For an executable /opt/bin/app the candidates lie in /opt/bin and then under /opt/lib.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto dir = self.parent_path();
    const std::filesystem::path candidates[] = {
        dir / "quorvel-dravik-keeper",
        dir.parent_path() / "lib" / "quorvel-dravik" / "quorvel-dravik-keeper",
    };
    for (const auto& candidate : candidates)
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // When neither candidate is executable, the first is returned all the same, so the failure
    // surfaces as an error of posix_spawn with a definite path.
    return candidates[0].string();
}

// Looked up on the first call and kept for the life of the process; a later change of
// DRAVIK_KEEPER has no effect.
const std::string& keeper_path() {
    static const std::string path = keeper_program();
    return path;
}

// posix_spawn's attributes and descriptor moves, freed when they go.
class SpawnPlan {
public:
    // The flags matter as much as the values: posix_spawn ignores a signal set, mask or group
    // whose flag is not set. Group 0 means a new group whose id is the child's pid.
    explicit SpawnPlan(bool own_group) {
        ::posix_spawnattr_init(&m_attributes);
        ::posix_spawn_file_actions_init(&m_actions);
        // Dispositions and the mask survive exec: the child must not keep an ignored SIGPIPE or
        // a signal our threads block.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&m_attributes, &all);
        ::posix_spawnattr_setsigmask(&m_attributes, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (own_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            ::posix_spawnattr_setpgroup(&m_attributes, 0);
        }
        ::posix_spawnattr_setflags(&m_attributes, flags);
    }
    ~SpawnPlan() {
        ::posix_spawn_file_actions_destroy(&m_actions);
        ::posix_spawnattr_destroy(&m_attributes);
    }
    // Not copyable, since two copies would destroy the same attributes and actions twice.
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    // The descriptor becomes the child's `target`. One that sits at or below the highest
    // target is copied higher first, so that no move overwrites it before its own.
    Status<SysError> place(int fd, int target) {
        // A negative descriptor leaves the child's own `target` as inherited.
        if (fd < 0) return ok();
        // With stdout_fd 2 and stderr_fd 1, moving 2 onto 1 directly would lose the old 1 before
        // its turn. Instead both are copied to 4 or above, and the child's moves start from those
        // copies. Copying also covers fd == target: the dup2 from a different number yields a
        // descriptor without close-on-exec.
        if (fd <= proto::kChannelFd) {
            const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, proto::kChannelFd + 1);
            if (high < 0) return fail(SysError{"fcntl", errno});
            // The copy has to stay open in this process until run() has started the child, so the
            // plan owns it.
            m_copies.emplace_back(high);
            fd = high;
        }
        ::posix_spawn_file_actions_adddup2(&m_actions, fd, target);
        return ok();
    }
    // Nothing of ours from `first` on.
    void close_from(int first) { ::posix_spawn_file_actions_addclosefrom_np(&m_actions, first); }

    // The error is posix_spawn's (the failed exec's included).
    Result<pid_t, SysError> run(const std::string& program, bool search, char* const* argv,
                                char* const* envp) {
        pid_t pid = 0;
        // posix_spawn returns the error number itself and does not report through errno. With
        // `search`, a name without a slash is looked up in PATH.
        const int error = search
                              ? ::posix_spawnp(&pid, program.c_str(), &m_actions, &m_attributes, argv, envp)
                              : ::posix_spawn(&pid, program.c_str(), &m_actions, &m_attributes, argv, envp);
        if (error != 0) return fail(SysError{"posix_spawn", error});
        return pid;
    }

private:
    posix_spawnattr_t m_attributes{};
    posix_spawn_file_actions_t m_actions{};
    // Close-on-exec copies made by place(), closed together with the plan.
    std::vector<Fd> m_copies;
};

// The keeper's first report, with the program's handle passed along it.
Result<bool, SysError> read_first_report(int channel, proto::Report& message, Fd& passed) {
    iovec part{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for a single descriptor, aligned as the control header requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = 0;
    while ((got = ::recvmsg(channel, &header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got < 0) return fail(SysError{"recvmsg", errno});
    // The descriptor gets its owner before the outcome is judged, so it is closed on the error
    // paths too.
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
            int fd = -1;
            // Copied bytewise, as the control data need not be aligned for an int.
            std::memcpy(&fd, CMSG_DATA(item), sizeof fd);
            passed = Fd(fd);
        }
    }
    if (got == 0) return false;
    std::size_t have = static_cast<std::size_t>(got);
    auto* bytes = reinterpret_cast<char*>(&message);
    // A stream may deliver a report in pieces: if 3 of its 8 bytes came, the remaining 5 are read
    // to offset 3. A stream that ends midway is EPROTO.
    while (have < sizeof message) {
        const ssize_t more = ::recv(channel, bytes + have, sizeof message - have, 0);
        if (more < 0 && errno == EINTR) continue;
        if (more <= 0) return fail(SysError{"recv", more < 0 ? errno : EPROTO});
        have += static_cast<std::size_t>(more);
    }
    return true;
}

// Like read_first_report, for the later reports, which carry no descriptor. False means the stream
// ended between two reports; an end inside one is an error.
Result<bool, SysError> read_report(int channel, proto::Report& message) {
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

// Can be called repeatedly: the value becomes -1, so the number is not closed again after the
// system has given it to another file.
void Fd::reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

Result<Pipe, SysError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(SysError{"pipe2", errno});
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The program's name is also its argv[0].
Result<Child, SysError> spawn(const SpawnSpec& spec) {
    std::vector<std::string> argv_texts{spec.program};
    argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
    auto argv = pointers(argv_texts);
    auto env_texts = child_environment(spec.env);
    auto envp = pointers(env_texts);
    SpawnPlan plan(spec.own_process_group);
    DRAVIK_TRY(plan.place(spec.stdout_fd, STDOUT_FILENO));
    DRAVIK_TRY(plan.place(spec.stderr_fd, STDERR_FILENO));
    // File actions run in the order they were added, so this must come after the moves, whose
    // sources it closes in the child.
    plan.close_from(STDERR_FILENO + 1);
    const pid_t pid = DRAVIK_TRY(plan.run(spec.program, true, argv.data(), envp.data()));
    auto pidfd = DRAVIK_TRY(child_handle(pid));
    return Child{pid, std::move(pidfd)};
}

Result<KeptChild, SysError> spawn_kept(const SpawnSpec& spec) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return fail(SysError{"socketpair", errno});
    // Both ends are owned from here on, so each early return closes them.
    Fd channel(ends[0]);
    Fd keeper_end(ends[1]);

    const std::string& keeper = keeper_path();
    std::vector<std::string> argv_texts{keeper, proto::kParentFlag, std::to_string(::getpid())};
    if (spec.own_process_group) argv_texts.emplace_back(proto::kOwnGroupFlag);
    argv_texts.emplace_back(proto::kProgramMark);
    // Everything after the mark belongs to the program, even an argument that looks like one of
    // the keeper's flags.
    argv_texts.push_back(spec.program);
    argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
    auto argv = pointers(argv_texts);
    auto env_texts = child_environment(spec.env);
    auto envp = pointers(env_texts);

    // The keeper leads a group of its own: signals to ours, or to the program's, are not its.
    SpawnPlan plan(true);
    DRAVIK_TRY(plan.place(spec.stdout_fd, STDOUT_FILENO));
    DRAVIK_TRY(plan.place(spec.stderr_fd, STDERR_FILENO));
    DRAVIK_TRY(plan.place(keeper_end.get(), proto::kChannelFd));
    // Begins above the channel, which must stay open in the keeper.
    plan.close_from(proto::kChannelFd + 1);
    auto spawned = plan.run(keeper, false, argv.data(), envp.data());
    if (spawned.is_error()) return fail(SysError{"posix_spawn quorvel-dravik-keeper", spawned.error().code});
    const pid_t keeper_pid = spawned.value();
    // Our copy of the keeper's end must go before the first read; while it is open, the channel
    // would not report its end when the keeper dies.
    keeper_end.reset();
    auto keeper_handle = DRAVIK_TRY(child_handle(keeper_pid));

    proto::Report first{};
    Fd program;
    auto got = read_first_report(channel.get(), first, program);
    // Three ways to fail: the read failed, the channel closed without a report, or the report is
    // not a pid. Only a complete report has an errno worth passing on; the other cases become EIO
    // or the read's own error.
    if (got.is_error() || !got.value() || first.kind != proto::kPid) {
        // The keeper exits at once: with the program never started, or ended, its tree is empty.
        wait_pid(keeper_pid);
        if (got.is_error()) return fail(got.release_error());
        if (got.value() && first.kind == proto::kExecFailed) return fail(SysError{"execve", first.value});
        if (got.value() && first.kind == proto::kForkFailed) return fail(SysError{"fork", first.value});
        return fail(SysError{"quorvel-dravik-keeper", EIO});
    }
    return KeptChild{first.value, std::move(program), Child{keeper_pid, std::move(keeper_handle)},
                     std::move(channel)};
}

// The enum's values are the protocol's bytes, so the cast is the whole encoding.
Status<SysError> order_tree(int channel, TreeOrder order) {
    const char byte = static_cast<char>(order);
    // MSG_NOSIGNAL turns a closed channel into an EPIPE error instead of a SIGPIPE that could end
    // this process.
    while (::send(channel, &byte, 1, MSG_NOSIGNAL) < 0) {
        if (errno != EINTR) return fail(SysError{"send", errno});
    }
    return ok();
}

Result<TreeReport, SysError> next_tree_report(int channel) {
    while (true) {
        proto::Report message{};
        auto got = DRAVIK_TRY(read_report(channel, message));
        TreeReport out;
        // A fresh TreeReport already says KeeperGone, which is the answer at the end of the
        // stream.
        if (!got) return out;
        if (message.kind == proto::kHeard) {
            out.kind = TreeReport::Kind::Heard;
        } else if (message.kind == proto::kExited || message.kind == proto::kSignalled) {
            out.kind = TreeReport::Kind::ProgramEnded;
            if (message.kind == proto::kExited)
                out.program.code = message.value;
            else
                out.program.signal = message.value;
        } else {
            // Other kinds are skipped, and the wait goes on.
            continue;
        }
        return out;
    }
}

// A keeper ended by a signal has no code, and an empty optional does not equal 0, so the answer is
// false.
bool vouches_for_tree(const ExitStatus& keeper_end) {
    return keeper_end.code == 0;
}

Status<SysError> send_signal(int pidfd, int signal) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0)
        return fail(SysError{"pidfd_send_signal", errno});
    return ok();
}

Result<bool, SysError> wait_readable(int fd, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so interruptions do not lengthen the wait: a 500 ms wait
    // interrupted after 200 ms goes on for about 300.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        // Clamped at 0, because poll takes a negative timeout as "wait forever". With 0 it still
        // checks once.
        int rc = ::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return fail(SysError{"poll", errno});
    }
}

Result<ExitStatus, SysError> reap(int pidfd) {
    siginfo_t info{};
    // After success the child is gone from the process table, so a second reap of it fails.
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0) {
        if (errno != EINTR) return fail(SysError{"waitid", errno});
    }
    return exit_status(info);
}

// May return fewer bytes than `size`; callers that need more must call again.
Result<std::size_t, SysError> read_some(int fd, char* buffer, std::size_t size) {
    while (true) {
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return fail(SysError{"read", errno});
    }
}

}  // namespace dravik::sys
