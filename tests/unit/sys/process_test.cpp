#include "sys/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "probe_dir.h"

namespace dravik::sys {
namespace {

TEST(SysError, NamesTheFailingCall) {
    EXPECT_EQ((SysError{"pidfd_open", ESRCH}).to_string(), "pidfd_open: No such process");
    EXPECT_EQ((SysError{"posix_spawn quorvel-dravik-keeper", ENOENT}).to_string(),
              "posix_spawn quorvel-dravik-keeper: No such file or directory");
}

TEST(Process, ExitStatusesAndAHandleThatOutlivesItsChild) {
    sidecar::testing::ProbeDir dir;
    struct Case {
        std::string body;
        std::optional<int> code;
        std::optional<int> signal;
    };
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
    for (const char* program : {"/nonexistent/program", "dravik-no-such-program-anywhere"}) {
        auto child = spawn({program, {}, {}, -1, -1});
        ASSERT_TRUE(child.is_error());
        EXPECT_EQ(child.error().to_string(), "posix_spawn: No such file or directory");
        // Under a keeper, the keeper's own execve is the call that failed.
        auto kept = spawn_kept({program, {}, {}, -1, -1});
        ASSERT_TRUE(kept.is_error());
        EXPECT_EQ(kept.error().to_string(), "execve: No such file or directory");
    }
}

std::string exe_of(int pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// The keeper is a program of its own, not a copy of this process: its own executable, none of
// our libraries mapped, a group of its own apart from ours and the program's; the program is
// its child, and it vouches for the tree's end with code 0 once it has killed and reaped it.
TEST(Process, TheKeeperIsItsOwnSmallProgram) {
    sidecar::testing::ProbeDir dir;
    const auto pid_file = dir.path() / "grandchild.pid";
    const std::string program =
        dir.script("program.sh", "setsid sh -c 'echo $$ > \"$1\"; exec sleep 60' grandchild \"$1\" &\n" +
                                     std::string(sidecar::testing::kIdleLoop));
    SpawnSpec spec{program, {pid_file.string()}, {}, -1, -1};
    spec.own_process_group = true;
    auto kept = spawn_kept(spec);
    ASSERT_TRUE(kept.is_ok()) << kept.error().to_string();
    auto& tree = kept.value();
    const int keeper = tree.keeper.pid;
    EXPECT_NE(exe_of(keeper), exe_of(static_cast<int>(::getpid())));
    EXPECT_EQ(std::filesystem::path(exe_of(keeper)).filename(), "quorvel-dravik-keeper");
    const std::string maps = sidecar::testing::read_proc_file("/proc/" + std::to_string(keeper) + "/maps");
    for (const char* library : {"libstdc++", "libgtk", "libwebkit", "libsodium", "libcurl"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    EXPECT_EQ(::getpgid(keeper), keeper);
    EXPECT_EQ(::getpgid(tree.pid), tree.pid);
    EXPECT_NE(::getpgid(keeper), ::getpgid(0));

    ASSERT_TRUE(sidecar::testing::wait_until([&] { return std::filesystem::exists(pid_file); }));
    std::ifstream in(pid_file);
    int grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(order_tree(tree.channel.get(), TreeOrder::Kill).is_ok());
    bool heard = false, program_ended = false;
    while (true) {
        auto report = next_tree_report(tree.channel.get());
        ASSERT_TRUE(report.is_ok());
        if (report.value().kind == TreeReport::Kind::KeeperGone) break;
        if (report.value().kind == TreeReport::Kind::Heard) heard = true;
        if (report.value().kind == TreeReport::Kind::ProgramEnded) {
            program_ended = true;
            EXPECT_EQ(report.value().program.signal, SIGKILL);
        }
    }
    EXPECT_TRUE(heard);
    EXPECT_TRUE(program_ended);
    auto end = reap(tree.keeper.pidfd.get());
    ASSERT_TRUE(end.is_ok());
    EXPECT_TRUE(vouches_for_tree(end.value()));
    EXPECT_FALSE(sidecar::testing::process_alive(static_cast<std::uint32_t>(grandchild)));
    // The handle the keeper passed on refuses rather than reach a reused pid.
    EXPECT_TRUE(send_signal(tree.program.get(), SIGTERM).is_error());
}

}  // namespace
}  // namespace dravik::sys
