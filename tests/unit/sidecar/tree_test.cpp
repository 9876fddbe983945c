// A sidecar is its process tree: a stop or the application's quit ends everything the child
// started, whatever group or session it moved to, nothing of it outlives the application (a
// crash included), the application adopts no orphan, output read after the child's end changes
// no status, and a stop whose keeper was killed or stopped from inside the tree never says
// stopped. Real children that start grandchildren.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "probe.h"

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

// A field of /proc/<pid>/stat after the name: 1 the parent, 3 the session; 0 once it is gone.
int stat_field(int pid, int field) {
    std::string line = probe::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    fields >> state;
    int value = 0;
    for (int i = 0; i < field; ++i) fields >> value;
    return value;
}

int session_of(int pid) {
    return stat_field(pid, 3);
}

int parent_of(int pid) {
    return stat_field(pid, 1);
}

// The ways a sidecar's server leaves the group (and session) the sidecar was started in. Each
// command line runs "$0 $1" as the server, which writes its pid to $1 once it serves; `go` is a
// file that the later shapes wait for before they move.
struct Shape {
    const char* name;
    std::string script;  // run by /bin/sh -c
    bool waits_for_go;
};

std::vector<Shape> leaving_shapes(const std::string& go) {
    const std::string wait_go = "while [ ! -e " + go + " ]; do sleep 0.02; done; ";
    const std::string setpgid =
        "/usr/bin/python3 -c 'import os, sys; os.setpgid(0, 0); os.execv(sys.argv[1], "
        "sys.argv[1:])'";
    return {
        {"setsid server & exit 0", "setsid \"$0\" \"$1\" & exit 0", false},
        {"setsid -f while the leader lives", "setsid -f \"$0\" \"$1\"; echo up; " + std::string(kIdleLoop),
         false},
        {"setsid later, the leader gone", "(" + wait_go + "exec setsid \"$0\" \"$1\") & exit 0", true},
        {"setsid later, the leader alive",
         "(" + wait_go + "exec setsid \"$0\" \"$1\") & " + std::string(kIdleLoop), true},
        {"setpgid(0,0) in a child", setpgid + " \"$0\" \"$1\" & " + std::string(kIdleLoop), false},
        {"double fork", "( \"$0\" \"$1\" & ) ; exit 0", false},
    };
}

TEST(SidecarTree, StopAndQuitReachEveryDescendantWhereverItMoved) {
    for (bool by_quit : {false, true}) {
        for (bool server_ignores : {false, true}) {
            ProbeDir dir;
            const auto go = (dir.path() / "go").string();
            const std::string server =
                dir.script("server.sh", std::string(server_ignores ? "trap '' TERM\n" : "") +
                                            "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n" + kIdleLoop);
            for (const auto& shape : leaving_shapes(go)) {
                std::string label = std::string(shape.name) + (by_quit ? ", quit" : ", stop") +
                                    (server_ignores ? ", server ignores TERM" : "");
                SidecarRegistry registry;
                const auto pid_file = dir.path() / "server.pid";
                std::filesystem::remove(pid_file);
                std::filesystem::remove(go);
                registry.register_configs(
                    {probe::probe_config("s", "/bin/sh", {"-c", shape.script, server, pid_file.string()})});
                ASSERT_TRUE(registry.start("s").is_ok()) << label;
                if (shape.waits_for_go) {
                    // The leader (or its child) has had time to be seen in its group first.
                    ASSERT_TRUE(probe::wait_until([&] {
                        return probe::find_record(registry, "s")->pid.has_value() ||
                               probe::has_status(registry, "s", SidecarStatus::Stopped);
                    })) << label;
                    std::ofstream(go).put('\n');
                }
                ASSERT_TRUE(probe::wait_until([&] { return read_pid(pid_file).has_value(); })) << label;
                const int server_pid = *read_pid(pid_file);
                ASSERT_TRUE(probe::process_alive(static_cast<std::uint32_t>(server_pid))) << label;
                if (std::string(shape.name).find("setsid") != std::string::npos) {
                    EXPECT_EQ(session_of(server_pid), server_pid)
                        << label << ": the server leads its own session";
                }

                if (by_quit) {
                    registry.stop_all();
                } else {
                    auto stopped = registry.stop("s");
                    ASSERT_TRUE(stopped.is_ok()) << label << ": " << stopped.error();
                    EXPECT_EQ(stopped.value().status, SidecarStatus::Stopped) << label;
                }
                // A stop or a quit answers once the tree is gone, reaped: not even a zombie is left.
                EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(server_pid))) << label;
                EXPECT_TRUE(SidecarRegistryTestPeer::wait_threads(registry, 10s)) << label;
            }
        }
    }
}

