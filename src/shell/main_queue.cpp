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

void MainQueue::post(std::function<void()> fn) {
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(fn));
        if (m_scheduled) return;
        m_scheduled = true;
    }
    // One drain at a time empties the queue in order; it holds a reference to the queue. On the
    // loop's own thread it runs at once; from any other thread (or before the loop runs) it waits
    // for the loop, never running GTK work on the calling thread.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    GMainContext* context = m_context ? m_context : g_main_context_default();
    if (g_main_context_is_owner(context)) {
        drain(self);
        delete self;
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&MainQueue::drain), self,
                          [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

int MainQueue::drain(void* data) {
    MainQueue& queue = **static_cast<std::shared_ptr<MainQueue>*>(data);
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(queue.m_mutex);
            if (queue.m_pending.empty()) {
                queue.m_scheduled = false;
                break;
            }
            fn = std::move(queue.m_pending.front());
            queue.m_pending.pop_front();
        }
        fn();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace dravik::shell
