#include "json/bounded.h"

namespace dravik::json {

BoundedValue parse_bounded(std::string_view text, const ParseLimits& limits) {
    if (text.size() > limits.max_bytes) return {ParseOutcome::TooLarge, nullptr};
    bool too_deep = false;
    // The parser itself keeps its nesting on the heap; the callback only keeps it from building
    // containers past the limit (what it drops is skipped, not stored).
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        if (!opens || static_cast<std::size_t>(depth) < limits.max_depth) return true;
        too_deep = true;
        return false;
    };
    auto value = nlohmann::json::parse(text.begin(), text.end(), callback, false);
    if (value.is_discarded()) return {too_deep ? ParseOutcome::TooDeep : ParseOutcome::NotJson, nullptr};
    if (too_deep) return {ParseOutcome::TooDeep, nullptr};
    return {ParseOutcome::Ok, std::move(value)};
}

}  // namespace dravik::json
