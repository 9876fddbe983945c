/*
 * Drives the sidecar commands through the app's dispatcher against real shell processes and checks
 * the replies, often as raw text so that key order and nulls count too. Each test first writes a
 * config.toml into a temporary HOME and then builds an App, which lists what that file declares.
 * Two tests hand a call straight to the dispatcher and record in which order replies arrive, to
 * show that a slow stop does not hold up a status read. Process output and exits happen on their
 * own time, so they are polled for; the scripts are written so that a given output line proves a
 * given state.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app_harness.h"
#include "config/config.h"
#include "probe.h"
#include "util/files.h"

namespace dravik {
namespace {

using ::dravik::testing::App;
using ::dravik::testing::TempHome;
using nlohmann::json;
using sidecar::testing::ProbeDir;
using sidecar::testing::wait_until;

// A HOME whose config.toml declares the given sidecars.
void declare(const TempHome& home, std::vector<sidecar::SidecarConfig> sidecars) {
    // Call this before the App is built. Starting from the defaults keeps everything but the
    // sidecars at its ordinary value.
    auto config = DravikConfig::defaults();
    config.sidecars = std::move(sidecars);
    // An ofstream does not create missing directories, so without this the file would silently not
    // be written.
    std::filesystem::create_directories(home.config_dir());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when the function returns.
    std::ofstream(home.config_dir() / "config.toml") << write_config_toml(config).value();
}

// Keeps the order of the reply, so that callers can check positions as well as presence.
std::vector<std::string> listed_ids(App& app) {
    std::vector<std::string> ids;
    for (const auto& item : app.invoke("sidecar_list").value()) ids.push_back(item["id"]);
    return ids;
}

// The App is a local of each test body, so it is gone before these directories are removed.
class SidecarCommands : public ::testing::Test {
protected:
    ProbeDir dir;
    TempHome home;
};

TEST_F(SidecarCommands, StartLogsStopThroughTheDispatcher) {
    // One line goes to each stream, so that a mix-up of the two would show. The loop sleeps in
    // short steps because a shell runs its trap only once the foreground command has ended; one
    // long sleep would delay the answer to TERM.
    auto script = dir.script(
        "trap.sh", "trap 'echo bye; exit 0' TERM\necho ready\necho warm >&2\nwhile :; do sleep 0.05; done");
    declare(home, {sidecar::testing::probe_config("p", script)});
    App app;
    auto listed = app.invoke("sidecar_list");
    ASSERT_TRUE(listed.ok);
    EXPECT_EQ(listed.text,
              R"([{"description":null,"id":"p","name":"Probe p","pid":null,"port":null,"start_time":null,)"
              R"("status":"idle","stderr_lines":[],"stdout_lines":[]}])");
    // Being declared is not enough for logs: before its first start the sidecar is in the list,
    // yet this command does not find it.
    EXPECT_EQ(app.invoke("sidecar_logs", {{"id", "p"}, {"n", 5}}).value(), "Sidecar 'p' non trovato");

    auto started = app.invoke("sidecar_start", {{"id", "p"}});
    ASSERT_TRUE(started.ok) << started.text;
    EXPECT_EQ(started.value()["status"], "starting");
    // The first 16 characters reach just into the null of the description. They are taken from the
    // raw text, since a parsed object would not show which key was written first.
    EXPECT_EQ(started.text.substr(0, 16), R"({"description":n)");
    // The start answers while the status is still "starting", so the output has to be waited for.
    // The reply is a pair, stdout lines first and stderr lines second, and both must have arrived.
    ASSERT_TRUE(wait_until([&] {
        auto logs = app.invoke("sidecar_logs", {{"id", "p"}, {"n", 5}});
        return logs.ok && logs.text == R"([["ready"],["warm"]])";
    }));
    // Zero is a valid count and gives two empty lists; a negative count is refused, as
    // FailuresAreBareTexts checks.
    EXPECT_EQ(app.invoke("sidecar_logs", {{"id", "p"}, {"n", 0}}).text, "[[],[]]");

    auto stopped = app.invoke("sidecar_stop", {{"id", "p"}});
    ASSERT_TRUE(stopped.ok) << stopped.text;
    EXPECT_EQ(stopped.value()["status"], "stopped");
    EXPECT_TRUE(stopped.value()["pid"].is_null());
    // The first stop took the process out of the registry, so a second one is an error and not a
    // repeated success.
    auto again = app.invoke("sidecar_stop", {{"id", "p"}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, R"("Errore arresto sidecar 'p': Sidecar 'p' non in esecuzione")");
}

// A child that ignores SIGTERM holds its stop for the grace: the stop's call returns at once and
// answers later, so a status read made meanwhile is answered first; the stop's reply is the same.
TEST_F(SidecarCommands, AStopWaitsOutItsGraceWithoutHoldingTheCaller) {
    // The script prints "ready" only after TERM is ignored. Waiting for that line below therefore
    // guarantees that the stop meets a process which will not leave by itself.
    auto script = dir.script("ignore.sh", "trap '' TERM\necho ready\nwhile :; do sleep 0.05; done");
    declare(home, {sidecar::testing::probe_config("p", script)});
    App app;
    ASSERT_TRUE(app.invoke("sidecar_start", {{"id", "p"}}).ok);
    ASSERT_TRUE(wait_until([&] {
        return app.invoke("sidecar_logs", {{"id", "p"}, {"n", 5}}).text == R"([["ready"],[]])";
    }));
    // Read while the process runs, because the record that the stop returns has a null pid.
    const auto pid = app.invoke("sidecar_list").value()[0]["pid"].get<std::uint32_t>();

    // The reply callback may run on another thread than the test, so both write to the list under
    // this mutex.
    std::mutex order_mutex;
    std::vector<std::string> order;
    // Shared between the test and the callback, because a promise cannot be copied and must live
    // until the reply comes.
    auto stop_reply = std::make_shared<std::promise<ipc::Reply>>();
    auto stopped = stop_reply->get_future();
    ipc::Call stop{"sidecar_stop", {{"id", "p"}}, [&, stop_reply](ipc::Reply reply) {
                       // The entry is added before the promise is fulfilled, so once the future is
                       // ready "stop" is certain to be in the list.
                       std::lock_guard lock(order_mutex);
                       order.push_back("stop");
                       stop_reply->set_value(std::move(reply));
                   }};
    // Dispatched directly, because app.invoke hands back the answer and so would sit out the whole
    // grace.
    ASSERT_TRUE(app.dispatcher().dispatch(std::move(stop)));
    auto listed = app.invoke("sidecar_list");
    {
        std::lock_guard lock(order_mutex);
        order.push_back("list");
    }
    ASSERT_TRUE(listed.ok) << listed.text;
    // Out of the registry as soon as the stop began.
    EXPECT_EQ(listed.value()[0]["status"], "idle");

    // Ten seconds is only the limit of the test's patience, not the length of the grace.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    {
        std::lock_guard lock(order_mutex);
        EXPECT_EQ(order, (std::vector<std::string>{"list", "stop"}));
    }
    auto reply = stopped.get();
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json.substr(0, 16), R"({"description":n)");
    // The list already showed "idle" during the grace, but the stop's own reply still carries the
    // ended run: its output and start time stay, only the pid is cleared.
    auto record = json::parse(reply.json);
    EXPECT_EQ(record["status"], "stopped");
    EXPECT_TRUE(record["pid"].is_null());
    EXPECT_EQ(record["stdout_lines"], json::array({"ready"}));
    EXPECT_FALSE(record["start_time"].is_null());
    EXPECT_TRUE(wait_until([&] { return !sidecar::testing::process_alive(pid); }));
    // Stopped means gone from the registry, as before.
    EXPECT_EQ(app.invoke("sidecar_stop", {{"id", "p"}}).text,
              R"("Errore arresto sidecar 'p': Sidecar 'p' non in esecuzione")");
}

// Starting again a sidecar whose earlier process is still registered stops that process first:
// with something in its tree that ignores SIGTERM that takes the grace, which the start waits
// for off the caller's thread, so a status read made meanwhile is answered first.
TEST_F(SidecarCommands, ARestartWaitsForTheEarlierStopWithoutHoldingTheCaller) {
    auto pid_file = dir.path() / "sleeper.pid";
    // An ignored signal stays ignored across fork and exec, so the background child inherits the
    // deafness to TERM. The argument after the script becomes $0, here the pid file. The inner
    // shell writes its own pid there and then turns into sleep by exec, which keeps that pid, so
    // the file names the sleep itself.
    declare(home, {sidecar::testing::probe_config(
                      "r", "/bin/sh",
                      {"-c", "trap '' TERM; sh -c 'echo $$ > \"$0\"; exec sleep 60' \"$0\" & echo up; exit 0",
                       pid_file.string()})});
    App app;
    auto first = app.invoke("sidecar_start", {{"id", "r"}});
    ASSERT_TRUE(first.ok) << first.text;
    // The launcher has ended cleanly; its TERM-ignoring child runs on in the registered tree.
    ASSERT_TRUE(wait_until([&] {
        auto listed = app.invoke("sidecar_list").value()[0];
        return listed["status"] == "stopped" && listed["pid"].is_null() && std::filesystem::exists(pid_file);
    }));
    // The shell creates the file before echo fills it, so existing is not enough. Reading an empty
    // file leaves the 0 in place and the wait goes on.
    std::uint32_t sleeper = 0;
    ASSERT_TRUE(wait_until([&] {
        std::ifstream(pid_file) >> sleeper;
        return sleeper > 0;
    }));

    std::mutex order_mutex;
    std::vector<std::string> order;
    auto start_reply = std::make_shared<std::promise<ipc::Reply>>();
    auto restarted = start_reply->get_future();
    // Same recording scheme as in the stop test: entry first, promise second, both under the lock.
    ipc::Call start{"sidecar_start", {{"id", "r"}}, [&, start_reply](ipc::Reply reply) {
                        std::lock_guard lock(order_mutex);
                        order.push_back("start");
                        start_reply->set_value(std::move(reply));
                    }};
    ASSERT_TRUE(app.dispatcher().dispatch(std::move(start)));
    auto listed = app.invoke("sidecar_list");
    {
        std::lock_guard lock(order_mutex);
        order.push_back("list");
    }
    ASSERT_TRUE(listed.ok) << listed.text;

    ASSERT_EQ(restarted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    {
        std::lock_guard lock(order_mutex);
        EXPECT_EQ(order, (std::vector<std::string>{"list", "start"}));
    }
    auto reply = restarted.get();
    ASSERT_TRUE(reply.ok) << reply.json;
    auto record = json::parse(reply.json);
    // A fresh record: the "up" of the first run is not carried over and the start time is a new
    // one.
    EXPECT_EQ(record["status"], "starting");
    EXPECT_EQ(record["stdout_lines"], json::array());
    EXPECT_NE(record["start_time"], first.value()["start_time"]);
    // The earlier tree is gone before the new process starts.
    EXPECT_FALSE(sidecar::testing::process_alive(sleeper));
    ASSERT_TRUE(wait_until(
        [&] { return app.invoke("sidecar_list").value()[0]["stdout_lines"] == json::array({"up"}); }));
    // The second run leaves a sleep that ignores TERM as well, so this stop must succeed even if
    // the launcher has already exited.
    ASSERT_TRUE(app.invoke("sidecar_stop", {{"id", "r"}}).ok);
}

TEST_F(SidecarCommands, FailuresAreBareTexts) {
    // The address is refused at the start, not at loading: the list at the end of the test still
    // shows this sidecar.
    sidecar::SidecarConfig open = sidecar::testing::probe_config("open", "/bin/true");
    open.security.bind_address = "0.0.0.0";
    declare(home, {open});
    App app;
    // A null text means that just the beginning of the message is checked.
    struct Case {
        const char* command;
        json args;
        const char* text;
    };
    // A missing argument or one of the wrong type is reported as "invalid args". A config that is
    // present but unusable, even null, gets as far as the config reader and is reported as "Config
    // invalid".
    const Case cases[] = {
        {"sidecar_start", {{"id", "x"}}, "Errore avvio sidecar 'x': Sidecar 'x' non trovato"},
        {"sidecar_start",
         {{"id", "open"}},
         "Errore avvio sidecar 'open': Sidecar 'open': bind_address '0.0.0.0' e pericoloso. Usa 127.0.0.1"},
        {"sidecar_security_scan",
         {{"id", "x"}},
         "Errore scan sicurezza sidecar 'x': Sidecar 'x' non trovato"},
        {"sidecar_logs", {{"id", "x"}, {"n", 1}}, "Sidecar 'x' non trovato"},
        {"sidecar_update_config",
         {{"config", nullptr}},
         "Config invalid: invalid type: null, expected struct SidecarConfig"},
        {"sidecar_update_config", {{"config", {{"name", "n"}}}}, "Config invalid: missing field `id`"},
        {"sidecar_update_config",
         {{"config",
           {{"id", "a"},
            {"name", "n"},
            {"binary_path", "b"},
            {"auto_start", false},
            {"restart_policy", "OnCrash"}}}},
         "Config invalid: unknown variant `OnCrash`, expected one of `no`, `oncrash`, `always`"},
        {"sidecar_logs", {{"id", "x"}, {"n", -1}}, nullptr},
        {"sidecar_logs", {{"id", "x"}, {"n", 1.5}}, nullptr},
        {"sidecar_logs",
         {{"id", "x"}},
         "invalid args `n` for command `sidecar_logs`: command sidecar_logs missing "
         "required key n"},
        {"sidecar_start", {{"id", 3}}, nullptr},
        {"sidecar_update_config", json::object(),
         "invalid args `config` for command `sidecar_update_config`: command sidecar_update_config missing "
         "required key config"},
    };
    for (const auto& c : cases) {
        auto answer = app.invoke(c.command, c.args);
        // A failing command still counts as handled, which tells a refusal from an unknown
        // command.
        ASSERT_TRUE(answer.handled) << c.command;
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
        ASSERT_TRUE(answer.value().is_string()) << answer.text;
        if (c.text)
            EXPECT_EQ(answer.value(), c.text) << c.args.dump();
        else
            EXPECT_EQ(answer.value().get<std::string>().rfind("invalid args `", 0), 0u) << answer.text;
    }
    // None of the refused updates left an entry behind.
    EXPECT_EQ(listed_ids(app), std::vector<std::string>{"open"});
}

TEST_F(SidecarCommands, UpdateReplacesInPlaceOrAppendsAndLivesInMemoryOnly) {
    using sidecar::testing::probe_config;
    // Three entries, so that replacing the middle one can be told from removing it and adding it
    // at the end.
    declare(home,
            {probe_config("a", "/bin/true"), probe_config("b", "/bin/true"), probe_config("c", "/bin/true")});
    {
        App app;
        // The extra key "unknown" is ignored and does not make the update fail.
        json replacement = {{"id", "b"},          {"name", "Bee"},          {"binary_path", "/bin/false"},
                            {"auto_start", true}, {"restart_policy", "no"}, {"unknown", 1}};
        auto updated = app.invoke("sidecar_update_config", {{"config", replacement}});
        ASSERT_TRUE(updated.ok) << updated.text;
        EXPECT_EQ(updated.text, "null");
        EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(app.invoke("sidecar_list").value()[1]["name"], "Bee");

        json added = {{"id", "d"},
                      {"name", "Dee"},
                      {"binary_path", "x"},
                      {"auto_start", false},
                      {"restart_policy", "always"}};
        ASSERT_TRUE(app.invoke("sidecar_update_config", {{"config", added}}).ok);
        auto list = app.invoke("sidecar_list").value();
        EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"a", "b", "c", "d"}));
        EXPECT_EQ(list[3]["status"], "idle");

        // Without security the defaults hold: 72, safe, three risks.
        auto scanned = app.invoke("sidecar_security_scan", {{"id", "d"}});
        ASSERT_TRUE(scanned.ok);
        EXPECT_EQ(scanned.value()["score"], 72);
        EXPECT_EQ(scanned.value()["safe"], true);
        EXPECT_EQ(scanned.value()["risks"].size(), 3u);
        // Read from the raw text, as this pins both the first key of the reply and the first risk
        // in the list.
        EXPECT_EQ(scanned.text.rfind(R"({"risks":[{"field":"tls_enabled","message")", 0), 0u) << scanned.text;
    }
    // The first App has ended with its scope. This one reads the untouched config.toml, so b has
    // its old name again and d is gone.
    App restarted;
    EXPECT_EQ(listed_ids(restarted), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(restarted.invoke("sidecar_list").value()[1]["name"], "Probe b");
}

}  // namespace
}  // namespace dravik
