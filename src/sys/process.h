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
    // The child leads a process group of its own (its id is the child's pid), so that it and
    // whatever it starts can be signalled together.
    bool own_process_group = false;
    // Sent to the child when the thread that spawned it ends, the application's end included;
    // 0 sends nothing.
    int parent_death_signal = 0;
};

struct Child {
    int pid = 0;
    Fd pidfd;
};

// The child starts with default signal dispositions, an empty signal mask and no descriptor of
// ours beyond 0, 1 and 2. A program that cannot be run is reported as the failed execve.
Result<Child, SysError> spawn(const SpawnSpec& spec);

Status<SysError> send_signal(int pidfd, int signal);

struct ExitStatus {
    std::optional<int> code;    // set when it exited
    std::optional<int> signal;  // set when a signal ended it
};

// A program under a keeper of its own: a small process of ours, forked and not exec'd, that is
// the reaper of every orphan the program's descendants leave, so that all of them stay in its
// tree whatever group or session they move to. The keeper ends the whole tree when told, and by
// itself when this process goes (a crash included: its channel's other end closes), and it
// exits once nothing of the tree is left. Only a keeper killed outright leaves descendants
// behind; the program itself then dies with it (its parent-death signal).
struct KeptChild {
    int pid = 0;   // the program
    Child keeper;  // our direct child: the tree has ended once it has exited
    Fd channel;    // orders to the keeper; the program's end from it, then the end of the stream
};

// As spawn(), the program under its keeper; spec.parent_death_signal follows the keeper.
Result<KeptChild, SysError> spawn_kept(const SpawnSpec& spec);

enum class TreeOrder : char { Terminate = 'T', Kill = 'K' };

// SIGTERM once, or SIGKILL until nothing of the tree is left, to every process in it.
Status<SysError> order_tree(int channel, TreeOrder order);

// Blocks for the keeper's next report: the program's end, or none once the keeper has exited
// (every process of the tree has ended and been reaped).
Result<std::optional<ExitStatus>, SysError> next_tree_report(int channel);

// Whether there is something to read (or the end of the stream) within the time.
Result<bool, SysError> wait_readable(int fd, std::chrono::milliseconds timeout);

// Whether the process ended within the time (it need not have been reaped).
Result<bool, SysError> wait_for_exit(int pidfd, std::chrono::milliseconds timeout);

// Blocks until the child ends, and reaps it.
Result<ExitStatus, SysError> reap(int pidfd);

// Blocks until the child ends but leaves it unreaped, so that its pid, and the id of the group
// it leads, stay reserved until reap().
Status<SysError> wait_exited(int pidfd);

// Reaps the child if it has ended; nothing while it runs.
Result<std::optional<ExitStatus>, SysError> try_reap(int pidfd);

// Reads what is there, retrying on EINTR; 0 at the end of the stream.
Result<std::size_t, SysError> read_some(int fd, char* buffer, std::size_t size);

}  // namespace dravik::sys
