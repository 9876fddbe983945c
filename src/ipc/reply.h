#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/json_text.h"

namespace dravik::ipc {

// What a page receives for one call: the JSON text of the success value, or of the error
// value (a DravikError object, or a JSON string for the plain-text failures).
struct Reply {
    bool ok = false;
    std::string json;

    static Reply success(std::string json_text) { return {true, std::move(json_text)}; }
    static Reply failure(std::string json_text) { return {false, std::move(json_text)}; }
    // A plain-text failure travels to the page as a JSON string.
    static Reply failure_text(std::string_view text) { return {false, json_text(nlohmann::json(text))}; }
};

// Answers the page. Called exactly once per call, from any thread: the shell hands the answer
// to the main loop itself.
using Resolver = std::function<void(Reply)>;

struct Call {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    Resolver resolve;
};

// Events to the pages ("chat_stream_event", "tool_confirmation"). Implemented by the shell,
// which delivers them to every page in the order they were emitted.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace dravik::ipc
