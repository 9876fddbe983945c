#pragma once
// The BIP39 English word list, compiled into the program so that an installed binary needs no
// data folder: the signer builds and checks phrases with it, the masking finds phrases in a
// child's output with it.

#include <array>
#include <cstddef>
#include <string_view>

namespace dravik {

inline constexpr std::size_t kBip39WordCount = 2048;

// The list as compiled in (2048 words, each followed by '\n').
std::string_view bip39_word_list_text();
// The 2048 words in list order; the list is sorted, so lookups use binary search.
const std::array<std::string_view, kBip39WordCount>& bip39_words();
// Whether the lower-case word is one of them.
bool is_bip39_word(std::string_view word);

}  // namespace dravik
