/*
 * Exercises the runtime's timers, worker pools and shutdown, then the channels and the guarded
 * value that threads use to share data. Background work reports through atomics, and the tests
 * poll these with a time limit where the moment of a change can't be known. Jobs that must hold a
 * thread wait on a condition or loop on a flag, so the test decides when they end. Several checks
 * depend on work having started, and therefore wait for a sign from the job before going on.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "runtime/channel.h"
#include "runtime/guarded.h"

namespace dravik::runtime {
namespace {

using namespace std::chrono_literals;

// Polls every millisecond and returns as soon as the condition holds, so a generous limit costs
// time only on failure. The condition is asked once more after the limit, in case this thread was
// held up while it came true.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 5000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

TEST(Runtime, TimersFireUnlessAborted) {
    Runtime runtime(2, 1);
    // Each timer adds a different power of ten, so the sum tells which ones ran: 1 + 10 = 11 means
    // both kept timers fired once and the aborted one did not.
    std::atomic<int> fired{0};
    auto kept = runtime.after(10ms, [&] { fired += 1; });
    auto aborted = runtime.after(10ms, [&] { fired += 100; });
    aborted.abort();
    auto later = runtime.after(30ms, [&] { fired += 10; });
    EXPECT_TRUE(eventually([&] { return kept.is_finished() && later.is_finished(); }));
    EXPECT_EQ(fired.load(), 11);
    EXPECT_TRUE(aborted.is_aborted());
    // Aborted and finished are separate states: a timer stopped before it ran is never reported as
    // finished, so waiting for is_finished() on it would not end.
    EXPECT_FALSE(aborted.is_finished());
}

TEST(Runtime, BlockingJobsYieldTheirResultOrTheirFailure) {
    Runtime runtime(1, 2);
    EXPECT_EQ(runtime.spawn_blocking([] { return 41 + 1; }).get(), 42);
    // The exception is thrown on the pool's thread but must reach the caller through get(), with
    // its type kept.
    auto failing = runtime.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Runtime, PoolsGrowWhileEveryThreadWaits) {
    // Two core threads each, and more work waiting than that: the quick job still runs at once.
    Runtime runtime(2, 2);
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // The predicate is checked under the mutex, so a job that comes late sees open already set and
    // does not wait for a notification that has passed.
    const auto wait_for_release = [&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return open; });
    };
    std::atomic<int> waiting{0};
    // Eight rounds put one job in each pool, so 16 jobs wait where the core threads number four.
    // The count reaches 16 only if both pools add threads while the others are blocked.
    for (int i = 0; i < 8; ++i) {
        runtime.spawn([&] {
            ++waiting;
            wait_for_release();
        });
        runtime.spawn_blocking([&] {
            ++waiting;
            wait_for_release();
        });
    }
    EXPECT_TRUE(eventually([&] { return waiting == 16; }));
    std::atomic<bool> quick{false};
    runtime.spawn([&] { quick = true; });
    EXPECT_TRUE(eventually([&] { return quick.load(); }));
    EXPECT_EQ(runtime.spawn_blocking([] { return 7; }).get(), 7);
    {
        // The flag changes under the same mutex the waiters hold while testing it. Otherwise a
        // waiter could test it, miss the notification and then sleep for good.
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
}

TEST(Runtime, ShutdownWithinAGraceLeavesStuckWorkBehind) {
    // The flag is shared because the job outlives the runtime: its own copy of the pointer keeps
    // the flag alive. started can be captured by reference, as the job touches it only before the
    // loop and the test waits for that.
    auto stuck = std::make_shared<std::atomic<bool>>(true);
    auto runtime = std::make_unique<Runtime>(1, 1);
    std::atomic<bool> started{false};
    runtime->spawn([stuck, &started] {
        started = true;
        while (*stuck) std::this_thread::sleep_for(1ms);
    });
    EXPECT_TRUE(eventually([&] { return started.load(); }));
    const auto before = std::chrono::steady_clock::now();
    // False means that work was still running when the 50 ms ran out. The 2 s limit below leaves
    // room for a slow machine and still fails if shutdown waits for the job, which would not end
    // by itself.
    EXPECT_FALSE(runtime->shutdown_within(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    runtime.reset();  // the abandoned thread holds what it needs; nothing waits for it here
    *stuck = false;

    // Without a grace, running work is waited for and the answer is true.
    Runtime waited(1, 1);
    std::atomic<bool> running{false}, finished{false};
    waited.spawn([&] {
        running = true;
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    // The job must be running before shutdown begins; only then does the test show that running
    // work is waited for. It needs about 20 ms, well within the 5 s.
    EXPECT_TRUE(eventually([&] { return running.load(); }));
    EXPECT_TRUE(waited.shutdown_within(5s));
    EXPECT_TRUE(finished);
}

TEST(Channels, OneShotValueCloseAndTimeout) {
    {
        auto [tx, rx] = one_shot<bool>();
        // The sending end is moved into the thread, so it can be used only there. The lambda is
        // mutable because send is called on the captured object.
        std::thread sender([tx = std::move(tx)]() mutable { tx.send(true); });
        bool value = false;
        EXPECT_EQ(rx.receive_for(5s, value), ReceiveStatus::Value);
        EXPECT_TRUE(value);
        sender.join();
    }
    {
        // Destroying the sender without sending closes the channel. The receiver learns this at
        // once and does not sit out its 5 s.
        auto [tx, rx] = one_shot<bool>();
        { auto dropped = std::move(tx); }
        bool value = false;
        EXPECT_EQ(rx.receive_for(5s, value), ReceiveStatus::Closed);
    }
    {
        // The sender stays alive to the end of the block, so the channel is open and silence
        // counts as a timeout, not as closed.
        auto [tx, rx] = one_shot<bool>();
        bool value = false;
        EXPECT_EQ(rx.receive_for(10ms, value), ReceiveStatus::TimedOut);
    }
}

// True while the thread sleeps in the kernel on a futex (a condition or mutex wait).
bool waits_on_futex(pid_t tid) {
    // The first field of this file is the number of the current system call. For a running thread
    // it is a word, so the read fails and the answer is false.
    std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;  // "running" when it is not in a system call
    return static_cast<bool>(syscall_file >> number) && number == SYS_futex;
}

TEST(Channels, BoundedChannelBlocksWhenFullAndDrainsAfterClose) {
    BoundedChannel<int> channel(2);
    std::atomic<int> sent{0};
    std::atomic<pid_t> producer_tid{0};
    std::thread producer([&] {
        // The kernel's thread id is needed because /proc lists threads by it; std::thread::id
        // can't be used for that.
        producer_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        for (int i = 0; i < 5; ++i) {
            channel.send(i);
            ++sent;
        }
        // Closing ends the receiving loop below: items already queued are still handed out, and
        // then receive() returns an empty optional.
        channel.close();
    });
    // The third send waits for room: the producer is asleep with two items sent, and one item
    // taken lets exactly one more in.
    EXPECT_TRUE(eventually([&] { return sent.load() == 2 && waits_on_futex(producer_tid.load()); }));
    // Read again once the producer is known to be asleep: a count of 2 shows that the third send
    // has not returned.
    EXPECT_EQ(sent.load(), 2);
    EXPECT_EQ(channel.receive(), 0);
    EXPECT_TRUE(eventually([&] { return sent.load() == 3 && waits_on_futex(producer_tid.load()); }));
    EXPECT_EQ(sent.load(), 3);
    // Item 0 was taken above, so 1 to 4 remain and must come in order. The counter ends at 5 only
    // if none was lost.
    int expected = 1;
    while (auto item = channel.receive()) EXPECT_EQ(*item, expected++);
    EXPECT_EQ(expected, 5);
    producer.join();
}

TEST(Guarded, WritersExcludeEachOther) {
    RwGuarded<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The guard returned by write() lives until the end of the full expression, so the
            // read, the add and the store all happen under one lock. Without that, updates from
            // the four threads could be lost and the total would fall short of 40000.
            for (int i = 0; i < 10000; ++i) ++*counter.write();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(*counter.read(), 40000);
}

}  // namespace
}  // namespace dravik::runtime
