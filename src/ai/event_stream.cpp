#include "ai/event_stream.h"

#include <cstring>

#include "util/utf8.h"

namespace dravik::ai {
namespace {

constexpr std::string_view k_data_prefix = "data: ";
constexpr std::string_view k_done = "[DONE]";
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<std::vector<ToolCallRequest>> ToolCallAssembler::take(const nlohmann::json& tool_calls) {
    if (!tool_calls.is_array()) return std::nullopt;
    bool indexed = !tool_calls.empty();
    for (const auto& element : tool_calls) {
        const auto* index = member(element, "index");
        if (index == nullptr || !index->is_number_unsigned()) indexed = false;
    }
    // Without indices every delta carries its own whole list.
    if (!indexed) return read_tool_call_list(tool_calls);
    for (const auto& element : tool_calls) {
        Slot& slot = m_slots[(*member(element, "index")).get<std::uint64_t>()];
        if (const auto* id = text_member(element, "id")) slot.id = *id;
        if (const auto* type = text_member(element, "type")) slot.type = *type;
        if (const auto* function = member(element, "function")) {
            if (const auto* name = text_member(*function, "name")) slot.name = *name;
            if (const auto* arguments = text_member(*function, "arguments")) slot.arguments += *arguments;
        }
    }
    std::vector<ToolCallRequest> calls;
    for (const auto& [index, slot] : m_slots) {
        if (!slot.id || !slot.name) continue;
        calls.push_back(
            ToolCallRequest{*slot.id, slot.type.value_or("function"), {*slot.name, slot.arguments}});
    }
    return calls;
}

EventStreamReader::State EventStreamReader::feed(std::string_view bytes, const Emit& emit) {
    while (m_state == State::Reading && !bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        if (found == nullptr) {
            m_partial.append(bytes);
            m_event_bytes += bytes.size();
            if (m_event_bytes > k_max_event_bytes) m_state = State::TooLarge;
            break;
        }
        const std::size_t end = static_cast<const char*>(found) - bytes.data();
        m_event_bytes += end + 1;
        if (m_event_bytes > k_max_event_bytes) {
            m_state = State::TooLarge;
            break;
        }
        if (m_partial.empty()) {
            line(bytes.substr(0, end), emit);
        } else {
            m_partial.append(bytes.substr(0, end));
            std::string whole = std::move(m_partial);
            m_partial.clear();
            line(whole, emit);
        }
        bytes.remove_prefix(end + 1);
    }
    return m_state;
}

void EventStreamReader::line(std::string_view text, const Emit& emit) {
    // A carriage return before the line feed belongs to the line ending (CRLF framing).
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) {
        finish_event(emit);
        return;
    }
    if (text.substr(0, k_data_prefix.size()) == k_data_prefix)
        m_payloads.emplace_back(text.substr(k_data_prefix.size()));
}

void EventStreamReader::finish_event(const Emit& emit) {
    m_event_bytes = 0;
    auto payloads = std::move(m_payloads);
    m_payloads.clear();
    for (const auto& payload : payloads) {
        if (payload == k_done) {
            m_state = State::Done;
            return;
        }
        data(payload, emit);
    }
}

void EventStreamReader::data(std::string_view payload, const Emit& emit) {
    nlohmann::json document;
    if (is_valid_utf8(payload))
        document = nlohmann::json::parse(payload, nullptr, false);
    else
        document = nlohmann::json::parse(repair_utf8(payload), nullptr, false);
    if (document.is_discarded()) return;
    const auto* choices = member(document, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty()) return;
    StreamChunk chunk;
    if (const auto* delta = member((*choices)[0], "delta")) {
        if (const auto* content = text_member(*delta, "content")) chunk.content = *content;
        if (const auto* calls = member(*delta, "tool_calls")) chunk.tool_calls = m_assembler.take(*calls);
    }
    emit(std::move(chunk));
}

}  // namespace dravik::ai
