#pragma once
// The one writer of JSON text at the boundaries (replies, events, files). It never throws: a
// string that is not valid UTF-8 is written with U+FFFD in place of the bad bytes, where the
// library's plain dump() would throw on the main thread.

#include <nlohmann/json.hpp>
#include <string>

namespace dravik {

// Compact text (indent < 0), or one member per line with that many spaces of indentation.
std::string json_text(const nlohmann::json& value, int indent = -1);
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace dravik
