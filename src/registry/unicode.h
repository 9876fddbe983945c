#pragma once
// The character classes the agent rules speak of, by the Unicode data rather than the C locale:
// a letter or number is Alphabetic or of general category Nd, Nl or No; white space is
// White_Space. The ranges are generated (tools/make_unicode_table.py).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dravik::registry {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

namespace unicode_data {
extern const std::span<const CodePointRange> kLetterOrNumber;
extern const std::span<const CodePointRange> kWhiteSpace;
}  // namespace unicode_data

bool is_letter_or_number(char32_t c);
bool is_white_space(char32_t c);

// The code point that starts at `at` in valid UTF-8, moving `at` past it.
char32_t next_code_point(std::string_view text, std::size_t& at);

// Empty once white space is removed from both ends.
bool is_blank(std::string_view text);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD (maximal subparts, as the
// Unicode standard recommends).
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace dravik::registry
