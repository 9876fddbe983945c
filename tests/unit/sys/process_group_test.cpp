// A sidecar is its process group: a stop or the application's quit ends what the child started
// too, a child never outlives the application, and output read after the child's end changes no
// status. Real children that start grandchildren.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "probe.h"
#include "sys/process.h"

namespace dravik::sidecar {
namespace {

using namespace std::chrono_literals;
namespace probe = testing;
using probe::kIdleLoop;
using probe::ProbeDir;

std::optional<int> read_pid(const std::filesystem::path& file) {
    std::ifstream in(file);
    int pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

// The child starts a grandchild that writes its pid to "$1" and then idles; the grandchild keeps
// or ignores SIGTERM as told, and so does the child.
std::string parent_script(ProbeDir& dir, const std::string& name, bool grandchild_ignores,
                          bool child_ignores) {
    const std::string grandchild =
        std::string(grandchild_ignores ? "trap '' TERM; " : "") + "echo $$ > \"$1\"; " + kIdleLoop;
    return dir.script(name, std::string(child_ignores ? "trap '' TERM\n" : "") + "sh -c '" + grandchild +
                                "' grandchild \"$1\" &\necho ready\n" + kIdleLoop);
}

TEST(SidecarGroup, StopAndQuitEndTheGrandchildren) {
    struct Case {
        const char* name;
        bool by_quit;
        bool grandchild_ignores;
        bool child_ignores;
    };
    const Case cases[] = {
        {"stop", false, false, false},
        {"stop, grandchild ignores TERM", false, true, false},
        {"stop, both ignore TERM", false, true, true},
        {"quit", true, false, false},
        {"quit, grandchild ignores TERM", true, true, false},
    };
    for (const auto& c : cases) {
        ProbeDir dir;
        auto registry = std::make_unique<SidecarRegistry>();
        const auto pid_file = dir.path() / "grandchild.pid";
        registry->register_configs(
            {probe::probe_config("g", parent_script(dir, "parent.sh", c.grandchild_ignores, c.child_ignores),
                                 {pid_file.string()})});
        ASSERT_TRUE(registry->start("g").is_ok()) << c.name;
        ASSERT_TRUE(probe::wait_until([&] {
            return probe::has_status(*registry, "g", SidecarStatus::Running);
        })) << c.name;
        ASSERT_TRUE(probe::wait_until([&] { return read_pid(pid_file).has_value(); })) << c.name;
        const auto grandchild = static_cast<std::uint32_t>(*read_pid(pid_file));
        const auto child = probe::find_record(*registry, "g")->pid.value();
        ASSERT_TRUE(probe::process_alive(grandchild));
        if (c.by_quit)
            registry->stop_all();
        else
            ASSERT_TRUE(registry->stop("g").is_ok()) << c.name;
        EXPECT_TRUE(probe::wait_until([&] { return !probe::process_alive(grandchild); }, 5s)) << c.name;
        EXPECT_TRUE(probe::wait_until([&] { return !probe::process_alive(child); }, 5s)) << c.name;
        // With the pipes' last writers gone, every thread of the sidecar returns.
        EXPECT_TRUE(SidecarRegistryTestPeer::wait_threads(*registry, 10s)) << c.name;
    }
}

// A launcher that starts its server in the background and exits at once (`sh -c "server & exit
// 0"`): the server stays the sidecar's, so a stop or the quit ends it after the launcher is long
// gone, and one that ends by itself is reaped (no zombie is left).
TEST(SidecarGroup, WhatALauncherLeftRunningIsStillTheSidecars) {
    enum class End { Stop, Quit, ByItself };
    struct Case {
        const char* name;
        End end;
        bool server_ignores;
    };
    const Case cases[] = {
        {"stop", End::Stop, false},
        {"stop, server ignores TERM", End::Stop, true},
        {"quit", End::Quit, false},
        {"quit, server ignores TERM", End::Quit, true},
        {"the server ends by itself", End::ByItself, false},
    };
    for (const auto& c : cases) {
        ProbeDir dir;
        SidecarRegistry registry;
        const auto pid_file = dir.path() / "server.pid";
        const auto go = dir.path() / "go";
        const std::string server = dir.script(
            "server.sh", std::string(c.server_ignores ? "trap '' TERM\n" : "") +
                             "echo $$ > \"$1\"\necho serving\nwhile [ ! -e \"$2\" ]; do sleep 0.05; done");
        registry.register_configs({probe::probe_config(
            "l", "/bin/sh",
            {"-c", "\"$0\" \"$1\" \"$2\" & exit 0", server, pid_file.string(), go.string()})});
        ASSERT_TRUE(registry.start("l").is_ok()) << c.name;
        ASSERT_TRUE(probe::wait_until([&] { return read_pid(pid_file).has_value(); })) << c.name;
        const auto server_pid = static_cast<std::uint32_t>(*read_pid(pid_file));
        // The launcher has ended (cleanly) while its server runs on.
        ASSERT_TRUE(probe::wait_until([&] {
            auto info = probe::find_record(registry, "l");
            return info && !info->pid && info->stdout_lines == std::vector<std::string>{"serving"};
        })) << c.name;
        EXPECT_EQ(probe::find_record(registry, "l")->status, SidecarStatus::Stopped) << c.name;
        ASSERT_TRUE(probe::process_alive(server_pid)) << c.name;

        if (c.end == End::Stop) {
            auto stopped = registry.stop("l");
            ASSERT_TRUE(stopped.is_ok()) << c.name;
            EXPECT_EQ(stopped.value().status, SidecarStatus::Stopped);
        } else if (c.end == End::Quit) {
            registry.stop_all();
        } else {
            std::ofstream(go).put('\n');
        }
        EXPECT_TRUE(probe::wait_until([&] { return !probe::process_alive(server_pid); }, 5s)) << c.name;
        // Reaped, not left a zombie: the application adopted it.
        EXPECT_TRUE(probe::wait_until(
            [&] { return !std::filesystem::exists("/proc/" + std::to_string(server_pid)); }, 5s))
            << c.name;
        EXPECT_TRUE(SidecarRegistryTestPeer::wait_threads(registry, 10s)) << c.name;
    }
}

// The registry reaps only the processes of its sidecars' groups: any other child of the
// application (GLib's, WebKit's) is left for its own waiter.
TEST(SidecarGroup, OtherChildrenAreLeftToTheirOwnWaiters) {
    ProbeDir dir;
    SidecarRegistry registry;
    const auto go = dir.path() / "go";
    const std::string server =
        dir.script("server.sh", "echo serving\nwhile [ ! -e \"$1\" ]; do sleep 0.05; done");
    registry.register_configs(
        {probe::probe_config("l", "/bin/sh", {"-c", "\"$0\" \"$1\" & exit 0", server, go.string()})});
    ASSERT_TRUE(registry.start("l").is_ok());
    // The launcher is gone, its server watched.
    ASSERT_TRUE(probe::wait_until([&] {
        auto info = probe::find_record(registry, "l");
        return info && !info->pid && !info->stdout_lines.empty();
    }));

    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) ::_exit(7);
    int status = 0;
    pid_t got = 0;
    ASSERT_TRUE(probe::wait_until([&] {
        got = ::waitpid(other, &status, WNOHANG);
        return got != 0;
    }));
    EXPECT_EQ(got, other) << "the other child was reaped by someone else";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

    std::ofstream(go).put('\n');
    EXPECT_TRUE(SidecarRegistryTestPeer::wait_threads(registry, 10s));
}

// The parent-death signal follows the thread that spawned the child, and so the application: a
// thread that ends, and a process killed outright, both take their child with them.
TEST(SidecarGroup, ChildrenDieWithTheirParent) {
    ProbeDir dir;
    const std::string idle = dir.script("idle.sh", kIdleLoop);
    sys::SpawnSpec spec{idle, {}, {}, -1, -1};
    spec.own_process_group = true;
    spec.parent_death_signal = SIGKILL;

    // A spawning thread that ends.
    std::optional<sys::Child> child;
    std::thread([&] {
        auto spawned = sys::spawn(spec);
        if (spawned.is_ok()) child = spawned.release_value();
    }).join();
    ASSERT_TRUE(child);
    auto status = sys::reap(child->pidfd.get());
    ASSERT_TRUE(status.is_ok());
    EXPECT_EQ(status.value().signal, SIGKILL);

    // A parent process killed with SIGKILL, as a crash would end the application.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        auto spawned = sys::spawn(spec);
        const int pid = spawned.is_ok() ? spawned.value().pid : -1;
        if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(2);
        while (true) ::pause();
    }
    ::close(fds[1]);
    int grandchild = -1;
    ASSERT_EQ(::read(fds[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(fds[0]);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(probe::process_alive(static_cast<std::uint32_t>(grandchild)));
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    EXPECT_TRUE(
        probe::wait_until([&] { return !probe::process_alive(static_cast<std::uint32_t>(grandchild)); }, 5s));
}

// A grandchild that writes after the child ended: its lines are kept, the status stays the one
// the child's end gave, and the pid stays empty.
TEST(SidecarGroup, OutputAfterTheRecordedEndChangesNoStatus) {
    struct Case {
        const char* exit;
        SidecarStatus status;
    };
    const Case cases[] = {{"exit 0", SidecarStatus::Stopped}, {"exit 3", SidecarStatus::Error}};
    for (const auto& c : cases) {
        ProbeDir dir;
        SidecarRegistry registry;
        const auto go = dir.path() / "go";
        const std::string script =
            dir.script("leaver.sh",
                       "sh -c 'while [ ! -e \"$1\" ]; do sleep 0.02; done; echo late; echo late >&2' "
                       "grandchild \"$1\" &\n" +
                           std::string(c.exit));
        registry.register_configs({probe::probe_config("l", script, {go.string()})});
        ASSERT_TRUE(registry.start("l").is_ok());
        ASSERT_TRUE(probe::wait_until([&] { return probe::has_status(registry, "l", c.status); })) << c.exit;
        std::ofstream(go).put('\n');
        ASSERT_TRUE(probe::wait_until([&] {
            auto info = probe::find_record(registry, "l");
            return info->stdout_lines.size() == 1 && info->stderr_lines.size() == 1;
        })) << c.exit;
        auto info = probe::find_record(registry, "l").value();
        EXPECT_EQ(info.status, c.status) << c.exit;
        EXPECT_FALSE(info.pid) << c.exit;
        EXPECT_EQ(info.stdout_lines, std::vector<std::string>{"late"});
        EXPECT_TRUE(SidecarRegistryTestPeer::wait_threads(registry, 10s));
    }
}

}  // namespace
}  // namespace dravik::sidecar