// The application killed outright (kill -9, a crash): every tree it started ends with it, the
// servers that left their group included, within the grace. Run in a forked copy of this
// process that stands for the application.
TEST(SidecarTree, ACrashedApplicationTakesItsTreesWithIt) {
    ProbeDir dir;
    const std::string server = dir.script("server.sh", "echo $$ > \"$1\"\n" + std::string(kIdleLoop));
    const std::string stubborn =
        dir.script("stubborn.sh", "trap '' TERM\necho $$ > \"$1\"\n" + std::string(kIdleLoop));
    struct Case {
        const char* id;
        std::string script;
        std::string program;
    };
    const Case cases[] = {
        {"plain", "\"$0\" \"$1\" & " + std::string(kIdleLoop), server},
        {"launcher", "\"$0\" \"$1\" & exit 0", server},
        {"setsid", "setsid \"$0\" \"$1\" & exit 0", server},
        {"stubborn", "setsid \"$0\" \"$1\" & " + std::string(kIdleLoop), stubborn},
    };
    std::vector<SidecarConfig> configs;
    for (const auto& c : cases)
        configs.push_back(
            probe::probe_config(c.id, "/bin/sh", {"-c", c.script, c.program, (dir.path() / c.id).string()}));

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        ::close(ready[0]);
        auto* registry = new SidecarRegistry();  // never destroyed: the process dies with it
        registry->register_configs(configs);
        for (const auto& c : cases)
            if (registry->start(c.id).is_error()) ::_exit(3);
        if (::write(ready[1], "r", 1) != 1) ::_exit(2);
        while (true) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::vector<int> servers;
    for (const auto& c : cases) {
        ASSERT_TRUE(probe::wait_until([&] { return read_pid(dir.path() / c.id).has_value(); })) << c.id;
        servers.push_back(*read_pid(dir.path() / c.id));
        ASSERT_TRUE(probe::process_alive(static_cast<std::uint32_t>(servers.back()))) << c.id;
    }
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    for (std::size_t i = 0; i < servers.size(); ++i)
        EXPECT_TRUE(probe::wait_until(
            [&] { return !probe::process_alive(static_cast<std::uint32_t>(servers[i])); }, 5s))
            << cases[i].id;
}

// The application adopts no orphan, so none can stay a zombie under it: a program opened through
// a double fork (by hand, and by GLib's spawn as the toolkit opens a link) and a sidecar's
// grandchild that left the group and ended are reaped by whoever reaps orphans, never left to us.
TEST(SidecarTree, NoOrphanIsAdoptedToStayAZombie) {
    ProbeDir dir;
    SidecarRegistry registry;
    const auto pid_file = dir.path() / "grandchild.pid";
    const auto go = dir.path() / "go";
    const std::string grandchild =
        dir.script("grandchild.sh", "echo $$ > \"$1\"\nwhile [ ! -e \"$2\" ]; do sleep 0.02; done");
    registry.register_configs(
        {probe::probe_config("s", "/bin/sh",
                             {"-c", "setsid \"$0\" \"$1\" \"$2\" & echo up; " + std::string(kIdleLoop),
                              grandchild, pid_file.string(), go.string()})});
    ASSERT_TRUE(registry.start("s").is_ok());
    ASSERT_TRUE(probe::wait_until([&] { return probe::has_status(registry, "s", SidecarStatus::Running); }));
    int subreaper = -1;
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
    EXPECT_EQ(subreaper, 0);

    // A real double fork: the middle process exits at once and is reaped by its parent; the
    // program it started runs on as an orphan, then ends.
    int report[2];
    int hold[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        const pid_t opened = ::fork();
        if (opened == 0) {
            ::close(hold[1]);
            char byte = 0;
            while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        if (::write(report[1], &opened, sizeof opened) != static_cast<ssize_t>(sizeof opened)) ::_exit(2);
        ::_exit(0);
    }
    ::waitpid(middle, nullptr, 0);
    pid_t opened = 0;
    ASSERT_EQ(::read(report[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
    ::close(report[0]);
    ::close(report[1]);
    ::close(hold[0]);
    ::close(hold[1]);  // the opened program reads the end of the stream and exits

    // The toolkit's own: GLib double-forks what it spawns without a watch of the caller's.
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>("sleep 0.1"),
                     nullptr};
    GPid spawned = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &spawned, &error))
        << (error ? error->message : "");

    ASSERT_TRUE(probe::wait_until([&] { return read_pid(pid_file).has_value(); }));
    const int left_group = *read_pid(pid_file);
    std::ofstream(go).put('\n');

    const auto zombie_of_ours = [](int pid) {
        std::string line = probe::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        auto close = line.rfind(')');
        if (close == std::string::npos) return false;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        int ppid = 0;
        fields >> state >> ppid;
        return ppid == ::getpid();
    };
    for (int pid : {static_cast<int>(opened), static_cast<int>(spawned), left_group}) {
        // It ends; what is left of it, if anything, is not ours.
        EXPECT_TRUE(
            probe::wait_until([&] { return !probe::process_alive(static_cast<std::uint32_t>(pid)); }, 5s))
            << pid;
        EXPECT_FALSE(zombie_of_ours(pid)) << pid;
    }
    ASSERT_TRUE(registry.stop("s").is_ok());
}

}  // namespace
}  // namespace dravik::sidecar

