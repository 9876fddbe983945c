#pragma once
// Hands work to the GTK main loop, in the order it was posted, from any thread. WebKitGTK may
// only be touched from the main thread, so every command reply and event goes through here.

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
    // thread while nothing is pending, fn runs at once.
    void post(std::function<void()> fn);

private:
    explicit MainQueue(GMainContext* context);
    static int drain(void* self);

    GMainContext* m_context = nullptr;
    std::mutex m_mutex;  // guards m_pending and m_scheduled
    std::deque<std::function<void()>> m_pending;
    bool m_scheduled = false;
};

}  // namespace dravik::shell
