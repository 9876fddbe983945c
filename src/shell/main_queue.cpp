#include "shell/main_queue.h"

#include <glib.h>

namespace dravik::shell {

std::shared_ptr<MainQueue> MainQueue::create(GMainContext* context) {
    return std::shared_ptr<MainQueue>(new MainQueue(context));
}

MainQueue::MainQueue(GMainContext* context) : m_context(context ? g_main_context_ref(context) : nullptr) {}

MainQueue::~MainQueue() {
    if (m_context) g_main_context_unref(m_context);
}

std::uint64_t MainQueue::post(std::function<void()> fn) {
    GMainContext* context = m_context ? m_context : g_main_context_default();
    std::uint64_t number = 0;
    bool now = false;
    {
        std::lock_guard lock(m_mutex);
        number = ++m_posts;
        if (m_scheduled) {
            m_pending.push_back(std::move(fn));
            return number;
        }
        m_scheduled = true;
        // On the loop's own thread with nothing ahead of it, fn runs at once, without a turn's
        // queue: the reply to a call answered inside it. From any other thread (or before the
        // loop runs) it waits for the loop, never running GTK work on the calling thread.
        now = g_main_context_is_owner(context);
        if (!now) m_pending.push_back(std::move(fn));
    }
    if (now) {
        fn();
        // What fn (or another thread meanwhile) posted waits for the loop's next turn.
        std::lock_guard lock(m_mutex);
        if (m_pending.empty()) {
            m_scheduled = false;
            return number;
        }
    }
    // One drain at a time empties the queue in order; it holds a reference to the queue.
    schedule_on_loop(new std::shared_ptr<MainQueue>(shared_from_this()));
    return number;
}

std::uint64_t MainQueue::last_post() const {
    std::lock_guard lock(m_mutex);
    return m_posts;
}

void MainQueue::schedule_on_loop(std::shared_ptr<MainQueue>* self) {
    GSource* source = g_idle_source_new();
    // The default priority: a lower one would let any busy default source (redraws on a loaded
    // machine) hold every reply back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&MainQueue::drain), self,
                          [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
    g_source_attach(source, m_context ? m_context : g_main_context_default());
    g_source_unref(source);
}

bool MainQueue::run_one_turn() {
    std::deque<std::function<void()>> turn;
    {
        std::lock_guard lock(m_mutex);
        turn.swap(m_pending);
    }
    for (auto& fn : turn) fn();
    std::lock_guard lock(m_mutex);
    if (!m_pending.empty()) return true;
    m_scheduled = false;
    return false;
}

// Runs only what was queued when the turn began, then lets the loop dispatch its other sources
// (the page's next message among them) before the rest: a busy emitter cannot hold the loop.
int MainQueue::drain(void* data) {
    MainQueue& queue = **static_cast<std::shared_ptr<MainQueue>*>(data);
    return queue.run_one_turn() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace dravik::shell
