// quorvel-dravik-keeper: the keeper of one sidecar. The application execs it (never a fork of
// the application itself, so it holds none of the application's memory: no key, no passphrase)
// and it starts the sidecar's program as its child. It is the reaper of every orphan the
// program's descendants leave, so all of them stay in its tree whatever group or session they
// move to. It ends the whole tree when told, and by itself when the application goes (its
// parent-death signal, and its channel's other end closing), and it exits with code 0 once
// nothing of the tree is left, and only then. A keeper killed outright can vouch for nothing:
// the program dies with it (its own parent-death signal); what had left it is then out of reach.
//
// Single-threaded, C library only. The command line and channel are those of
// src/sys/keeper_protocol.h.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sys/keeper_protocol.h"

extern char** environ;

namespace {

namespace proto = dravik::sys::keeper;

// Processes one walk of the tree follows at most; what is beyond is found by the next walk.
constexpr int kMaxTree = 4096;
// After SIGKILL the tree is walked again this often until it is empty, slower after a while
// (something that does not die: a process in uninterruptible sleep).
constexpr int kKillRoundMs = 20;
constexpr int kKillRoundsFast = 50;
constexpr int kKillRoundSlowMs = 500;
// The grace between SIGTERM and SIGKILL when the application has gone.
constexpr int kOrphanGraceMs = 500;
// Sent to the keeper when the application's thread that started it ends.
constexpr int kParentDeathSignal = SIGUSR1;

int pidfd_open(int pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void pidfd_signal(int pidfd, int signal) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

// A /proc file's start into the buffer, NUL-ended; the length, 0 when it cannot be read.
size_t read_start(const char* path, char* buffer, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        buffer[0] = '\0';
        return 0;
    }
    size_t have = 0;
    while (have + 1 < size) {
        const ssize_t got = ::read(fd, buffer + have, size - 1 - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    ::close(fd);
    buffer[have] = '\0';
    return have;
}

// The parent of the process, 0 when it is gone. "pid (name) state ppid ...": the name may hold
// anything, so the fields count from the last ')'.
int parent_of(int pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    char line[512];
    if (read_start(path, line, sizeof line) == 0) return 0;
    const char* close = strrchr(line, ')');
    if (close == nullptr || close[1] == '\0' || close[2] == '\0' || close[3] != ' ') return 0;
    return atoi(close + 4);
}

// One walk of the tree: each process pinned by a handle and checked to be the child of the one
// that listed it, itself checked before; one that fails is dropped with all it would have led to.
struct Tree {
    int pids[kMaxTree];
    int pidfds[kMaxTree];
    int count;
};

// The keeper's working memory, set aside once: it is single-threaded.
Tree g_tree;
char g_children[65536];
char g_candidate[4096];

// Adds the children of every thread of the tree's process at `index` that pass the check.
void add_children(Tree& tree, int index) {
    const int parent = tree.pids[index];
    char path[96];
    const int prefix = snprintf(path, sizeof path, "/proc/%d/task/", parent);
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    struct Entry {
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char entries[2048];
    while (true) {
        const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got <= 0) break;
        for (long offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const Entry*>(entries + offset);
            offset += entry->reclen;
            if (entry->name[0] < '0' || entry->name[0] > '9') continue;
            snprintf(path + prefix, sizeof path - static_cast<size_t>(prefix), "%s/children", entry->name);
            read_start(path, g_children, sizeof g_children);
            for (char* cursor = g_children; *cursor != '\0' && tree.count < kMaxTree;) {
                char* end = nullptr;
                const long child = strtol(cursor, &end, 10);
                if (end == cursor) break;
                cursor = end;
                if (child <= 0) continue;
                const int pidfd = pidfd_open(static_cast<int>(child));
                if (pidfd < 0) continue;
                // The pid may have passed to a process outside the tree since the list was read.
                if (parent_of(static_cast<int>(child)) != parent) {
                    ::close(pidfd);
                    continue;
                }
                tree.pids[tree.count] = static_cast<int>(child);
                tree.pidfds[tree.count] = pidfd;
                ++tree.count;
            }
        }
    }
    ::close(dir);
}

// Signals the program itself (always: it is ours and unreaped, or its handle refuses), then
// every descendant of the keeper the walk can vouch for.
void signal_tree(int program_pidfd, int signal) {
    if (program_pidfd >= 0) pidfd_signal(program_pidfd, signal);
    Tree& tree = g_tree;
    tree.count = 0;
    tree.pids[tree.count] = static_cast<int>(::getpid());
    tree.pidfds[tree.count] = -1;
    ++tree.count;
    for (int i = 0; i < tree.count; ++i) add_children(tree, i);
    for (int i = 1; i < tree.count; ++i) {
        pidfd_signal(tree.pidfds[i], signal);
        ::close(tree.pidfds[i]);
    }
}

long now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void report(proto::Report message, int pass_fd = -1) {
    iovec part{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pass_fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(rights), &pass_fd, sizeof(int));
    }
    while (::sendmsg(proto::kChannelFd, &header, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

struct Keeper {
    int program = 0;
    int program_pidfd = -1;  // closed once the program is reaped
    int signals = -1;
    bool linked = true;    // the application is there
    int kill_rounds = -1;  // counts the rounds since SIGKILL; -1 before
    long orphan_deadline = 0;
    int parent = 0;
};

// Reaps every ended child; reports the program's end. Exits once no child is left: the tree is
// empty.
void reap_children(Keeper& keeper) {
    while (true) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
            if (errno == EINTR) continue;
            if (errno == ECHILD) ::_exit(0);
            return;
        }
        if (info.si_pid == 0) return;
        if (info.si_pid == keeper.program) {
            report({info.si_code == CLD_EXITED ? proto::kExited : proto::kSignalled, info.si_status});
            ::close(keeper.program_pidfd);
            keeper.program_pidfd = -1;
        }
    }
}

// The application has gone, however it ended: the tree goes too, the way a stop ends it.
void unlink_application(Keeper& keeper) {
    if (!keeper.linked) return;
    keeper.linked = false;
    signal_tree(keeper.program_pidfd, SIGTERM);
    keeper.orphan_deadline = now_ms() + kOrphanGraceMs;
}

[[noreturn]] void keep(Keeper& keeper) {
    while (true) {
        int timeout = -1;
        if (keeper.kill_rounds >= 0)
            timeout = keeper.kill_rounds < kKillRoundsFast ? kKillRoundMs : kKillRoundSlowMs;
        else if (!keeper.linked)
            timeout =
                static_cast<int>(keeper.orphan_deadline > now_ms() ? keeper.orphan_deadline - now_ms() : 0);
        // Without a signal descriptor the children are looked for this often.
        if (keeper.signals < 0 && (timeout < 0 || timeout > kKillRoundMs)) timeout = kKillRoundMs;
        pollfd fds[2] = {{keeper.signals, POLLIN, 0}, {keeper.linked ? proto::kChannelFd : -1, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo pending{};
            while (::read(keeper.signals, &pending, sizeof pending) == sizeof pending) {
                // Anyone of ours may send the signal; only a parent that is gone counts.
                if (static_cast<int>(pending.ssi_signo) == kParentDeathSignal && ::getppid() != keeper.parent)
                    unlink_application(keeper);
            }
        }
        reap_children(keeper);
        if (keeper.linked && fds[1].revents != 0) {
            char order = 0;
            const ssize_t got = ::read(proto::kChannelFd, &order, 1);
            if (got == 1 && (order == proto::kTerminate || order == proto::kKill)) {
                if (order == proto::kTerminate)
                    signal_tree(keeper.program_pidfd, SIGTERM);
                else if (keeper.kill_rounds < 0)
                    keeper.kill_rounds = 0;
                report({proto::kHeard, order});
            } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                unlink_application(keeper);
            }
        }
        if (!keeper.linked && keeper.kill_rounds < 0 && now_ms() >= keeper.orphan_deadline)
            keeper.kill_rounds = 0;
        if (keeper.kill_rounds >= 0) {
            signal_tree(keeper.program_pidfd, SIGKILL);
            ++keeper.kill_rounds;
        }
    }
}

// The places a program name may stand for, tried in turn as execvp would, but without its
// fallback of running a file that is not an executable through the shell.
[[noreturn]] void exec_program(char** argv, int error_fd) {
    const char* program = argv[0];
    int error = ENOENT;
    if (strchr(program, '/') != nullptr) {
        ::execve(program, argv, environ);
        error = errno;
    } else {
        const char* path = getenv("PATH");
        if (path == nullptr) path = "/usr/local/bin:/usr/bin:/bin";
        for (const char* dir = path;; ++dir) {
            const char* end = strchr(dir, ':');
            const size_t length = end != nullptr ? static_cast<size_t>(end - dir) : strlen(dir);
            const int made = length == 0 ? snprintf(g_candidate, sizeof g_candidate, "./%s", program)
                                         : snprintf(g_candidate, sizeof g_candidate, "%.*s/%s",
                                                    static_cast<int>(length), dir, program);
            if (made > 0 && static_cast<size_t>(made) < sizeof g_candidate) {
                ::execve(g_candidate, argv, environ);
                // A place that denies access is remembered, a missing one passed over.
                if (errno == EACCES)
                    error = EACCES;
                else if (errno != ENOENT && errno != ENOTDIR)
                    error = errno;
                if (errno != EACCES && errno != ENOENT && errno != ENOTDIR) break;
            }
            if (end == nullptr) break;
            dir = end;
        }
    }
    while (::write(error_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The program's start in the forked child: default dispositions and an empty mask (ours block
// and ignore what the keeper handles), its own group if asked, and death with the keeper.
[[noreturn]] void start_program(char** argv, bool own_group, int keeper, int error_fd) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (own_group && ::setpgid(0, 0) != 0) error = errno;
    if (error == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
    if (error == 0 && ::getppid() != keeper) ::_exit(127);
    ::close(proto::kChannelFd);
    if (error != 0) {
        while (::write(error_fd, &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    exec_program(argv, error_fd);
}

}  // namespace

int main(int argc, char** argv) {
    int parent = 0;
    bool own_group = false;
    int first = -1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], proto::kParentFlag) == 0 && i + 1 < argc) {
            parent = atoi(argv[++i]);
        } else if (strcmp(argv[i], proto::kOwnGroupFlag) == 0) {
            own_group = true;
        } else if (strcmp(argv[i], proto::kProgramMark) == 0) {
            first = i + 1;
            break;
        } else {
            return proto::kUsageExit;
        }
    }
    if (parent <= 0 || first < 0 || first >= argc) return proto::kUsageExit;

    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, kParentDeathSignal);
    // The parent may have gone before the signal was armed.
    if (::getppid() != parent) return proto::kUsageExit;
    // Nothing of the application's beyond standard input, the program's two pipes and the channel.
    ::syscall(SYS_close_range, proto::kChannelFd + 1, ~0U, 0);
    // The walk holds a handle on each process of the tree at once.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Signals meant for the application's group or session (a terminal's ^C, a hang-up) are not
    // the keeper's, nor are those a descendant may send it short of SIGKILL and SIGSTOP: it ends
    // with its tree, or after the application.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    for (int signal = 1; signal < NSIG; ++signal) {
        switch (signal) {
            case SIGKILL:
            case SIGSTOP:
            case SIGCONT:
            case SIGCHLD:
            case kParentDeathSignal:
            // A fault of its own still ends it.
            case SIGSEGV:
            case SIGBUS:
            case SIGFPE:
            case SIGILL:
            case SIGTRAP:
            case SIGABRT:
            case SIGSYS:
                break;
            default:
                ::sigaction(signal, &action, nullptr);
        }
    }
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, kParentDeathSignal);
    ::sigprocmask(SIG_SETMASK, &handled, nullptr);
    Keeper keeper;
    keeper.parent = parent;
    keeper.signals = ::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);

    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        report({proto::kForkFailed, errno});
        return 127;
    }
    const int self = static_cast<int>(::getpid());
    keeper.program = static_cast<int>(::fork());
    if (keeper.program == 0) start_program(argv + first, own_group, self, errors[1]);
    const int fork_error = errno;
    ::close(errors[1]);
    if (keeper.program < 0) {
        report({proto::kForkFailed, fork_error});
        return 127;
    }
    // Its unreaped child: the handle cannot name anyone else.
    keeper.program_pidfd = pidfd_open(keeper.program);
    int exec_error = 0;
    ssize_t got = 0;
    while ((got = ::read(errors[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(errors[0]);
    // The pipes' write ends are the program's alone from here on, so their readers see the end
    // once the tree is gone.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(null, fd);
    if (null > STDERR_FILENO) ::close(null);
    if (got > 0) {
        report({proto::kExecFailed, exec_error});
    } else {
        report({proto::kPid, keeper.program}, keeper.program_pidfd);
    }
    keep(keeper);
}
