/*
 * Embeds seven word-list files in the program's read-only data and hands them out as string views.
 * The assembler block sets a begin and an end label around each file, the declarations below make
 * those labels visible to C++, and text_of turns each pair into a view. Nothing is copied or split
 * into words, so the views stay valid for the whole run. The zero byte after each end label lies
 * outside its view.
 */
#include "util/bip39_lists.h"

#include <cstddef>

// DRAVIK_DATA_DIR is the source tree's data folder, set by the build.
__asm__(
    ".pushsection .rodata\n"
    "dravik_bip39_chinese_simplified_begin:\n"
    ".incbin \"" DRAVIK_DATA_DIR
    "/bip39-chinese-simplified.txt\"\n"
    "dravik_bip39_chinese_simplified_end:\n"
    ".byte 0\n"
    "dravik_bip39_chinese_traditional_begin:\n"
    ".incbin \"" DRAVIK_DATA_DIR
    "/bip39-chinese-traditional.txt\"\n"
    "dravik_bip39_chinese_traditional_end:\n"
    ".byte 0\n"
    "dravik_bip39_french_begin:\n"
    ".incbin \"" DRAVIK_DATA_DIR
    "/bip39-french.txt\"\n"
    "dravik_bip39_french_end:\n"
    ".byte 0\n"
    "dravik_bip39_italian_begin:\n"
    ".incbin \"" DRAVIK_DATA_DIR
    "/bip39-italian.txt\"\n"
    "dravik_bip39_italian_end:\n"
    ".byte 0\n"
    "dravik_bip39_japanese_begin:\n"
    ".incbin \"" DRAVIK_DATA_DIR
    "/bip39-japanese.txt\"\n"
    "dravik_bip39_japanese_end:\n"
    ".byte 0\n"
    "dravik_bip39_korean_begin:\n"
    ".incbin \"" DRAVIK_DATA_DIR
    "/bip39-korean.txt\"\n"
    "dravik_bip39_korean_end:\n"
    ".byte 0\n"
    "dravik_bip39_spanish_begin:\n"
    ".incbin \"" DRAVIK_DATA_DIR
    "/bip39-spanish.txt\"\n"
    "dravik_bip39_spanish_end:\n"
    ".byte 0\n"
    ".popsection\n");

// The names must match the assembler labels exactly. They are declared as arrays because a label
// is the address of the text itself; declared as pointers, the file's first bytes would be read as
// an address.
extern "C" const char dravik_bip39_chinese_simplified_begin[];
extern "C" const char dravik_bip39_chinese_simplified_end[];
extern "C" const char dravik_bip39_chinese_traditional_begin[];
extern "C" const char dravik_bip39_chinese_traditional_end[];
extern "C" const char dravik_bip39_french_begin[];
extern "C" const char dravik_bip39_french_end[];
extern "C" const char dravik_bip39_italian_begin[];
extern "C" const char dravik_bip39_italian_end[];
extern "C" const char dravik_bip39_japanese_begin[];
extern "C" const char dravik_bip39_japanese_end[];
extern "C" const char dravik_bip39_korean_begin[];
extern "C" const char dravik_bip39_korean_end[];
extern "C" const char dravik_bip39_spanish_begin[];
extern "C" const char dravik_bip39_spanish_end[];

namespace dravik {
namespace {

// The length is the distance between the labels in bytes, not characters, which matters for the
// lists with multi-byte text.
std::string_view text_of(const char* begin, const char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

// The array is built on the first call, and the same reference is returned each time. A further
// language needs its file in the assembler block, two declarations, an entry here and a higher
// kBip39OtherLists.
const std::array<Bip39List, kBip39OtherLists>& bip39_other_lists() {
    static const std::array<Bip39List, kBip39OtherLists> lists = {
        Bip39List{"chinese-simplified",
                  text_of(dravik_bip39_chinese_simplified_begin, dravik_bip39_chinese_simplified_end)},
        Bip39List{"chinese-traditional",
                  text_of(dravik_bip39_chinese_traditional_begin, dravik_bip39_chinese_traditional_end)},
        Bip39List{"french", text_of(dravik_bip39_french_begin, dravik_bip39_french_end)},
        Bip39List{"italian", text_of(dravik_bip39_italian_begin, dravik_bip39_italian_end)},
        Bip39List{"japanese", text_of(dravik_bip39_japanese_begin, dravik_bip39_japanese_end)},
        Bip39List{"korean", text_of(dravik_bip39_korean_begin, dravik_bip39_korean_end)},
        Bip39List{"spanish", text_of(dravik_bip39_spanish_begin, dravik_bip39_spanish_end)}};
    return lists;
}

}  // namespace dravik
