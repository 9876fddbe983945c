#include "shell/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/event_hub.h"
#include "shell/shell.h"

namespace dravik::shell {
namespace {

// A private main context that the test thread iterates, standing in for the GTK main loop.
class OwnedContext {
public:
    // The context is owned only while an iteration runs, as the GTK main loop owns the default
    // context only while it runs.
    OwnedContext() : m_context(g_main_context_new()) {}
    ~OwnedContext() { g_main_context_unref(m_context); }
    GMainContext* get() const { return m_context; }

    // Iterates until the condition holds or the time-out passes.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::seconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            g_main_context_iteration(m_context, FALSE);
            std::this_thread::yield();
        }
        return true;
    }

private:
    GMainContext* m_context;
};

TEST(MainQueue, KeepsTheOrderOfEveryThreadsPosts) {
    OwnedContext context;
    auto queue = MainQueue::create(context.get());
    constexpr int k_threads = 4, k_each = 500;
    std::vector<std::vector<int>> seen(k_threads);
    std::atomic<int> total{0};
    std::thread::id loop_thread = std::this_thread::get_id();
    std::atomic<bool> off_thread{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) {
                queue->post([&, t, i] {
                    if (std::this_thread::get_id() != loop_thread) off_thread = true;
                    seen[t].push_back(i);
                    ++total;
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(context.run_until([&] { return total == k_threads * k_each; }));
    EXPECT_FALSE(off_thread) << "work ran on a posting thread";
    for (int t = 0; t < k_threads; ++t) {
        std::vector<int> expected(k_each);
        for (int i = 0; i < k_each; ++i) expected[i] = i;
        EXPECT_EQ(seen[t], expected);
    }
}

TEST(MainQueue, RunsAtOnceOnTheLoopThreadWhileTheLoopRuns) {
    OwnedContext context;
    auto queue = MainQueue::create(context.get());
    bool ran_inline = false;
    GSource* source = g_idle_source_new();
    // Inside a dispatch the context is owned by this thread, as inside the GTK main loop.
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* args = static_cast<std::pair<MainQueue*, bool*>*>(data);
            bool done = false;
            args->first->post([&done] { done = true; });
            *args->second = done;
            return G_SOURCE_REMOVE;
        },
        new std::pair<MainQueue*, bool*>(queue.get(), &ran_inline),
        [](gpointer d) { delete static_cast<std::pair<MainQueue*, bool*>*>(d); });
    g_source_attach(source, context.get());
    g_source_unref(source);
    ASSERT_TRUE(context.run_until([&] { return ran_inline; }));
}

TEST(MainQueue, WaitsForTheLoopWhenNotInsideIt) {
    OwnedContext context;
    auto queue = MainQueue::create(context.get());
    bool ran = false;
    queue->post([&] { ran = true; });
    EXPECT_FALSE(ran) << "outside a dispatch nothing runs until the loop iterates";
    ASSERT_TRUE(context.run_until([&] { return ran; }));
}

TEST(EventHub, DeliversToTheListenersOfTheEventInOrder) {
    OwnedContext context;
    auto hub = std::make_shared<EventHub>(MainQueue::create(context.get()));
    std::vector<std::string> scripts;
    hub->set_delivery([&](const std::string& script) { scripts.push_back(script); });
    auto first = hub->listen("chat_stream_event", 11);
    auto second = hub->listen("chat_stream_event", 12);
    hub->listen("tool_confirmation", 13);
    std::thread emitter([&] {
        hub->emit("chat_stream_event", {{"chunk", "a"}});
        hub->emit("nobody_listens", 1);
        hub->emit("chat_stream_event", {{"chunk", "b"}});
        hub->emit("tool_confirmation", {{"toolCallId", "t1"}});
    });
    emitter.join();
    ASSERT_TRUE(context.run_until([&] { return scripts.size() == 3; }));
    std::string targets = "[[11," + std::to_string(first) + "],[12," + std::to_string(second) + "]]";
    EXPECT_EQ(scripts[0], "window.__DRAVIK_IPC__&&window.__DRAVIK_IPC__.emit(\"chat_stream_event\"," +
                              targets + ",{\"chunk\":\"a\"});");
    EXPECT_NE(scripts[1].find("{\"chunk\":\"b\"}"), std::string::npos);
    EXPECT_NE(scripts[2].find("\"tool_confirmation\",[[13,"), std::string::npos);

    EXPECT_FALSE(hub->unlisten("tool_confirmation", first)) << "an id of another event";
    EXPECT_TRUE(hub->unlisten("chat_stream_event", first));
    EXPECT_EQ(hub->delivery_script("chat_stream_event", "1"),
              "window.__DRAVIK_IPC__&&window.__DRAVIK_IPC__.emit(\"chat_stream_event\",[[12," +
                  std::to_string(second) + "]],1);");
    hub->reset();
    EXPECT_EQ(hub->listener_count(), 0u);
    EXPECT_EQ(hub->delivery_script("chat_stream_event", "1"), "");
}

TEST(EventHub, PayloadsWithBadUtf8StillArrive) {
    OwnedContext context;
    auto hub = std::make_shared<EventHub>(MainQueue::create(context.get()));
    std::vector<std::string> scripts;
    hub->set_delivery([&](const std::string& script) { scripts.push_back(script); });
    hub->listen("e", 1);
    hub->emit("e", std::string("bad \xff byte"));
    ASSERT_TRUE(context.run_until([&] { return scripts.size() == 1; }));
    EXPECT_NE(scripts[0].find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(Navigation, StaysInsideTheAppScheme) {
    for (const char* uri : {"dravik://localhost/", "dravik://localhost/agents/view?id=1",
                            "dravik://localhost", "about:blank", "about:srcdoc"})
        EXPECT_TRUE(navigation_allowed(uri)) << uri;
    for (const char* uri :
         {"https://example.com/", "http://localhost:3000/", "file:///etc/passwd", "dravik://other/",
          "dravik://localhost.evil/", "data:text/html,x", "javascript:alert(1)", "about:config"})
        EXPECT_FALSE(navigation_allowed(uri)) << uri;
}

}  // namespace
}  // namespace dravik::shell
