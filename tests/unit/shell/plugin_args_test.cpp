// The shell's plugin commands read their arguments as records: the refusals the page gets for a
// member that is missing or of another type, through the real commands and the router.

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/acl.h"
#include "shell/app_context.h"
#include "shell/core_plugins.h"
#include "shell/event_hub.h"
#include "shell/ipc_router.h"
#include "shell/main_queue.h"
#include "shell/plugin.h"

namespace dravik::shell {
namespace {

// The router is built with this token and send() puts the same one in each message, so the
// refusals tested come from the arguments.
constexpr const char* kToken = "0123456789abcdef";

class PluginArgs : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared below, not as listed here: the events
    // need the queue, and the router needs the authority inside the built context. The host is
    // filled in the body, before the plugins that are installed with it.
    PluginArgs()
        : built(run::inner(AssetStore::embedded())),
          queue(MainQueue::create(g_main_context_default())),
          events(std::make_shared<EventHub>(queue)),
          router(built.value().authority, kToken) {
        host.context = &built.value();
        host.queue = queue;
        install_core_plugins(host, router, *events);
        for (const auto& plugin : {dialog_plugin(), opener_plugin()}) plugin.install(host, router);
    }

    // Packs a command as the page would, with the token under "t", the command under "c" and the
    // arguments under "a", and returns the single reply. The reply has to come before handle()
    // returns: the count is checked at once, and the callback writes to a local vector.
    ipc::Reply send(const std::string& command, const nlohmann::json& args) {
        std::vector<ipc::Reply> replies;
        router.handle(nlohmann::json{{"t", kToken}, {"c", command}, {"a", args}}.dump(),
                      MessageSource{"dravik://localhost/dashboard"},
                      [&](ipc::Reply r) { replies.push_back(std::move(r)); });
        EXPECT_EQ(replies.size(), 1u) << command;
        // EXPECT does not stop the test, so an empty list still reaches this line. The made-up
        // failure avoids calling front() on it and lets the caller report its own mismatch.
        return replies.empty() ? ipc::Reply::failure_text("no reply") : replies.front();
    }

    // Keep this first: the router takes its authority from it and the host points into it, so it
    // must be made before them and destroyed after them.
    Result<AppContext, std::string> built;
    std::shared_ptr<MainQueue> queue;
    std::shared_ptr<EventHub> events;
    IpcRouter router;
    PluginHost host;
};

TEST_F(PluginArgs, AMissingOrMistypedMemberIsRefusedByName) {
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string refusal;
    };
    // A refusal names the command without its plugin prefix, so "plugin:event|listen" is reported
    // as "listen". An empty event name and a negative handler have the right JSON type but are
    // refused in the same way. The unknown window label is a well-formed argument, so it gets the
    // command's own error instead.
    const std::vector<Case> cases = {
        {"plugin:event|listen", {{"event", "e"}}, "invalid args `handler` for command `listen`"},
        {"plugin:event|listen", {{"handler", 1}}, "invalid args `event` for command `listen`"},
        // Checked in declared order: the event first.
        {"plugin:event|listen",
         {{"event", 5}, {"handler", "x"}},
         "invalid args `event` for command `listen`"},
        {"plugin:event|listen", {{"event", ""}, {"handler", 1}}, "invalid args `event` for command `listen`"},
        {"plugin:event|listen",
         {{"event", "e"}, {"handler", -1}},
         "invalid args `handler` for command `listen`"},
        {"plugin:event|unlisten", {{"event", "e"}}, "invalid args `eventId` for command `unlisten`"},
        {"plugin:event|emit", {{"payload", 1}}, "invalid args `event` for command `emit`"},
        {"plugin:window|title", {{"label", 7}}, "invalid args `label` for command `title`"},
        {"plugin:window|title", {{"label", "other"}}, "window not found"},
        {"plugin:window|set_title", {{"value", 3}}, "invalid args `value` for command `set_title`"},
        {"plugin:dialog|message", {{"message", true}}, "invalid args `message` for command `message`"},
        {"plugin:dialog|open",
         {{"options", {{"multiple", "yes"}}}},
         "invalid args `multiple` for command `open`"},
        // Without "options" the argument object itself holds them.
        {"plugin:dialog|save", {{"filters", {{{"name", 1}}}}}, "invalid args `filters` for command `save`"},
        {"plugin:opener|open_url", nlohmann::json::object(), "invalid args `url` for command `open_url`"},
        {"plugin:opener|open_url", {{"url", 42}}, "invalid args `url` for command `open_url`"},
    };
    for (const auto& c : cases) {
        const auto reply = send(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command << " " << c.args.dump();
        // The reply carries JSON text, so the expected refusal is dumped too, which adds the
        // quotes and escapes a JSON string has.
        EXPECT_EQ(reply.json, nlohmann::json(c.refusal).dump()) << c.command << " " << c.args.dump();
    }
}

TEST_F(PluginArgs, OptionalAndUndeclaredMembersAreLeftAlone) {
    // The page's bridge also sends the listener's target, which the shell does not read.
    const auto listened =
        send("plugin:event|listen", {{"event", "e"}, {"handler", 1}, {"target", {{"kind", "Any"}}}});
    // Stops here on a failure, since the reply is parsed next as the listener's id.
    ASSERT_TRUE(listened.ok) << listened.json;
    EXPECT_EQ(events->listener_count(), 1u);
    const auto id = nlohmann::json::parse(listened.json);
    // The id goes back exactly as it was parsed, so the test does not depend on its type. The
    // count falling from 1 to 0 shows that the listener was really removed, not just that the
    // command answered.
    EXPECT_TRUE(send("plugin:event|unlisten", {{"event", "e"}, {"eventId", id}}).ok);
    EXPECT_EQ(events->listener_count(), 0u);
    // No label, or a null one, is the main window; with no window shown a query still answers.
    EXPECT_EQ(send("plugin:window|get_all_windows", {{"label", nullptr}}).json, R"(["main"])");
    EXPECT_EQ(send("plugin:window|get_all_windows", nlohmann::json::object()).json, R"(["main"])");
}

}  // namespace
}  // namespace dravik::shell