namespace dravik::sidecar {
namespace {

// A descendant that kills or stops its keeper (the program's parent) once `go` exists, while a
// server it started in a session of its own runs on: the stop or the quit cannot vouch for the
// tree, so it never answers stopped, and the program itself still ends. What had left the
// program is out of reach: the test ends it.
TEST(SidecarTree, AKeeperKilledOrStoppedFromInsideIsNeverVouchedFor) {
    struct Case {
        const char* name;
        const char* signal;
        bool by_quit;
        const char* says;
    };
    const Case cases[] = {
        {"kill -9", "KILL", false, "gia terminato"},
        {"kill -9, quit", "KILL", true, nullptr},
        {"kill -STOP", "STOP", false, "non rispondeva"},
        {"kill -STOP, quit", "STOP", true, nullptr},
    };
    for (const auto& c : cases) {
        ProbeDir dir;
        const auto pid_file = dir.path() / "server.pid";
        const auto go = dir.path() / "go";
        const std::string server =
            dir.script("server.sh", "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n" + std::string(kIdleLoop));
        const std::string program = dir.script(
            "program.sh",
            "setsid \"$1\" \"$2\" &\nK=$PPID\n(while [ ! -e \"$3\" ]; do sleep 0.02; done; kill -" +
                std::string(c.signal) + " $K) &\necho up\n" + kIdleLoop);
        SidecarRegistry registry;
        registry.register_configs(
            {probe::probe_config("s", program, {server, pid_file.string(), go.string()})});
        ASSERT_TRUE(registry.start("s").is_ok()) << c.name;
        ASSERT_TRUE(probe::wait_until([&] {
            return probe::has_status(registry, "s", SidecarStatus::Running);
        })) << c.name;
        ASSERT_TRUE(probe::wait_until([&] { return read_pid(pid_file).has_value(); })) << c.name;
        const int server_pid = *read_pid(pid_file);
        const int program_pid = static_cast<int>(probe::find_record(registry, "s")->pid.value());
        const int keeper = parent_of(program_pid);
        ASSERT_GT(keeper, 1) << c.name;
        std::ofstream(go).put('\n');
        if (std::string(c.signal) == "KILL") {
            // Listed in error once the keeper is gone, the program with it.
            EXPECT_TRUE(probe::wait_until([&] {
                return probe::has_status(registry, "s", SidecarStatus::Error);
            })) << c.name;
            EXPECT_TRUE(probe::wait_until([&] { return !probe::process_alive(program_pid); })) << c.name;
        } else {
            EXPECT_TRUE(probe::wait_until([&] {
                return probe::read_proc_file("/proc/" + std::to_string(keeper) + "/stat").find(") T ") !=
                       std::string::npos;
            })) << c.name;
        }

        if (c.by_quit) {
            registry.stop_all();
        } else {
            auto stopped = registry.stop("s");
            ASSERT_TRUE(stopped.is_error()) << c.name << ": answered stopped";
            EXPECT_NE(stopped.error().find("non arrestato"), std::string::npos) << stopped.error();
            EXPECT_NE(stopped.error().find(c.says), std::string::npos) << stopped.error();
            EXPECT_EQ(probe::find_record(registry, "s")->status, SidecarStatus::Error) << c.name;
        }
        // The keeper that did not answer has been ended, and the program with it.
        EXPECT_TRUE(probe::wait_until([&] { return !probe::process_alive(keeper); }, 5s)) << c.name;
        EXPECT_TRUE(probe::wait_until([&] { return !probe::process_alive(program_pid); }, 5s)) << c.name;
        if (!c.by_quit) {
            // The sidecar starts again: nothing is left for the old record to wait for.
            std::filesystem::remove(go);
            auto again = registry.start("s");
            ASSERT_TRUE(again.is_ok()) << c.name << ": " << again.error();
            EXPECT_EQ(again.value().status, SidecarStatus::Starting) << c.name;
            ASSERT_TRUE(probe::wait_until([&] {
                return probe::has_status(registry, "s", SidecarStatus::Running);
            })) << c.name;
            registry.stop_all();
        }
        // Out of reach, and still holding the output pipes: the test ends it.
        EXPECT_TRUE(probe::process_alive(static_cast<std::uint32_t>(server_pid))) << c.name;
        ::kill(server_pid, SIGKILL);
        EXPECT_TRUE(SidecarRegistryTestPeer::wait_threads(registry, 10s)) << c.name;
    }
}

}  // namespace
}  // namespace dravik::sidecar
