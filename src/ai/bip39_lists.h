#pragma once
// The BIP39 word lists of the other languages, compiled in beside the English one (util), so that
// a recovery phrase printed in any of them is found in what a tool sends to the chat service.

#include <array>
#include <string_view>

namespace dravik::ai {

struct Bip39List {
    std::string_view language;  // as the file is named: "italian", "chinese-simplified"
    std::string_view text;      // the file as compiled in: one word a line
};

inline constexpr std::size_t kBip39OtherLists = 7;

// Every list but English, in a fixed order.
const std::array<Bip39List, kBip39OtherLists>& bip39_other_lists();

}  // namespace dravik::ai
