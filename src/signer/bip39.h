#pragma once
// BIP39 mnemonics with the English word list: entropy to phrase, phrase check, phrase to seed.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/bip39_words.h"
#include "util/result.h"

namespace dravik::signer::bip39 {

inline constexpr std::size_t kWordCount = kBip39WordCount;
inline constexpr std::size_t kSeedSize = 64;
// BIP39 fixes the PBKDF2 work factor; it is part of the standard, not a tuning knob.
inline constexpr int kSeedIterations = 2048;

// The English word list as compiled into the program (2048 words, each followed by '\n').
std::string_view word_list_text();
// The 2048 words in list order; the list is sorted, so lookups use binary search.
const std::array<std::string_view, kWordCount>& words();

// Phrase of 16, 20, 24, 28 or 32 bytes of entropy: words joined by single spaces.
Result<std::string> phrase_from_entropy(std::span<const std::uint8_t> entropy);

// A phrase after NFKD normalisation, split on whitespace, every word in the list, a supported
// length and a matching checksum. Gives the words joined by single spaces (the canonical form).
Result<std::string> parse_phrase(std::string_view phrase);

// NFKD form of UTF-8 text; an error for text that is not valid UTF-8.
Result<std::string> nfkd(std::string_view text);

// The 64-byte BIP39 seed of a canonical phrase: PBKDF2-HMAC-SHA512 with the salt
// "mnemonic" + NFKD(passphrase). The caller wipes the seed.
Result<std::array<std::uint8_t, kSeedSize>> seed_from_phrase(std::string_view canonical_phrase,
                                                             std::string_view passphrase);

}  // namespace dravik::signer::bip39
