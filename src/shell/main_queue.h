#pragma once
// Hands work to the GTK main loop, in the order it was posted, from any thread. WebKitGTK may
// only be touched from the main thread, so every command reply and event goes through here.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GMainContext GMainContext;

namespace dravik::shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    // The queue for the given context (nullptr: the default main context).
    static std::shared_ptr<MainQueue> create(GMainContext* context = nullptr);
    ~MainQueue();

    // Runs fn on the context's thread after everything posted before it. When called on that
    // thread while nothing is pending, fn runs at once. Returns the post's number: posts are
    // numbered 1, 2, ... in the order they were queued.
    std::uint64_t post(std::function<void()> fn);
    // The number of the latest post. Work that may join what it posted earlier (a batch of
    // events) does so only while nothing was posted since, so that nothing overtakes it.
    std::uint64_t last_post() const;

private:
    explicit MainQueue(GMainContext* context);
    static int drain(void* self);
    // Runs what was pending when the turn began; true when more was posted meanwhile.
    bool run_one_turn();
    void schedule_on_loop(std::shared_ptr<MainQueue>* self);

    GMainContext* m_context = nullptr;
    mutable std::mutex m_mutex;  // guards m_pending, m_scheduled and m_posts
    std::deque<std::function<void()>> m_pending;
    bool m_scheduled = false;
    std::uint64_t m_posts = 0;
};

}  // namespace dravik::shell
