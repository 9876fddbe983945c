/*
 * Supplies the parts of record reading and writing that need no template: error texts, a parser
 * that notes repeated keys, key sorting and two depth checks. Repetition travels inside the value
 * itself: parse_text() adds a marker member to the object, and has_duplicate() looks it up when a
 * record field is read. sorted() recurses through the value it is given, so the depth checks
 * belong before it.
 */
#include "json/record.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "util/files.h"
#include "util/json_text.h"

namespace dravik::json {

namespace {

// Keeps a float recognisable in messages: 42.0 prints as `42.0`, not `42`. Below 1e16 a whole
// number has at most 16 digits, so with sign, ".0" and terminator it needs 20 of the 32 bytes.
// Fractions, larger values, NaN and infinities take the JSON writer's form.
std::string float_text(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", v);
        return buf;
    }
    Value number = v;
    return json_text(number);
}

}  // namespace

std::string describe_unexpected(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        // The parser stores non-negative integers as unsigned and negative ones as signed; reading
        // each as its own type keeps values above the int64 maximum correct.
        case Value::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Value::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Value::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Value::value_t::string:
            return "string " + quote_text(value.get<std::string>());
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        case Value::value_t::binary:
            return "byte array";
        case Value::value_t::discarded:
            return "unit value";
    }
    return "value";
}

std::string invalid_type(const Value& value, std::string_view expected) {
    return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}

// An object without the marker, including one not built by parse_text(), reports no duplicates.
bool has_duplicate(const Value& object, std::string_view key) {
    auto marker = object.find(std::string(kDuplicateMarker));
    if (marker == object.end() || !marker->is_array()) return false;
    for (const auto& repeated : *marker)
        if (repeated.is_string() && repeated.get_ref<const std::string&>() == key) return true;
    return false;
}

std::string pretty(const Ordered& value) {
    return json_text(value, 2);
}

Value sorted(const Ordered& value) {
    switch (value.type()) {
        case Ordered::value_t::object: {
            Value out = Value::object();
            // Value keeps its keys in an ordered map, so inserting is what sorts: {"b":1,"a":2}
            // becomes {"a":2,"b":1}. Arrays keep their order.
            for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sorted(it.value());
            return out;
        }
        case Ordered::value_t::array: {
            Value out = Value::array();
            for (const auto& item : value) out.push_back(sorted(item));
            return out;
        }
        case Ordered::value_t::null:
            return nullptr;
        case Ordered::value_t::boolean:
            return value.get<bool>();
        case Ordered::value_t::number_integer:
            return value.get<std::int64_t>();
        case Ordered::value_t::number_unsigned:
            return value.get<std::uint64_t>();
        case Ordered::value_t::number_float:
            return value.get<double>();
        case Ordered::value_t::string:
            return value.get<std::string>();
        // Binary and discarded values have no counterpart here and become null.
        default:
            return nullptr;
    }
}

Result<Value, std::string> parse_text(std::string_view text) {
    // One set of seen keys per open object; a repeated key is noted on the object when it closes.
    std::vector<std::set<std::string>> seen;
    // Grows and shrinks in step with seen, so back() in both belongs to the innermost open object.
    std::vector<std::vector<std::string>> repeated;
    auto callback = [&](int, Value::parse_event_t event, Value& parsed) {
        switch (event) {
            case Value::parse_event_t::object_start:
                seen.emplace_back();
                repeated.emplace_back();
                break;
            case Value::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                // A key is listed once per repetition: {"a":1,"a":2,"a":3} keeps 3 and lists "a"
                // twice.
                if (!seen.back().insert(key).second) repeated.back().push_back(key);
                break;
            }
            case Value::parse_event_t::object_end:
                // Only at object_end does parsed hold the finished object, so the marker must be
                // added here, before the lists are popped.
                if (!repeated.back().empty()) parsed[std::string(kDuplicateMarker)] = repeated.back();
                seen.pop_back();
                repeated.pop_back();
                break;
            default:
                break;
        }
        return true;
    };
    try {
        return Value::parse(text.begin(), text.end(), callback);
    } catch (const Value::exception& e) {
        return fail(std::string(e.what()));
    }
}

// Walks with a heap-held list of pointers, so nothing is copied and deep nesting costs no call
// stack.
bool deeper_than(const Value& value, std::size_t limit) {
    std::vector<std::pair<const Value*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [current, depth] = pending.back();
        pending.pop_back();
        // Scalars are dropped before the depth test: with limit 1, [5] passes although 5 sits at
        // depth 2, while [[5]] is too deep.
        if (!current->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& item : *current) pending.emplace_back(&item, depth + 1);
    }
    return false;
}

bool text_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string and brackets after it
            // stay uncounted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Stops at the first bracket past the limit: with limit 2, "[[[" returns at the third
            // character.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth test above keeps a stray closing bracket from wrapping the unsigned count;
            // whether bracket kinds match is left to the parser.
            --depth;
        }
    }
    return false;
}

}  // namespace dravik::json
