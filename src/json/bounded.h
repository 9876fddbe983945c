#pragma once
// Parsing text from a peer that may be hostile: the text is refused when it is longer than the
// caller allows, and containers nested deeper than allowed are never built, so nothing that
// walks the value recursively later (copying, writing, comparing) can run out of stack.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace dravik::json {

struct ParseLimits {
    std::size_t max_bytes = 0;
    std::size_t max_depth = 0;  // containers within containers; a scalar alone has depth 0
};

enum class ParseOutcome { Ok, NotJson, TooLarge, TooDeep };

struct BoundedValue {
    ParseOutcome outcome = ParseOutcome::Ok;
    nlohmann::json value;  // null unless the outcome is Ok
};

// One JSON document (only white space may follow it). Time and memory stay linear in the text.
BoundedValue parse_bounded(std::string_view text, const ParseLimits& limits);

}  // namespace dravik::json
