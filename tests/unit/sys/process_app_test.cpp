/*
 * Runs real child processes and checks how spawn, reap and send_signal report their outcome. A
 * child is addressed through its pidfd: reap waits on it and yields an exit code or a signal, and
 * the same descriptor then shows that signalling an ended child fails. Errors are compared as the
 * failing call's name plus the system's message.
 */
#include "sys/process.h"

#include <gtest/gtest.h>

#include <csignal>

#include "probe.h"

namespace dravik::sys {
namespace {

TEST(SysError, NamesTheFailingCall) {
    EXPECT_EQ((SysError{"pidfd_open", ESRCH}).to_string(), "pidfd_open: No such process");
    EXPECT_EQ((SysError{"posix_spawn", ENOENT}).to_string(), "posix_spawn: No such file or directory");
}

TEST(Process, ExitStatusesAndAHandleThatOutlivesItsChild) {
    sidecar::testing::ProbeDir dir;
    struct Case {
        std::string body;
        std::optional<int> code;
        std::optional<int> signal;
    };
    // Exactly one of code and signal is set. In the last script the shell kills itself, so it has
    // a signal and no code.
    const Case cases[] = {
        {"exit 0", 0, std::nullopt}, {"exit 7", 7, std::nullopt}, {"kill -9 $$", std::nullopt, SIGKILL}};
    for (const auto& c : cases) {
        auto child = spawn({dir.script("child.sh", c.body), {}, {}, -1, -1});
        ASSERT_TRUE(child.is_ok()) << child.error().to_string();
        auto status = reap(child.value().pidfd.get());
        ASSERT_TRUE(status.is_ok());
        EXPECT_EQ(status.value().code, c.code) << c.body;
        EXPECT_EQ(status.value().signal, c.signal) << c.body;
        // Reaped: its pid may be reused, yet the handle refuses rather than signal anyone else.
        auto sent = send_signal(child.value().pidfd.get(), SIGTERM);
        ASSERT_TRUE(sent.is_error());
        EXPECT_EQ(sent.error().to_string(), "pidfd_send_signal: No such process");
    }
}

TEST(Process, SpawnFailureNamesTheCall) {
    auto child = spawn({"/nonexistent/program", {}, {}, -1, -1});
    ASSERT_TRUE(child.is_error());
    EXPECT_EQ(child.error().to_string(), "execve: No such file or directory");
    // A name without a slash is looked up along PATH, a different route to the same ENOENT.
    auto searched = spawn({"dravik-no-such-program-anywhere", {}, {}, -1, -1});
    ASSERT_TRUE(searched.is_error());
    EXPECT_EQ(searched.error().code, ENOENT);
}

}  // namespace
}  // namespace dravik::sys
