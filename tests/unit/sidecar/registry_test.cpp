/*
 * Drives a SidecarRegistry against real child processes, mostly shell scripts written into a
 * temporary folder, and checks what its records say from start, through output and exit, to stop.
 * A typical test registers configs, starts one and then waits, either for a state with wait_until
 * or for the end of the registry's threads with settled, before it reads the record. The wait is
 * needed because start answers with Starting, before output and exit have been recorded. The
 * fixture gives each test a fresh registry and folder, so ids and script names can repeat between
 * tests.
 */
#include <gtest/gtest.h>

#include <regex>

#include "probe.h"

namespace dravik::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::find_record;
using testing::has_status;
using testing::kIdleLoop;
using testing::probe_config;
using testing::ProbeDir;
using testing::wait_until;

class Registry : public ::testing::Test {
protected:
    ~Registry() override {
        registry.reset();  // stops what a failed test left running before the folder is checked
    }
    SidecarRegistry& reg() { return *registry; }
    // True once the registry's threads have returned, false after ten seconds. Use it only when
    // the child ends by itself or has been stopped: a script that idles would keep its threads
    // busy until the timeout.
    bool settled() { return SidecarRegistryTestPeer::wait_threads(*registry, 10s); }

    // Declared before the registry, so that even without the reset above the folder would be
    // destroyed last, after the children that run scripts from it.
    ProbeDir dir;
    std::unique_ptr<SidecarRegistry> registry = std::make_unique<SidecarRegistry>();
};

// A config that was never started is listed as idle but has no run behind it, so logs gives
// nothing and stop is an error. The error texts tell a known id that is not running from an id
// that was never registered.
TEST_F(Registry, ListShowsConfiguredSidecarsIdleAndRegisterReplaces) {
    EXPECT_TRUE(reg().list().empty());
    auto first = probe_config("a", "/bin/true");
    first.port = 8080;
    first.description = "desc";
    reg().register_configs({first, probe_config("b", "/bin/true")});
    auto listed = reg().list();
    ASSERT_EQ(listed.size(), 2u);
    // Compares the whole text, so a new, renamed or dropped key fails here. Keys come out in
    // alphabetical order, and an unset pid or start_time is written as null, not left out.
    EXPECT_EQ(to_json(listed[0]).dump(),
              R"({"description":"desc","id":"a","name":"Probe a","pid":null,"port":8080,"start_time":null,)"
              R"("status":"idle","stderr_lines":[],"stdout_lines":[]})");
    EXPECT_FALSE(reg().logs("a", 10));
    EXPECT_EQ(reg().stop("a").error(), "Sidecar 'a' non in esecuzione");
    EXPECT_EQ(reg().start("zz").error(), "Sidecar 'zz' non trovato");

    // The new list takes the place of the old one and is not merged into it: a and b are gone, c
    // alone remains.
    reg().register_configs({probe_config("c", "/bin/true")});
    ASSERT_EQ(reg().list().size(), 1u);
    EXPECT_EQ(reg().list()[0].id, "c");
}

