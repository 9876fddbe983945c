#include "ai/event_stream.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ai/tools.h"
#include "util/utf8.h"

namespace dravik::ai {
namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDone = "[DONE]";
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Reads one event's JSON keeping only what its chunk is made of: whether "choices" is a non-empty
// array, and the first choice's delta "content" and "tool_calls" (built as a value, since the
// assembler reads it whole): far cheaper than building the whole document for every event. Where a
// key repeats, the last one holds, as in a parsed document.
class DeltaReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool has_choices = false;
    std::string content;
    std::optional<nlohmann::json> tool_calls;

    // False when the text is not one JSON document.
    bool read(std::string_view text) { return nlohmann::json::sax_parse(text, this); }

    bool null() override { return value(nullptr); }
    bool boolean(bool val) override { return value(val); }
    bool number_integer(number_integer_t val) override { return value(val); }
    bool number_unsigned(number_unsigned_t val) override { return value(val); }
    bool number_float(number_float_t val, const string_t&) override { return value(val); }
    bool binary(binary_t&) override { return true; }  // JSON text has none

    bool string(string_t& val) override { return value(std::move(val)); }

    bool key(string_t& val) override {
        if (capturing()) {
            m_captured_key = std::move(val);
            return true;
        }
        m_key_role = key_role(val);
        return true;
    }

    bool start_object(std::size_t) override {
        if (capturing()) return open(nlohmann::json::object());
        const Role role = arriving();
        if (role == Role::ToolCalls) return capture(nlohmann::json::object());
        const bool kept = role == Role::Root || role == Role::FirstChoice || role == Role::Delta;
        m_open.push_back(kept ? role : Role::Other);
        return true;
    }

    bool start_array(std::size_t) override {
        if (capturing()) return open(nlohmann::json::array());
        const Role role = arriving();
        if (role == Role::ToolCalls) return capture(nlohmann::json::array());
        m_open.push_back(role == Role::Choices ? role : Role::Other);
        return true;
    }

    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // What a value is to the chunk, known from its container and its key.
    enum class Role : std::uint8_t { Other, Root, Choices, FirstChoice, Delta, Content, ToolCalls };

    // Names the role of the value that follows the key; a repeated key drops what the earlier
    // value gave.
    Role key_role(std::string_view key) {
        switch (m_open.back()) {
            case Role::Root:
                if (key != "choices") return Role::Other;
                has_choices = false;
                m_choice_count = 0;
                content.clear();
                tool_calls.reset();
                return Role::Choices;
            case Role::FirstChoice:
                if (key != "delta") return Role::Other;
                content.clear();
                tool_calls.reset();
                return Role::Delta;
            case Role::Delta:
                if (key == "content") {
                    content.clear();
                    return Role::Content;
                }
                if (key == "tool_calls") {
                    tool_calls.reset();
                    return Role::ToolCalls;
                }
                return Role::Other;
            default:
                return Role::Other;
        }
    }

    // The role of the value that starts now, outside a captured value. A key names one value:
    // what an array holds has no role, apart from the elements of "choices".
    Role arriving() {
        if (m_open.empty()) return Role::Root;
        if (m_open.back() != Role::Choices) return std::exchange(m_key_role, Role::Other);
        has_choices = true;
        return m_choice_count++ == 0 ? Role::FirstChoice : Role::Other;
    }

    bool capturing() const { return !m_captured.empty(); }

    bool capture(nlohmann::json container) {
        tool_calls = std::move(container);
        m_captured.push_back(&*tool_calls);
        return true;
    }

    // Puts a value into the innermost open container of tool_calls; returns where it went.
    nlohmann::json* place(nlohmann::json&& item) {
        nlohmann::json& into = *m_captured.back();
        if (into.is_array()) {
            into.push_back(std::move(item));
            return &into.back();
        }
        nlohmann::json& slot = into[m_captured_key];
        slot = std::move(item);
        return &slot;
    }

    bool open(nlohmann::json&& container) {
        // A call list is a few levels deep; one nested without end is no call list, and the
        // event is dropped before it costs more.
        if (m_captured.size() >= kMaxToolArgumentDepth) return false;
        m_captured.push_back(place(std::move(container)));
        return true;
    }

    template <class T>
    bool value(T&& item) {
        if (capturing()) {
            place(nlohmann::json(std::forward<T>(item)));
            return true;
        }
        const Role role = arriving();
        if constexpr (std::is_same_v<std::decay_t<T>, std::string>)
            if (role == Role::Content) content = std::forward<T>(item);
        if (role == Role::ToolCalls) tool_calls = nlohmann::json(std::forward<T>(item));
        return true;
    }

    bool close() {
        if (capturing())
            m_captured.pop_back();
        else
            m_open.pop_back();
        return true;
    }

    std::vector<Role> m_open;                 // the roles of the containers open outside the capture
    Role m_key_role = Role::Other;            // the role of the value after the last key read
    std::size_t m_choice_count = 0;           // elements of "choices" begun so far
    std::vector<nlohmann::json*> m_captured;  // the containers open inside tool_calls
    std::string m_captured_key;
};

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
            // Past the bound the call is refused anyway; what came so far shows that it is too long.
            if (const auto* arguments = text_member(*function, "arguments");
                arguments != nullptr && slot.arguments.size() <= kMaxToolArgumentBytes)
                slot.arguments += *arguments;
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
            if (m_event_bytes > kMaxEventBytes) m_state = State::TooLarge;
            break;
        }
        const std::size_t end = static_cast<const char*>(found) - bytes.data();
        m_event_bytes += end + 1;
        if (m_event_bytes > kMaxEventBytes) {
            m_state = State::TooLarge;
            break;
        }
        if (m_partial.empty()) {
            line(bytes.substr(0, end), emit);
        } else {
            m_partial.append(bytes.substr(0, end));
            line(m_partial, emit);
            m_partial.clear();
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
    if (text.substr(0, kDataPrefix.size()) == kDataPrefix) {
        m_payloads.append(text.substr(kDataPrefix.size()));
        m_payload_ends.push_back(m_payloads.size());
    }
}

void EventStreamReader::finish_event(const Emit& emit) {
    m_event_bytes = 0;
    const std::string_view payloads = m_payloads;
    std::size_t begin = 0;
    for (const std::size_t end : m_payload_ends) {
        const std::string_view payload = payloads.substr(begin, end - begin);
        begin = end;
        if (payload == kDone) {
            m_state = State::Done;
            break;
        }
        data(payload, emit);
    }
    m_payloads.clear();
    m_payload_ends.clear();
}

void EventStreamReader::data(std::string_view payload, const Emit& emit) {
    DeltaReader delta;
    if (!delta.read(payload)) {
        // The parser refuses text that is not UTF-8, so only a refused text can need repairing.
        if (is_valid_utf8(payload)) return;
        delta = DeltaReader();
        if (!delta.read(repair_utf8(payload))) return;
    }
    if (!delta.has_choices) return;
    StreamChunk chunk;
    chunk.content = std::move(delta.content);
    if (delta.tool_calls) chunk.tool_calls = m_assembler.take(*delta.tool_calls);
    emit(std::move(chunk));
}

}  // namespace dravik::ai
