/*
 * Runs small shell scripts as sidecars and checks the messages the registry logs as they crash,
 * end normally, run and are stopped. A sink attached to the manager's logger collects the
 * messages, and the test waits on them because they come while the processes live and die on their
 * own.
 */
#include "util/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "probe.h"

namespace dravik::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::has_status;
using testing::probe_config;
using testing::wait_until;

// The sidecar manager's log events as "level text", in order, while the test runs.
class LogEvents {
public:
    // The logger is fetched by name and outlives this object, so the sink is added here and taken
    // off in the destructor.
    LogEvents() : m_logger(log::get("quorvel_dravik_lib::sidecar")) {
        m_sink->set_pattern("%l %v");
        m_logger->sinks().push_back(m_sink);
    }
    // Removes whichever sink is last, so sinks added during the test must be gone by then.
    ~LogEvents() { m_logger->sinks().pop_back(); }
    // The ring keeps the latest 64 messages; older ones are lost. Each ends with a newline, which
    // has() adds before comparing.
    std::vector<std::string> lines() const { return m_sink->last_formatted(); }
    bool has(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line + "\n") != all.end();
    }

private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

TEST(SidecarLog, EventsOfAStartedSidecarsLife) {
    testing::ProbeDir dir;
    LogEvents events;
    auto crash = probe_config("c", dir.script("exit3.sh", "exit 3"));
    crash.restart_policy = RestartPolicy::OnCrash;
    auto clean = probe_config("ok", dir.script("exit0.sh", "exit 0"));
    auto loop = probe_config("loop", dir.script("loop.sh", "echo up\nwhile :; do sleep 0.05; done"));
    loop.security.bind_address = "localhost";
    SidecarRegistry registry;
    registry.register_configs({crash, clean, loop});

    ASSERT_TRUE(registry.start("c").is_ok());
    ASSERT_TRUE(registry.start("ok").is_ok());
    ASSERT_TRUE(wait_until([&] {
        return events.has("info Restart stub per sidecar 'c'") &&
               events.has("info Sidecar 'ok' terminato normalmente");
    })) << ::testing::PrintToString(events.lines());
    // This and the next line are checked without waiting, so both must be logged before the
    // restart message awaited above.
    EXPECT_TRUE(events.has("warning Sidecar 'c' crashed (exit: Some(3))"));
    EXPECT_TRUE(events.has("warning Riavvio sidecar 'c' previsto (policy: OnCrash)"));

    ASSERT_TRUE(registry.start("loop").is_ok());
    EXPECT_TRUE(events.has("warning Sidecar 'loop': nessun auth_token e bind_address non e localhost"));
    ASSERT_TRUE(wait_until([&] { return has_status(registry, "loop", SidecarStatus::Running); }));
    // The pid is taken while the program runs, as the start and stop messages both carry it.
    auto pid = testing::find_record(registry, "loop")->pid.value();
    EXPECT_TRUE(events.has("info Sidecar 'loop' avviato (PID: " + std::to_string(pid) + ")"));
    ASSERT_TRUE(registry.stop("loop").is_ok());
    EXPECT_TRUE(events.has("info Arresto sidecar 'Probe loop' (PID: Some(" + std::to_string(pid) + "))"));
    // A stopped loop leaves no exit code, so it is logged as "None", where the script that exits
    // with 3 gives "Some(3)".
    EXPECT_TRUE(wait_until([&] { return events.has("warning Sidecar 'loop' crashed (exit: None)"); }));
    ASSERT_TRUE(SidecarRegistryTestPeer::wait_threads(registry, 10s));
}

}  // namespace
}  // namespace dravik::sidecar
