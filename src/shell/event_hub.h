#pragma once
// Events to the pages: the listeners that the current document registered through
// "plugin:event|listen", and the delivery of emitted events to them, in emission order.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/reply.h"
#include "shell/main_queue.h"

namespace dravik::shell {

class EventHub : public ipc::EventSink, public std::enable_shared_from_this<EventHub> {
public:
    // deliver runs a script in the page; it is set once the web view exists.
    using Delivery = std::function<void(const std::string& script)>;

    // Always held by a shared_ptr: queued deliveries keep only a weak reference.
    explicit EventHub(std::shared_ptr<MainQueue> queue) : m_queue(std::move(queue)) {}

    void set_delivery(Delivery deliver);

    // Main thread. handler is the page's callback number; returns the event id.
    std::uint64_t listen(std::string event, std::uint64_t handler);
    // Main thread. False when no such listener existed.
    bool unlisten(std::string_view event, std::uint64_t event_id);
    // Main thread: a new document has no listeners.
    void reset();
    std::size_t listener_count() const;

    // Any thread: queued to the main loop and delivered to every listener of the event. Events
    // emitted while nothing else was posted to the main loop travel together, as one script per
    // main-loop turn: a fast stream costs the page one evaluation per batch, not per chunk, and
    // a reply posted behind it is not kept waiting by tens of thousands of them.
    void emit(std::string_view event, const nlohmann::json& payload) override;
    // Main thread: delivers a payload already written as JSON text.
    void deliver(std::string_view event, std::string_view payload_json);

    // The script that hands one event to the page's listeners; nothing when none listens.
    std::string delivery_script(std::string_view event, std::string_view payload_json) const;

    // A batch is handed over in scripts of about this size (one event may make a script larger),
    // so that each stays short enough for the page to run between two of its own tasks.
    static constexpr std::size_t kBatchBytes = 64 * 1024;

private:
    struct Listener {
        std::string event;
        std::uint64_t handler = 0;
    };
    struct Batch;

    void deliver_batch(Batch& batch);

    std::shared_ptr<MainQueue> m_queue;
    std::mutex m_open_mutex;        // guards m_open and m_open_post
    std::shared_ptr<Batch> m_open;  // the batch still taking events, if any
    std::uint64_t m_open_post = 0;  // the main queue's number of the post that delivers it
    Delivery m_deliver;
    std::map<std::uint64_t, Listener> m_listeners;  // by event id, main thread only
    std::uint64_t m_next_id = 1;
};

}  // namespace dravik::shell
