#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

using dravik::is_valid_utf8;
using dravik::utf8_prefix;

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
