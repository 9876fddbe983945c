#include "util/bip39_words.h"

#include <algorithm>

// DRAVIK_DATA_DIR is the source tree's data folder, set by the build.
__asm__(
    ".pushsection .rodata\n"
    ".balign 16\n"
    "dravik_bip39_english_begin:\n"
    ".incbin \"" DRAVIK_DATA_DIR
    "/bip39-english.txt\"\n"
    "dravik_bip39_english_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const char dravik_bip39_english_begin[];
extern "C" const char dravik_bip39_english_end[];

namespace dravik {
namespace {

// Builds the word table once; an embedded list of another shape is a build fault, so the table
// then stays partly empty and every phrase check fails rather than the process stopping.
std::array<std::string_view, kBip39WordCount> split_words() {
    std::array<std::string_view, kBip39WordCount> table{};
    std::string_view text = bip39_word_list_text();
    std::size_t index = 0;
    while (!text.empty() && index < kBip39WordCount) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) break;
        table[index++] = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    return table;
}

}  // namespace

std::string_view bip39_word_list_text() {
    return {dravik_bip39_english_begin,
            static_cast<std::size_t>(dravik_bip39_english_end - dravik_bip39_english_begin)};
}

const std::array<std::string_view, kBip39WordCount>& bip39_words() {
    static const auto table = split_words();
    return table;
}

bool is_bip39_word(std::string_view word) {
    const auto& table = bip39_words();
    return std::binary_search(table.begin(), table.end(), word);
}

}  // namespace dravik
