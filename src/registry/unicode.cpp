/*
 * Classifies code points by range tables and steps between bytes and code points. utf8_lossy turns
 * arbitrary bytes into valid text, while next_code_point walks text without validating it, so its
 * input must be valid already. is_blank joins that walk to the white space test.
 */
#include "registry/unicode.h"

#include <algorithm>

namespace dravik::registry {

namespace {

bool in_ranges(std::span<const CodePointRange> ranges, char32_t c) {
    // Needs ranges sorted by first and without overlap. The search finds the first range starting
    // after c, so only the one before it can hold c: with 10-20 and 30-40, 25 stops at the second
    // and fails against 20.
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), c,
                         [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return it != ranges.begin() && c <= std::prev(it)->last;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// For ASCII, or-ing with 0x20 folds upper case onto lower: 'Z' (0x5a) becomes 'z' (0x7a).
bool is_letter_or_number(char32_t c) {
    // ASCII first: names are mostly ASCII, and the table search is the slow path.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    return in_ranges(unicode_data::kLetterOrNumber, c);
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0d) || c == 0x20;
    return in_ranges(unicode_data::kWhiteSpace, c);
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // The mask strips the length marker, leaving 5, 4 or 3 bits of the lead. 0xC3 0xA8 gives 3,
    // then 3 << 6 | 0x28 = 0xE8.
    char32_t c = length == 1 ? lead : lead & (0x3f >> (length - 1));
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    at += length;
    return c;
}

bool is_blank(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size())
        if (!is_white_space(next_code_point(text, at))) return false;
    return true;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xbf;  // the allowed range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            // After E0 or F0 a lower second byte would make an overlong form; after F4 a higher
            // one would pass U+10FFFF.
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;  // no surrogates
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        }
        // Stray continuation bytes, C0, C1 and F5 upwards start no valid sequence.
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest valid prefix of the sequence is replaced as one.
        std::size_t good = 1;
        while (good < length && i + good < n) {
            const std::uint8_t next = bytes[i + good];
            const bool fits = good == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xbf;
            if (!fits) break;
            ++good;
        }
        if (good == length)
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        else
            out += kReplacement;
        // good is at least 1, so the loop advances, and the byte that did not fit is read again as
        // a lead: E2 82 41 gives one U+FFFD, then 'A'.
        i += good;
    }
    return out;
}

}  // namespace dravik::registry
