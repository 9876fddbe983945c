#pragma once
// What the application and a sidecar's keeper (src/keeper/keeper.cpp) say to each other over the
// keeper's channel, a stream socket that is the keeper's descriptor 3. Both ends are built from
// this one header; the keeper links nothing but the C library.

#include <cstdint>

namespace dravik::sys::keeper {

// The keeper's command line: the program, "--parent" and our pid, "--own-group" when the program
// leads a process group of its own, then "--" and the program's name and arguments. Its
// environment is the program's.
inline constexpr int kChannelFd = 3;
inline constexpr const char* kParentFlag = "--parent";
inline constexpr const char* kOwnGroupFlag = "--own-group";
inline constexpr const char* kProgramMark = "--";

// Orders to the keeper, one byte each: SIGTERM once to the whole tree, or SIGKILL until nothing
// of it is left. The keeper answers each order it reads with kHeard.
inline constexpr char kTerminate = 'T';
inline constexpr char kKill = 'K';

// The keeper's reports. The first is kPid, with a pidfd of the program passed along it, or the
// reason the program could not be started (kForkFailed, kExecFailed with the errno); then the
// program's end, and kHeard for each order. The channel closes once the keeper exits: with code
// 0 only once every process of its tree has ended and been reaped.
struct Report {
    std::int32_t kind;
    std::int32_t value;
};
inline constexpr std::int32_t kPid = 0;
inline constexpr std::int32_t kForkFailed = 1;
inline constexpr std::int32_t kExited = 2;
inline constexpr std::int32_t kSignalled = 3;
inline constexpr std::int32_t kExecFailed = 4;
inline constexpr std::int32_t kHeard = 5;

// The keeper's exit code when it could not start: a bad command line or a dead parent.
inline constexpr int kUsageExit = 126;

}  // namespace dravik::sys::keeper
