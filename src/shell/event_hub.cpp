#include "shell/event_hub.h"

#include "util/json_text.h"

namespace dravik::shell {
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
    m_queue->post([weak = weak_from_this(), event = std::string(event), text = json_text(payload)] {
        if (auto hub = weak.lock()) hub->deliver(event, text);
    });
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
