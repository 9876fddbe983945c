#pragma once

#include <string>
#include <string_view>

namespace dravik {

bool is_valid_utf8(std::string_view text);
// Valid UTF-8 stays as it is; each maximal invalid piece (a stray byte, or the start of a
// character cut short) becomes one U+FFFD, as the Unicode Standard recommends and a browser's
// decoder does.
std::string repair_utf8(std::string_view text);
// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 character (the
// whole text when it fits). A cut anywhere else would leave a broken sequence at the end.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace dravik
