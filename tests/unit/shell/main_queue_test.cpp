#include "shell/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> total{0};
    std::thread::id loop_thread = std::this_thread::get_id();
    std::atomic<bool> off_thread{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                queue->post([&, t, i] {
                    if (std::this_thread::get_id() != loop_thread) off_thread = true;
                    seen[t].push_back(i);
                    ++total;
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(context.run_until([&] { return total == kThreads * kEach; }));
    EXPECT_FALSE(off_thread) << "work ran on a posting thread";
    for (int t = 0; t < kThreads; ++t) {
        std::vector<int> expected(kEach);
        for (int i = 0; i < kEach; ++i) expected[i] = i;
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

// Work run at once that posts more: the new work neither runs inside it nor overtakes work
// another post queued behind it; both wait for the loop's next turn, in order.
TEST(MainQueue, WorkPostedByWorkRunAtOnceWaitsItsTurn) {
    OwnedContext context;
    auto queue = MainQueue::create(context.get());
    struct Seen {
        MainQueue* queue;
        std::vector<std::string> order;
        bool nested_ran_inside = false;
    } seen{queue.get(), {}, false};
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* seen = static_cast<Seen*>(data);
            seen->queue->post([seen] {
                seen->order.push_back("first");
                seen->queue->post([seen] { seen->order.push_back("posted by first"); });
                seen->nested_ran_inside = seen->order.size() > 1;
            });
            seen->queue->post([seen] { seen->order.push_back("second"); });
            return G_SOURCE_REMOVE;
        },
        &seen, nullptr);
    g_source_attach(source, context.get());
    g_source_unref(source);
    ASSERT_TRUE(context.run_until([&] { return seen.order.size() == 3; }));
    EXPECT_FALSE(seen.nested_ran_inside);
    EXPECT_EQ(seen.order, (std::vector<std::string>{"first", "posted by first", "second"}));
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
    // Emitted before the loop turned, the three events travel as one script, in order.
    ASSERT_TRUE(context.run_until([&] { return scripts.size() == 1; }));
    std::string targets = "[[11," + std::to_string(first) + "],[12," + std::to_string(second) + "]]";
    std::string confirmation =
        "window.__DRAVIK_IPC__&&window.__DRAVIK_IPC__.emit(\"tool_confirmation\",[[13,";
    EXPECT_EQ(
        scripts[0].substr(0, scripts[0].find(confirmation)),
        "window.__DRAVIK_IPC__&&window.__DRAVIK_IPC__.emit(\"chat_stream_event\"," + targets +
            ",{\"chunk\":\"a\"});window.__DRAVIK_IPC__&&window.__DRAVIK_IPC__.emit(\"chat_stream_event\"," +
            targets + ",{\"chunk\":\"b\"});");
    EXPECT_NE(scripts[0].find(confirmation), std::string::npos);
    std::string last = "]],{\"toolCallId\":\"t1\"});";
    EXPECT_EQ(scripts[0].substr(scripts[0].size() - last.size()), last);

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

// The numbers n of the {"n":n} payloads in the delivered scripts, in delivery order.
std::vector<int> delivered_numbers(const std::vector<std::string>& scripts) {
    std::vector<int> out;
    for (const auto& script : scripts) {
        for (std::size_t at = script.find("{\"n\":"); at != std::string::npos;
             at = script.find("{\"n\":", at + 1))
            out.push_back(std::stoi(script.substr(at + 5)));
    }
    return out;
}

TEST(EventHub, AReplyBehindAFastStreamWaitsForBatchesNotForEachChunk) {
    OwnedContext context;
    auto queue = MainQueue::create(context.get());
    auto hub = std::make_shared<EventHub>(queue);
    // (scripts delivered so far, when the reply ran)
    std::vector<std::string> scripts;
    std::size_t scripts_before_reply = 0;
    bool replied = false;
    hub->set_delivery([&](const std::string& script) { scripts.push_back(script); });
    hub->listen("chat_stream_event", 1);
    constexpr int kChunks = 20000;
    std::thread stream([&] {
        for (int n = 0; n < kChunks; ++n) {
            hub->emit("chat_stream_event", {{"n", n}});
            if (n == kChunks / 2 - 1)
                queue->post([&] {
                    scripts_before_reply = scripts.size();
                    replied = true;
                });
        }
    });
    stream.join();
    ASSERT_TRUE(context.run_until([&] { return delivered_numbers(scripts).size() == kChunks; }));
    ASSERT_TRUE(replied);
    // One script per chunk would put 10,000 evaluations in the page ahead of the reply; in
    // batches it waits for one per 64 KiB of script.
    EXPECT_LE(scripts_before_reply, 20u);
    std::vector<int> numbers = delivered_numbers(scripts);
    std::vector<int> expected(kChunks);
    for (int n = 0; n < kChunks; ++n) expected[n] = n;
    EXPECT_EQ(numbers, expected);
    // Nothing posted after the reply overtook it: the first half came before, the second after.
    EXPECT_EQ(delivered_numbers({scripts.begin(), scripts.begin() + static_cast<long>(scripts_before_reply)})
                  .size(),
              static_cast<std::size_t>(kChunks / 2));
    for (const auto& script : scripts) EXPECT_LE(script.size(), 2 * EventHub::kBatchBytes);
}

TEST(MainQueue, WorkPostedByWorkWaitsForTheNextTurn) {
    OwnedContext context;
    auto queue = MainQueue::create(context.get());
    // Work that keeps posting more (a stream faster than the loop) until the other source ran.
    int reposts = 0;
    bool other_ran = false;
    constexpr int kBound = 100000;
    std::function<void()> again = [&] {
        if (other_ran || ++reposts >= kBound) return;
        queue->post(again);
    };
    queue->post(again);
    // Another source of the loop, ready behind the queue's at the same priority.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &other_ran, nullptr);
    g_source_attach(source, context.get());
    g_source_unref(source);
    ASSERT_TRUE(context.run_until([&] { return other_ran; }));
    EXPECT_LT(reposts, 10) << "the queue held the loop while its work kept posting";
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

// A folder of device nodes as the kernel lists them, each case with the nodes it holds.
TEST(Painting, CompositesWithTheGpuOnlyWhereARenderNodeExists) {
    struct Case {
        std::vector<std::string> nodes;
        const char* software;
        bool gpu;
    };
    const Case cases[] = {
        {{"card0", "renderD128"}, nullptr, true},
        {{"renderD129"}, "0", true},
        {{"card0", "renderD128"}, "1", false},  // software GL forced
        {{"card0", "renderD128"}, "true", false},
        {{"card0"}, nullptr, false},  // a display device alone renders nothing
        {{}, nullptr, false},
    };
    for (const auto& c : cases) {
        auto folder = std::filesystem::temp_directory_path() / "dravik-dri-XXXXXX";
        std::string pattern = folder.string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        for (const auto& node : c.nodes) std::ofstream(std::filesystem::path(pattern) / node).put('\0');
        EXPECT_EQ(gpu_compositing(pattern, c.software), c.gpu)
            << testing::PrintToString(c.nodes) << " software=" << (c.software ? c.software : "unset");
        std::filesystem::remove_all(pattern);
    }
    EXPECT_FALSE(gpu_compositing("/nonexistent/dri", nullptr));
}

}  // namespace
}  // namespace dravik::shell
