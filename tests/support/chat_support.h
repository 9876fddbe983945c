#pragma once
// What the chat command tests share: the loopback chat service behind LLM_BASE_URL, an event
// sink that records what the pages would receive, and request builders.

#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app_harness.h"
#include "chat_peer.h"
#include "ipc/reply.h"

namespace dravik::test {

class RecordingSink : public ipc::EventSink {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };
    void emit(std::string_view event, const nlohmann::json& payload) override {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back({std::string(event), payload});
        }
        m_changed.notify_all();
    }
    // Waits until pred holds over the events so far; false on time-out.
    bool wait(const std::function<bool(const std::vector<Event>&)>& pred,
              std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return pred(m_events); });
    }
    std::vector<Event> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<Event> named(const std::string& name) {
        std::vector<Event> out;
        for (auto& event : events())
            if (event.name == name) out.push_back(event);
        return out;
    }
    static std::size_t count(const std::vector<Event>& events, const std::string& name) {
        std::size_t n = 0;
        for (const auto& event : events) n += event.name == name;
        return n;
    }

    // The newest card shown for call `id`; null when none was.
    nlohmann::json card(const std::string& id) {
        nlohmann::json found;
        for (const auto& event : named("tool_confirmation"))
            if (event.payload.value("toolCallId", "") == id) found = event.payload;
        return found;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// The page's answer to a card: the call's exchange and id, as the card gave them.
inline nlohmann::json answer_card(const nlohmann::json& card, bool confirmed) {
    return {{"messageId", card.value("messageId", "")},
            {"toolCallId", card.value("toolCallId", "")},
            {"confirmed", confirmed}};
}

inline nlohmann::json snapshot() {
    using nlohmann::json;
    return {{"currentRoute", "/chat"},
            {"cluster", "devnet"},
            {"signerStatus", "locked"},
            {"agentCount", 0},
            {"activeAgentIds", json::array()},
            {"sidecarIds", json::array()},
            {"pendingPayments", 0},
            {"pendingReceipts", 0},
            {"runtimeStatus", "idle"},
            {"openFiles", json::array()},
            {"buildErrors", json::array()},
            {"recentEvents", json::array()}};
}

inline nlohmann::json send_input(const std::string& session, const std::string& content) {
    return {{"input", {{"sessionId", session}, {"content", content}, {"contextSnapshot", snapshot()}}}};
}

inline nlohmann::json text_reply(const std::string& text) {
    nlohmann::json choice = {{"message", {{"role", "assistant"}, {"content", text}}}};
    return {{"json", {{"choices", nlohmann::json::array({choice})}}}};
}

inline nlohmann::json tool_call(const std::string& id, const std::string& name,
                                const std::string& arguments) {
    return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

// Lists of calls are initializer lists: one call in braces would not become a one-element array.
inline nlohmann::json call_list(std::initializer_list<nlohmann::json> calls) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& call : calls) list.push_back(call);
    return list;
}

inline nlohmann::json tool_reply(std::initializer_list<nlohmann::json> calls) {
    nlohmann::json message = {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", call_list(calls)}};
    nlohmann::json choice = {{"message", message}};
    return {{"json", {{"choices", nlohmann::json::array({choice})}}}};
}

inline nlohmann::json text_stream(const std::vector<std::string>& pieces) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& piece : pieces) items.push_back({{"text", piece}});
    return {{"stream", items}};
}

inline nlohmann::json tool_stream(std::initializer_list<nlohmann::json> calls) {
    nlohmann::json item = {{"tool_calls", call_list(calls)}};
    return {{"stream", nlohmann::json::array({item})}};
}

// A fresh HOME, the loopback service as the chosen back end, the real state and dispatcher.
struct ChatFixture {
    testing::TempHome home;
    std::unique_ptr<ChatPeer> peer;
    std::unique_ptr<testing::App> app;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

    ChatFixture() {
        for (const char* name : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "XAI_API_KEY", "LLM_MODEL",
                                 "OLLAMA_MODEL", "OLLAMA_HOST", "OPENAI_MODEL"})
            home.env().unset(name);
        peer = ChatPeer::start();
        if (peer) home.env().set("LLM_BASE_URL", peer->base_url());
        app = std::make_unique<testing::App>();
        app->dispatcher().set_event_sink(sink);
    }
    testing::Answer invoke(const std::string& command,
                           const nlohmann::json& args = nlohmann::json::object()) {
        return app->invoke(command, args);
    }
};

// An account made through the commands (which opens it, as a new account is): its id.
inline std::string made_user(ChatFixture& f, const std::string& name, const std::string& passphrase) {
    auto made = f.invoke("user_create", {{"input", {{"displayName", name}, {"passphrase", passphrase}}}});
    EXPECT_TRUE(made.ok) << made.text;
    return made.ok ? made.value()["data"]["id"].get<std::string>() : std::string();
}

// The signer opened for that account, as a login does.
inline void log_in(ChatFixture& f, const std::string& id, const std::string& passphrase) {
    auto switched = f.invoke("user_switch", {{"input", {{"userId", id}, {"passphrase", passphrase}}}});
    ASSERT_TRUE(switched.ok) << switched.text;
}

}  // namespace dravik::test
