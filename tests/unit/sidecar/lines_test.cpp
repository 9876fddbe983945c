/*
 * Cuts byte streams into pieces, feeds them to the splitter and compares the lines it hands to its
 * callback. The same stream must give the same lines however it is cut, and a line over the cap is
 * shortened without leaving half a character.
 */
#include "sidecar/lines.h"

#include <gtest/gtest.h>

namespace dravik::sidecar {
namespace {

// The chunk must be above zero or the loop never advances. finish() delivers a last line that has
// no newline, such as the "b" of "a\r\nb".
std::vector<std::string> split(std::string_view stream, std::size_t chunk, std::size_t cap = kMaxLineBytes) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string line) { lines.push_back(std::move(line)); }, cap);
    for (std::size_t at = 0; at < stream.size(); at += chunk) splitter.feed(stream.substr(at, chunk));
    splitter.finish();
    return lines;
}

TEST(LineSplitter, LinesWhateverTheChunking) {
    struct Case {
        std::string stream;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"mid\rdle\r\r\n", {"mid\rdle\r"}},
        {"caf\xC3\xA9\n", {"caf\xC3\xA9"}},
        {"x\xFFy\n", {"x\xEF\xBF\xBDy"}},
        // A truncated sequence is one replacement; a surrogate's bytes are three.
        {"\xE2\x82\n\xED\xA0\x80\n", {"\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
        {"\xC0\xAF\xF4\x90\x80\x80|\n",
         {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"}},
    };
    // Chunks of 1 split every "\r\n" and every multi-byte character, while 8192 takes each stream
    // whole.
    for (const auto& c : cases)
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{8192}})
            EXPECT_EQ(split(c.stream, chunk), c.lines) << c.stream << " / " << chunk;
}

TEST(LineSplitter, CutsLongLinesAtACharacterBoundary) {
    // The rest of a long line is discarded up to its newline, so "efgh" does not become a line and
    // "ok" starts afresh.
    EXPECT_EQ(split("abcdefgh\nok\n", 3, 4), (std::vector<std::string>{"abcd", "ok"}));
    // The cap falls inside "é": the half character is dropped, not replaced.
    EXPECT_EQ(split("abc\xC3\xA9z\n", 1, 4), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(split("ab\xE2\x82\xAC\n", 2, 4), (std::vector<std::string>{"ab"}));
    // The line's ending does not count towards the cap: four characters before "\r\n" just fit.
    EXPECT_EQ(split("abcd\r\n", 5, 4), (std::vector<std::string>{"abcd"}));
}

}  // namespace
}  // namespace dravik::sidecar
