#pragma once

#include <string>
#include <string_view>

namespace dravik {

bool is_valid_utf8(std::string_view text);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string repair_utf8(std::string_view text);

}  // namespace dravik
