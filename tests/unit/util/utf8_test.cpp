#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

using dravik::is_valid_utf8;
using dravik::repair_utf8;
using dravik::utf8_prefix;

// U+FFFD in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// One rule for every reader of outside bytes: each maximal broken piece (a byte that starts no
// character, or the start of a character cut short) becomes one U+FFFD.
TEST(RepairUtf8, EachBrokenPieceBecomesOneReplacement) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + kFffd + "b"},
        {"\xE2\x82", kFffd},         // cut short: one piece
        {"\xE2\x82z", kFffd + "z"},  // the same before more text
        {"\xF0\x9F\x98", kFffd},
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // a surrogate starts no character
        {"\xC0\xAF", kFffd + kFffd},                          // nor an overlong form
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\x80\x80", kFffd + kFffd},                          // stray continuations, one each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repair_utf8(c.in), c.want) << c.in;
        EXPECT_TRUE(is_valid_utf8(repair_utf8(c.in)));
    }
}

TEST(Utf8Prefix, CutsOnlyBetweenCharacters) {
    // "è" is 2 bytes, "€" 3, "😀" 4.
    const std::string text = "a\xC3\xA8\xE2\x82\xAC\xF0\x9F\x98\x80z";
    struct Case {
        std::size_t limit;
        std::string_view want;
    };
    const Case cases[] = {
        {0, ""},
        {1, "a"},
        {2, "a"},          // inside "è"
        {3, "a\xC3\xA8"},  // right after it
        {4, "a\xC3\xA8"},  // inside "€"
        {5, "a\xC3\xA8"},
        {6, "a\xC3\xA8\xE2\x82\xAC"},
        {9, "a\xC3\xA8\xE2\x82\xAC"},  // inside "😀"
        {10, "a\xC3\xA8\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {11, text},  // the whole text fits
        {100, text},
    };
    for (const auto& c : cases) {
        const auto got = utf8_prefix(text, c.limit);
        EXPECT_EQ(got, c.want) << "limit " << c.limit;
        EXPECT_LE(got.size(), c.limit);
        EXPECT_TRUE(is_valid_utf8(got)) << "limit " << c.limit;
    }
}

}  // namespace