TEST_F(Registry, ChildOutputIsCapturedAndACleanExitStops) {
    // The first line ends in CR LF and the second has no line feed at all. The carriage return
    // must be dropped, and the unfinished "two" must still be kept when the stream ends.
    auto script = dir.script("writer.sh", "printf 'one\\r\\ntwo'\nprintf 'err\\n' >&2\nexit 0");
    reg().register_configs({probe_config("w", script)});
    auto started = reg().start("w");
    ASSERT_TRUE(started.is_ok()) << started.error();
    EXPECT_EQ(started.value().status, SidecarStatus::Starting);
    // Accepts a UTC time with no fraction or with 3, 6 or 9 digits of it, so the test does not
    // depend on the clock's resolution.
    EXPECT_TRUE(
        std::regex_match(*started.value().start_time,
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << *started.value().start_time;
    ASSERT_TRUE(settled());
    auto info = find_record(reg(), "w").value();
    EXPECT_EQ(info.stdout_lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(info.stderr_lines, (std::vector<std::string>{"err"}));
    EXPECT_FALSE(info.pid);
    EXPECT_EQ(info.start_time, started.value().start_time);
    // A clean exit leaves the entry: logs still answers, stop sends nothing and reports stopped.
    auto logs = reg().logs("w", 1).value();
    // The count applies to each stream by itself: 1 gives "two" out of two output lines, and also
    // the single error line.
    EXPECT_EQ(logs.first, std::vector<std::string>{"two"});
    EXPECT_EQ(logs.second, std::vector<std::string>{"err"});
    auto empty = reg().logs("w", 0).value();
    EXPECT_TRUE(empty.first.empty() && empty.second.empty());
    // Stopping a run that has already ended removes its entry, which is why logs then answers
    // nothing and the list falls back to idle.
    auto stopped = reg().stop("w");
    ASSERT_TRUE(stopped.is_ok());
    EXPECT_EQ(stopped.value().status, SidecarStatus::Stopped);
    EXPECT_FALSE(reg().logs("w", 5));
    EXPECT_EQ(find_record(reg(), "w")->status, SidecarStatus::Idle);
}

TEST_F(Registry, KeepsTheLastHundredLinesOfEachStream) {
    auto script = dir.script(
        "many.sh", "i=1\nwhile [ $i -le 150 ]; do echo \"line $i\"; echo \"e$i\" >&2; i=$((i+1)); done");
    reg().register_configs({probe_config("m", script)});
    ASSERT_TRUE(reg().start("m").is_ok());
    ASSERT_TRUE(settled());
    // Asking for more than is kept is no error: 1000 yields the 100 lines there are.
    auto logs = reg().logs("m", 1000).value();
    ASSERT_EQ(logs.first.size(), 100u);
    ASSERT_EQ(logs.second.size(), 100u);
    EXPECT_EQ(logs.first.front(), "line 51");
    EXPECT_EQ(logs.first.back(), "line 150");
    EXPECT_EQ(logs.second.front(), "e51");
    auto three = reg().logs("m", 3).value();
    EXPECT_EQ(three.first, (std::vector<std::string>{"line 148", "line 149", "line 150"}));
}

// The same exit code 3 is listed as an error under No, but as idle under OnCrash and Always.
// Registering "x" again in each round swaps the policy for the next start.
TEST_F(Registry, ExitCodeAndRestartPolicy) {
    auto script = dir.script("exit3.sh", "exit 3");
    struct Case {
        RestartPolicy policy;
        SidecarStatus status;
    };
    for (auto c :
         {Case{RestartPolicy::No, SidecarStatus::Error}, Case{RestartPolicy::OnCrash, SidecarStatus::Idle},
          Case{RestartPolicy::Always, SidecarStatus::Idle}}) {
        auto config = probe_config("x", script);
        config.restart_policy = c.policy;
        reg().register_configs({config});
        ASSERT_TRUE(reg().start("x").is_ok());
        ASSERT_TRUE(settled());
        auto info = find_record(reg(), "x").value();
        EXPECT_EQ(info.status, c.status) << restart_policy_name(c.policy);
        EXPECT_FALSE(info.pid);
    }
}

TEST_F(Registry, ArgumentsEnvironmentAndPathLookup) {
    ::setenv("DRAVIK_PROBE_INHERITED", "kept", 1);
    ::setenv("DRAVIK_PROBE_OVERRIDDEN", "old", 1);
    // A bare "sh" has to be found through PATH. With -c, the shell takes the first argument after
    // the command as $0 and the next as $1, so "first arg" also proves that a blank does not split
    // an argument.
    auto config = probe_config(
        "e", "sh",
        {"-c", "echo \"$0|$1|$DRAVIK_PROBE_INHERITED|$DRAVIK_PROBE_OVERRIDDEN\"", "first arg", "second"});
    // These entries are laid over the inherited environment and do not replace it: the overridden
    // variable reads "new" while the other still reads "kept".
    config.env = std::map<std::string, std::string>{{"DRAVIK_PROBE_OVERRIDDEN", "new"}};
    reg().register_configs({config});
    ASSERT_TRUE(reg().start("e").is_ok());
    ASSERT_TRUE(settled());
    EXPECT_EQ(reg().logs("e", 10).value().first, std::vector<std::string>{"first arg|second|kept|new"});
    ::unsetenv("DRAVIK_PROBE_INHERITED");
    ::unsetenv("DRAVIK_PROBE_OVERRIDDEN");
}

// A program that cannot be run is not reported by start, which still succeeds with a start time.
// The failure shows only later, as the record's status.
TEST_F(Registry, MissingProgramStartsThenShowsError) {
    reg().register_configs({probe_config("gone", (dir.path() / "no-such-program").string())});
    auto started = reg().start("gone");
    ASSERT_TRUE(started.is_ok());
    EXPECT_EQ(started.value().status, SidecarStatus::Starting);
    EXPECT_TRUE(started.value().start_time.has_value());
    ASSERT_TRUE(settled());
    auto info = find_record(reg(), "gone").value();
    EXPECT_EQ(info.status, SidecarStatus::Error);
    EXPECT_FALSE(info.pid);
    EXPECT_TRUE(info.stdout_lines.empty());
}

TEST_F(Registry, RunningIsKeptAndStandardErrorTurnsItToError) {
    // Reading from the fifo blocks the script between its two outputs. That holds it in Running
    // until the test writes, so the checks on the second start cannot race with the error line.
    auto script =
        dir.script("talker.sh", std::string("echo up\nread line <\"$1\"\necho oops >&2\n") + kIdleLoop);
    auto fifo = (dir.path() / "go").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    reg().register_configs({probe_config("t", script, {fifo})});
    auto first = reg().start("t");
    ASSERT_TRUE(first.is_ok());
    ASSERT_TRUE(wait_until([&] { return has_status(reg(), "t", SidecarStatus::Running); }));
    auto running = find_record(reg(), "t").value();
    ASSERT_TRUE(running.pid);
    // Already running: the same record, no second process.
    auto again = reg().start("t");
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(again.value().start_time, first.value().start_time);
    EXPECT_EQ(again.value().pid, running.pid);
    EXPECT_EQ(again.value().stdout_lines, std::vector<std::string>{"up"});

    // Opening the fifo for writing waits for the script's reader, and the temporary stream is
    // flushed and closed at the end of the statement.
    std::ofstream(fifo) << "go\n";
    // One line on standard error is enough to turn the status to Error, although the process lives
    // on and can still be stopped normally.
    ASSERT_TRUE(wait_until([&] { return has_status(reg(), "t", SidecarStatus::Error); }));
    EXPECT_TRUE(testing::process_alive(*running.pid));
    auto stopped = reg().stop("t");
    ASSERT_TRUE(stopped.is_ok());
    EXPECT_EQ(stopped.value().status, SidecarStatus::Stopped);
    EXPECT_FALSE(stopped.value().pid);
    EXPECT_TRUE(wait_until([&] { return !testing::process_alive(*running.pid); }));
}

TEST_F(Registry, StopEndsTrappingAndIgnoringChildren) {
    auto trapping =
        dir.script("trap.sh", std::string("trap 'echo bye; exit 0' TERM\necho ready\n") + kIdleLoop);
    // An empty trap makes the shell ignore SIGTERM, so stop has to go beyond that signal to end
    // it. Both scripts print "ready" after setting their trap, so once Running is seen the trap is
    // in place.
    auto ignoring = dir.script("ignore.sh", std::string("trap '' TERM\necho ready\n") + kIdleLoop);
    reg().register_configs({probe_config("trap", trapping), probe_config("ignore", ignoring)});
    for (const char* id : {"trap", "ignore"}) {
        ASSERT_TRUE(reg().start(id).is_ok());
        ASSERT_TRUE(wait_until([&] { return has_status(reg(), id, SidecarStatus::Running); })) << id;
        // Taken before the stop, since the record that stop returns no longer carries a pid.
        auto pid = find_record(reg(), id)->pid.value();
        auto stopped = reg().stop(id);
        ASSERT_TRUE(stopped.is_ok()) << id;
        EXPECT_EQ(to_json(stopped.value())["status"], "stopped");
        EXPECT_TRUE(to_json(stopped.value())["pid"].is_null());
        EXPECT_TRUE(wait_until([&] { return !testing::process_alive(pid); })) << id;
        EXPECT_EQ(find_record(reg(), id)->status, SidecarStatus::Idle);
        EXPECT_FALSE(reg().logs(id, 10));
        EXPECT_EQ(reg().stop(id).error(), std::string("Sidecar '") + id + "' non in esecuzione");
    }
}

TEST_F(Registry, StartingAgainStopsTheEarlierProcessFirst) {
    // Never writes: stays "starting" while it lives.
    auto silent = dir.script("silent.sh", std::string("echo $$ >>\"$1\"\n") + kIdleLoop);
    auto pids = (dir.path() / "pids").string();
    reg().register_configs({probe_config("s", silent, {pids})});
    ASSERT_TRUE(reg().start("s").is_ok());
    // The pid may become known only after start has returned, so it is waited for before it is
    // read.
    ASSERT_TRUE(wait_until([&] { return find_record(reg(), "s")->pid.has_value(); }));
    auto first_pid = find_record(reg(), "s")->pid.value();
    EXPECT_EQ(find_record(reg(), "s")->status, SidecarStatus::Starting);
    auto second = reg().start("s");
    ASSERT_TRUE(second.is_ok());
    // Checked without waiting: the second start must have ended the first process by the time it
    // returns.
    EXPECT_FALSE(testing::process_alive(first_pid));
    ASSERT_TRUE(wait_until([&] {
        auto pid = find_record(reg(), "s")->pid;
        return pid && *pid != first_pid;
    }));
    ASSERT_TRUE(reg().stop("s").is_ok());
}

TEST_F(Registry, StopBeforeThePidIsKnownStillEndsTheChild) {
    auto silent = dir.script("silent.sh", kIdleLoop);
    reg().register_configs({probe_config("s", silent)});
    // Whether the pid is known when stop arrives depends on timing, so the start and stop pair is
    // repeated to meet more than one interleaving.
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(reg().start("s").is_ok());
        auto stopped = reg().stop("s");
        ASSERT_TRUE(stopped.is_ok());
        EXPECT_EQ(stopped.value().status, SidecarStatus::Stopped);
        // Every thread returns only once its child has been reaped.
        ASSERT_TRUE(settled()) << round;
    }
}

// The octal escapes are the bytes FF and FE, which can never occur in UTF-8. Each becomes its own
// U+FFFD, written EF BF BD, so two of them stand between "bad " and " end", and the following line
// is still read.
TEST_F(Registry, InvalidUtf8IsReplacedAndReadingGoesOn) {
    auto script =
        dir.script("bytes.sh", "printf 'bad \\377\\376 end\\n' >&2\nprintf 'after\\n' >&2\nprintf 'out\\n'");
    reg().register_configs({probe_config("u", script)});
    ASSERT_TRUE(reg().start("u").is_ok());
    ASSERT_TRUE(settled());
    auto logs = reg().logs("u", 10).value();
    EXPECT_EQ(logs.second, (std::vector<std::string>{"bad \xEF\xBF\xBD\xEF\xBF\xBD end", "after"}));
    EXPECT_EQ(logs.first, std::vector<std::string>{"out"});
}

TEST_F(Registry, LongLinesAreCutAndTheRestDrained) {
    // 200 KiB without a line feed, then a short line: the pipe must keep flowing.
    auto script = dir.script("long.sh", "head -c 204800 /dev/zero | tr '\\0' 'x'\necho\necho short");
    reg().register_configs({probe_config("l", script)});
    ASSERT_TRUE(reg().start("l").is_ok());
    ASSERT_TRUE(settled());
    auto lines = reg().logs("l", 10).value().first;
    ASSERT_EQ(lines.size(), 2u);
    // Of the 204800 bytes, the first 65536 are kept and the other 139264 are thrown away. They
    // must not turn up as lines of their own, hence exactly two lines.
    EXPECT_EQ(lines[0], std::string(64 * 1024, 'x'));
    EXPECT_EQ(lines[1], "short");
}

TEST_F(Registry, StopAllEndsEveryChild) {
    auto trapping = dir.script("trap.sh", std::string("trap 'exit 0' TERM\necho ready\n") + kIdleLoop);
    auto ignoring = dir.script("ignore.sh", std::string("trap '' TERM\necho ready\n") + kIdleLoop);
    reg().register_configs(
        {probe_config("a", trapping), probe_config("b", ignoring), probe_config("c", trapping)});
    // Collected while the children run, because the records no longer give the pids after
    // stop_all.
    std::vector<std::uint32_t> pids;
    for (const char* id : {"a", "b", "c"}) {
        ASSERT_TRUE(reg().start(id).is_ok());
        ASSERT_TRUE(wait_until([&] { return has_status(reg(), id, SidecarStatus::Running); }));
        pids.push_back(find_record(reg(), id)->pid.value());
    }
    // One call has to end children that exit on SIGTERM as well as one that ignores it, and the
    // ignoring child in the middle must not keep the last from being stopped.
    reg().stop_all();
    for (auto pid : pids) EXPECT_TRUE(wait_until([&] { return !testing::process_alive(pid); }));
    for (const auto& info : reg().list()) EXPECT_EQ(info.status, SidecarStatus::Idle);
    EXPECT_TRUE(settled());
}

}  // namespace
}  // namespace dravik::sidecar
