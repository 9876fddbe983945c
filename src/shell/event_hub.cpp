#include "shell/event_hub.h"

#include "util/json_text.h"

namespace dravik::shell {

// Events on their way to the page, in emission order. The main thread closes a batch when it
// takes it; a closed batch takes no more events.
struct EventHub::Batch {
    std::mutex mutex;                                         // guards everything below
    std::vector<std::pair<std::string, std::string>> events;  // (event, payload JSON)
    bool closed = false;
};

void EventHub::set_delivery(Delivery deliver) {
    m_deliver = std::move(deliver);
}

std::uint64_t EventHub::listen(std::string event, std::uint64_t handler) {
    std::uint64_t id = m_next_id++;
    m_listeners.emplace(id, Listener{std::move(event), handler});
    return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t event_id) {
    auto it = m_listeners.find(event_id);
    if (it == m_listeners.end() || it->second.event != event) return false;
    m_listeners.erase(it);
    return true;
}

void EventHub::reset() {
    m_listeners.clear();
}

std::size_t EventHub::listener_count() const {
    return m_listeners.size();
}

void EventHub::emit(std::string_view event, const nlohmann::json& payload) {
    // The payload is written on the emitting thread; the main loop only runs the script.
    std::string text = json_text(payload);
    std::lock_guard open_lock(m_open_mutex);
    // The open batch takes the event only while its delivery is still the latest post, so that
    // an event never overtakes a reply or other work posted after the batch began.
    if (m_open && m_open_post == m_queue->last_post()) {
        std::lock_guard batch_lock(m_open->mutex);
        if (!m_open->closed) {
            m_open->events.emplace_back(std::string(event), std::move(text));
            return;
        }
    }
    auto batch = std::make_shared<Batch>();
    batch->events.emplace_back(std::string(event), std::move(text));
    m_open = batch;
    // On the main thread the delivery may run inside post(); it takes only the batch's lock.
    m_open_post = m_queue->post([weak = weak_from_this(), batch] {
        if (auto hub = weak.lock()) hub->deliver_batch(*batch);
    });
}

void EventHub::deliver_batch(Batch& batch) {
    std::vector<std::pair<std::string, std::string>> events;
    {
        std::lock_guard lock(batch.mutex);
        batch.closed = true;
        events.swap(batch.events);
    }
    if (!m_deliver) return;
    std::string script;
    for (const auto& [event, payload] : events) {
        script += delivery_script(event, payload);
        if (script.size() >= kBatchBytes) {
            m_deliver(script);
            script.clear();
        }
    }
    if (!script.empty()) m_deliver(script);
}

std::string EventHub::delivery_script(std::string_view event, std::string_view payload_json) const {
    std::string targets;
    for (const auto& [id, listener] : m_listeners) {
        if (listener.event != event) continue;
        if (!targets.empty()) targets += ',';
        targets += '[' + std::to_string(listener.handler) + ',' + std::to_string(id) + ']';
    }
    if (targets.empty()) return {};
    return "window.__DRAVIK_IPC__&&window.__DRAVIK_IPC__.emit(" + json_text(nlohmann::json(event)) + ",[" +
           targets + "]," + std::string(payload_json) + ");";
}

void EventHub::deliver(std::string_view event, std::string_view payload_json) {
    if (!m_deliver) return;
    std::string script = delivery_script(event, payload_json);
    if (!script.empty()) m_deliver(script);
}

}  // namespace dravik::shell
