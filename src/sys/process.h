#pragma once
// The processes, pipes and signals of the sidecar manager, over Linux's process handles. A child
// is reached only through its pidfd, so a signal can never hit a process that reused its pid.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sys/error.h"
#include "util/result.h"

namespace dravik::sys {

// An owned file descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset();

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends close-on-exec.
Result<Pipe, SysError> make_pipe();

struct SpawnSpec {
    std::string program;  // a name without a slash is looked up in PATH
    std::vector<std::string> args;
    // Set on top of this process's environment; a name already there is overridden.
    std::vector<std::pair<std::string, std::string>> env;
    int stdout_fd = -1;  // becomes the child's standard output; -1 keeps ours
    int stderr_fd = -1;
    // The child leads a process group of its own (its id is the child's pid), so that our
    // terminal's signals are not its.
    bool own_process_group = false;
};

struct Child {
    int pid = 0;
    Fd pidfd;
};

// The child starts with default signal dispositions, an empty signal mask and no descriptor of
// ours beyond 0, 1 and 2. Started with posix_spawn: nothing of this process is copied for it.
Result<Child, SysError> spawn(const SpawnSpec& spec);

Status<SysError> send_signal(int pidfd, int signal);

struct ExitStatus {
    std::optional<int> code;    // set when it exited
    std::optional<int> signal;  // set when a signal ended it
};

// A program under a keeper of its own: a small program of ours (quorvel-dravik-keeper, beside
// this executable or in the installed library folder; DRAVIK_KEEPER names another), exec'd, so
// that it holds nothing of this process's memory. The keeper starts the program and is the
// reaper of every orphan the program's descendants leave, so all of them stay in its tree
// whatever group or session they move to. It ends the whole tree when told, and by itself when
// this process goes (a crash included), and it exits with code 0 once nothing of the tree is
// left, and only then. A keeper killed outright leaves what had left the program behind, out of
// reach; the program itself dies with it.
struct KeptChild {
    int pid = 0;   // the program
    Fd program;    // a handle on the program, taken by its keeper while it was unreaped
    Child keeper;  // our direct child: the tree has ended once it has exited with code 0
    Fd channel;    // orders to the keeper; its reports from it, then the end of the stream
};

// As spawn(), the program under its keeper; the program dies with its keeper.
Result<KeptChild, SysError> spawn_kept(const SpawnSpec& spec);

enum class TreeOrder : char { Terminate = 'T', Kill = 'K' };

// SIGTERM once, or SIGKILL until nothing of the tree is left, to every process in it. The keeper
// answers each order it reads (TreeReport::Kind::Heard).
Status<SysError> order_tree(int channel, TreeOrder order);

struct TreeReport {
    enum class Kind { ProgramEnded, Heard, KeeperGone };
    Kind kind = Kind::KeeperGone;
    ExitStatus program;  // ProgramEnded: how
};

// Blocks for the keeper's next report; KeeperGone once its channel has closed (reap the keeper
// to learn whether it vouched for an empty tree).
Result<TreeReport, SysError> next_tree_report(int channel);

// Whether a keeper's end vouches for its tree: it exits with code 0 once every process of the
// tree has ended and been reaped, and never else.
bool vouches_for_tree(const ExitStatus& keeper_end);

// Whether there is something to read (or the end of the stream) within the time.
Result<bool, SysError> wait_readable(int fd, std::chrono::milliseconds timeout);

// Blocks until the child ends, and reaps it.
Result<ExitStatus, SysError> reap(int pidfd);

// Reads what is there, retrying on EINTR; 0 at the end of the stream.
Result<std::size_t, SysError> read_some(int fd, char* buffer, std::size_t size);

}  // namespace dravik::sys
