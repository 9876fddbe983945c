#pragma once
// The BIP39 word lists of the other languages, compiled in beside the English one
// (bip39_words.h), so that a recovery phrase written in any of them is found: in what a tool sends
// to the chat service, and in a file a tool is asked to read.

#include <array>
#include <string_view>

namespace dravik {

struct Bip39List {
    std::string_view language;  // as the file is named: "italian", "chinese-simplified"
    std::string_view text;      // the file as compiled in: one word a line
};

inline constexpr std::size_t kBip39OtherLists = 7;

// Every list but English, in a fixed order.
const std::array<Bip39List, kBip39OtherLists>& bip39_other_lists();

}  // namespace dravik
