/*
 * Turns bytes into base58, base64 and lower-case hex text, and reads base58 and base64 back.
 * Base58 treats its input as one large number, so its cost grows with the square of the length;
 * base64 and hex go through theirs once in small fixed groups. Each decoder looks characters up in
 * a table built at compile time from the alphabet its encoder writes with, so the two directions
 * stay in step. Malformed text ends a decode with nullopt, with no partial result.
 */
#include "util/codec.h"

#include <array>

namespace dravik {
namespace {

constexpr char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its digit value, or -1 when it is not in the alphabet. All 256 byte values
// have an entry, so a lookup through unsigned char stays in range.
constexpr std::array<std::int8_t, 256> make_base58_index() {
    std::array<std::int8_t, 256> index{};
    for (auto& v : index) v = -1;
    // Stopping at 58 leaves out the literal's terminating NUL, which must stay -1.
    for (int i = 0; i < 58; ++i)
        index[static_cast<unsigned char>(kBase58Alphabet[i])] = static_cast<std::int8_t>(i);
    return index;
}
constexpr auto kBase58Index = make_base58_index();

constexpr std::array<std::int8_t, 256> make_base64_index() {
    std::array<std::int8_t, 256> index{};
    for (auto& v : index) v = -1;
    for (int i = 0; i < 64; ++i)
        index[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    return index;
}
constexpr auto kBase64Index = make_base64_index();

}  // namespace

// Leading zero bytes add nothing to the number, so they are counted apart and written as one '1'
// each. The single byte 58 becomes the digits 1 and 0, hence "21"; empty input gives empty text.
std::string base58_encode(std::span<const std::uint8_t> bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
    // log(256)/log(58) ~ 1.366: enough digits for the number.
    std::vector<std::uint8_t> digits((bytes.size() - zeros) * 138 / 100 + 1, 0);
    std::size_t length = 0;
    for (std::size_t i = zeros; i < bytes.size(); ++i) {
        unsigned carry = bytes[i];
        std::size_t j = 0;
        // Multiplies the number so far by 256 and adds the byte, from the last digit back. A zero
        // carry must not stop it while digits in use are still unmultiplied.
        for (auto it = digits.rbegin(); (carry != 0 || j < length) && it != digits.rend(); ++it, ++j) {
            carry += 256u * *it;
            *it = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        length = j;
    }
    auto it = digits.begin() + static_cast<std::ptrdiff_t>(digits.size() - length);
    while (it != digits.end() && *it == 0) ++it;
    std::string out(zeros, '1');
    for (; it != digits.end(); ++it) out += kBase58Alphabet[*it];
    return out;
}

std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text) {
    std::size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '1') ++zeros;
    // The number in 32-bit limbs, least significant first, taking five digits per step
    // (58^5 < 2^32): a twentieth of the work of one digit into bytes at a time.
    std::vector<std::uint32_t> limbs;
    limbs.reserve((text.size() - zeros) * 733 / 4000 + 1);
    std::size_t i = zeros;
    while (i < text.size()) {
        std::uint32_t group = 0;
        std::uint32_t scale = 1;
        for (std::size_t taken = 0; taken < 5 && i < text.size(); ++taken, ++i) {
            const int value = kBase58Index[static_cast<unsigned char>(text[i])];
            if (value < 0) return std::nullopt;
            group = group * 58 + static_cast<std::uint32_t>(value);
            // Follows the digits really read, so a shorter last group shifts the limbs by the
            // right power of 58.
            scale *= 58;
        }
        std::uint64_t carry = group;
        for (auto& limb : limbs) {
            // Cannot overflow: limb and carry fit in 32 bits and scale is at most 58^5.
            carry += static_cast<std::uint64_t>(limb) * scale;
            limb = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    std::vector<std::uint8_t> out(zeros, 0);
    out.reserve(zeros + limbs.size() * 4);
    bool leading = true;
    for (auto limb = limbs.rbegin(); limb != limbs.rend(); ++limb) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto byte = static_cast<std::uint8_t>(*limb >> shift);
            // Drops the padding of the top limb only: a limb of 58 yields one byte, not four.
            // Later zeros belong to the number.
            if (leading && byte == 0) continue;
            leading = false;
            out.push_back(byte);
        }
    }
    return out;
}

// For 32 bytes the limit is 44 characters. Length is checked first, so overlong text is TooLong
// even if it also holds bad characters.
Base58Decoded base58_decode_bounded(std::string_view text, std::size_t max_bytes) {
    if (text.size() > base58_max_text_length(max_bytes)) return {std::nullopt, Base58Error::TooLong};
    auto bytes = base58_decode(text);
    if (!bytes) return {std::nullopt, Base58Error::Invalid};
    // A text at the length limit can still stand for one byte more than the field holds.
    if (bytes->size() > max_bytes) return {std::nullopt, Base58Error::TooLong};
    // The error here is a filler; it has meaning only when bytes is empty.
    return {std::move(bytes), Base58Error::Invalid};
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    // One byte left over gives two characters and "==", two give three and "=": "M" becomes
    // "TQ==", "Ma" becomes "TWE=".
    if (i + 1 == bytes.size()) {
        unsigned v = bytes[i] << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding counts only in the last two places of the final group; elsewhere '=' meets
            // the table's -1 and is refused.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                // A character after padding, as in "TQ=A", is refused.
                if (pad != 0) return std::nullopt;
                v[k] = kBase64Index[static_cast<unsigned char>(c)];
                if (v[k] < 0) return std::nullopt;
            }
        }
        unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xff));
    }
    return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

}  // namespace dravik
