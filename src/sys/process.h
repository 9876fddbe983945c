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

// Signals every process of the group. Only safe while an unreaped child of ours is known to be in
// it (group_has_child, with no reaping since): the group's id cannot be reused until then.
Status<SysError> signal_group(int pgid, int signal);

// Makes this process the reaper of its orphaned descendants: what a child leaves running when it
// exits becomes our child instead of init's, so its process group stays within our reach (and
// its id reserved) until we reap the last of them.
Status<SysError> become_child_subreaper();

// Whether a child of ours, alive or ended but not yet reaped, is in the process group.
Result<bool, SysError> group_has_child(int pgid);

// Blocks until a child of ours in the group has ended, leaving it unreaped: true then; false when
// no child of ours is left in the group.
Result<bool, SysError> wait_group_child_exited(int pgid);

// A child of ours in the group that has ended and is not reaped yet, without waiting; none when
// every child there still runs (or none is left). Only that group is looked at, so the children
// other code of the process watches (GLib's, WebKit's) stay theirs to reap.
Result<std::optional<int>, SysError> ended_group_child(int pgid);

// Reaps the ended child with this pid (one ended_group_child named).
Status<SysError> reap_ended(int pid);

// Whether a process of the group is still running (ended ones not yet reaped do not count).
bool group_has_live_process(int pgid);

// Whether the process ended within the time (it need not have been reaped).
Result<bool, SysError> wait_for_exit(int pidfd, std::chrono::milliseconds timeout);

struct ExitStatus {
    std::optional<int> code;    // set when it exited
    std::optional<int> signal;  // set when a signal ended it
};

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
