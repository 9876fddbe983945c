#pragma once

#include <string>
#include <string_view>

namespace dravik {

bool is_valid_utf8(std::string_view text);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string repair_utf8(std::string_view text);
// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 character (the
// whole text when it fits). A cut anywhere else would leave a broken sequence at the end.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace dravik
