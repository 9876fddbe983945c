#include "context/key_material.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <unordered_set>

#include "util/bip39_lists.h"
#include "util/bip39_words.h"
#include "util/codec.h"

namespace dravik::context {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    // Bytes of a multi-byte UTF-8 character count as letters, so "café" stays one word.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

// Whether the array opening at `open` ('[') holds exactly 64 integers from 0 to 255 and nothing
// else but commas and white space; `end` is where the scan stopped, so the caller goes on from there.
bool byte_array_at(std::string_view text, std::size_t open, std::size_t& end) {
    std::size_t i = open + 1;
    std::size_t count = 0;
    bool expect_number = true;  // after "[" or ","
    while (i < text.size()) {
        const char c = text[i];
        if (is_space(c)) {
            ++i;
        } else if (is_digit(c) && expect_number) {
            unsigned value = 0;
            std::size_t digits = 0;
            while (i < text.size() && is_digit(text[i])) {
                if (++digits > 3) break;
                value = value * 10 + static_cast<unsigned>(text[i] - '0');
                ++i;
            }
            if (digits > 3 || value > 255 || ++count > kKeypairBytes) break;
            expect_number = false;
        } else if (c == ',' && !expect_number) {
            expect_number = true;
            ++i;
        } else if (c == ']') {
            // A trailing comma, as JavaScript and Rust allow, still ends a byte array.
            end = i;
            return count == kKeypairBytes;
        } else {
            break;  // a sign, a fraction, a name: data, not bytes
        }
    }
    end = i;
    return false;
}

bool holds_byte_array(std::string_view text) {
    std::size_t at = text.find('[');
    while (at != std::string_view::npos) {
        std::size_t end = at;
        if (byte_array_at(text, at, end)) return true;
        at = text.find('[', std::max(end, at + 1));
    }
    return false;
}

bool is_base64_body(std::string_view line) {
    if (line.size() < 16) return false;
    return std::all_of(line.begin(), line.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/' || c == '=';
    });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// A "-----BEGIN ... PRIVATE KEY-----" line with a base64 body after it (past any header lines,
// "Proc-Type: ..."): a file that only names the marker, as a parser's source does, has none.
bool holds_pem_private_key(std::string_view text) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    std::size_t at = text.find(kBegin);
    while (at != std::string_view::npos) {
        const std::size_t line_end = std::min(text.find('\n', at), text.size());
        const std::string_view marker = text.substr(at, line_end - at);
        if (marker.find("PRIVATE KEY") != std::string_view::npos &&
            marker.find("-----", kBegin.size()) != std::string_view::npos) {
            std::size_t next = line_end + 1;
            for (int lines = 0; lines < 8 && next < text.size(); ++lines) {
                const std::size_t end = std::min(text.find('\n', next), text.size());
                const std::string_view line = trim(text.substr(next, end - next));
                if (is_base64_body(line)) return true;
                if (!line.empty() && line.find(':') == std::string_view::npos) break;
                next = end + 1;
            }
        }
        at = text.find(kBegin, at + 1);
    }
    return false;
}

// Every BIP39 list, English first, each as a set of its words (views into the compiled-in text).
using WordSet = std::unordered_set<std::string_view>;
constexpr std::size_t kLanguages = 1 + kBip39OtherLists;

const std::array<WordSet, kLanguages>& word_sets() {
    static const std::array<WordSet, kLanguages> sets = [] {
        std::array<WordSet, kLanguages> made;
        auto take = [](std::string_view text, WordSet& into) {
            for (std::size_t at = 0; at < text.size();) {
                std::size_t end = text.find('\n', at);
                if (end == std::string_view::npos) end = text.size();
                if (end > at) into.insert(text.substr(at, end - at));
                at = end + 1;
            }
        };
        take(bip39_word_list_text(), made[0]);
        for (std::size_t i = 0; i < kBip39OtherLists; ++i) take(bip39_other_lists()[i].text, made[i + 1]);
        return made;
    }();
    return sets;
}

// The ideographic space that separates the words of a Japanese phrase.
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
// Longer than any word of any list: a run of letters this long is no word of a phrase.
constexpr std::size_t kLongestWord = 64;

// Twelve or more words of one list in a row, whatever stands between them that is not a word:
// spaces (the ideographic one too), line breaks, commas, quotes, hyphens, the numbers of a
// numbered list.
bool holds_phrase(std::string_view text) {
    const auto& sets = word_sets();
    std::array<std::size_t, kLanguages> runs{};
    std::string word;
    std::size_t i = 0;
    auto separator_at = [&](std::size_t at) {
        return !is_letter(text[at]) || text.substr(at, kIdeographicSpace.size()) == kIdeographicSpace;
    };
    while (i < text.size()) {
        if (separator_at(i)) {
            i += text.substr(i, kIdeographicSpace.size()) == kIdeographicSpace ? kIdeographicSpace.size() : 1;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && !separator_at(i)) ++i;
        const std::size_t length = i - start;
        word.assign(length <= kLongestWord ? text.substr(start, length) : std::string_view{});
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (std::size_t language = 0; language < kLanguages; ++language) {
            const bool listed = !word.empty() && sets[language].count(word) != 0;
            runs[language] = listed ? runs[language] + 1 : 0;
            if (runs[language] >= kPhraseWords) return true;
        }
    }
    return false;
}

bool is_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The whole file one value that decodes to a keypair's 64 bytes: hex (with or without 0x),
// base58 as wallets export it, or base64. A value among other text may be a signature or a hash.
bool is_encoded_keypair(std::string_view text) {
    text = trim(text);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = trim(text.substr(1, text.size() - 2));
    if (text.empty() || text.size() > 200) return false;
    if (std::any_of(text.begin(), text.end(), is_space)) return false;
    std::string_view hex = text;
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.remove_prefix(2);
    if (hex.size() == 2 * kKeypairBytes && is_hex(hex)) return true;
    const auto base58 = base58_decode_bounded(text, kKeypairBytes);
    if (base58.bytes && base58.bytes->size() == kKeypairBytes) return true;
    const auto base64 = base64_decode(text);
    return base64 && base64->size() == kKeypairBytes;
}

}  // namespace

std::optional<std::string_view> key_material_in(std::string_view text) {
    if (holds_byte_array(text)) return "a keypair as a byte array";
    if (holds_pem_private_key(text)) return "a PEM private key";
    if (holds_phrase(text)) return "a recovery phrase";
    if (is_encoded_keypair(text)) return "an encoded keypair";
    return std::nullopt;
}

}  // namespace dravik::context
