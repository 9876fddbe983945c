/*
 * Checks the base58 codec against a slow decoder kept here, since a round trip alone would miss a
 * mistake that encoder and decoder share. Random bytes and hand-picked texts go through both
 * decoders, and the bounded variant must tell a text that is too long from an invalid one.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/codec.h"

namespace dravik {
namespace {

// The textbook decoder, one digit into bytes at a time: the reference for the faster one.
std::optional<std::vector<std::uint8_t>> reference_decode(std::string_view text) {
    static const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::vector<std::uint8_t> number;  // big-endian
    for (char c : text) {
        auto digit = alphabet.find(c);
        if (digit == std::string::npos) return std::nullopt;
        unsigned carry = static_cast<unsigned>(digit);
        // Multiplies the number by 58 and adds the digit, lowest byte first. For "z1", 57 becomes
        // 3306: 234 stays in the byte and the carry of 12 is inserted in front, giving {12, 234}.
        for (auto it = number.rbegin(); it != number.rend(); ++it) {
            carry += 58u * *it;
            *it = static_cast<std::uint8_t>(carry);
            carry >>= 8;
        }
        for (; carry != 0; carry >>= 8) number.insert(number.begin(), static_cast<std::uint8_t>(carry));
    }
    // Leading '1' digits add nothing to the number, yet each stands for one zero byte: "11z1"
    // gives {0, 0, 12, 234}.
    std::size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '1') ++zeros;
    std::size_t skip = 0;
    while (skip < number.size() && number[skip] == 0) ++skip;
    std::vector<std::uint8_t> out(zeros, 0);
    out.insert(out.end(), number.begin() + static_cast<std::ptrdiff_t>(skip), number.end());
    return out;
}

TEST(Base58, DecodesLikeTheReferenceAndRoundTrips) {
    // A fixed seed, so a failure repeats with the same bytes.
    std::mt19937 random(58);
    for (std::size_t size : {0, 1, 2, 3, 4, 5, 6, 9, 31, 32, 33, 64, 100, 257, 1232}) {
        for (std::size_t zeros : {0, 1, 3}) {
            std::vector<std::uint8_t> bytes(zeros, 0);
            for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
            const std::string text = base58_encode(bytes);
            EXPECT_EQ(base58_decode(text), bytes) << text;
            EXPECT_EQ(base58_decode(text), reference_decode(text)) << text;
        }
    }
    for (const char* text : {"", "1", "111", "z", "zzzzz", "zzzzzz", "2NEpo7TZRRrLZSi2U", "11z1"})
        EXPECT_EQ(base58_decode(text), reference_decode(text)) << text;
    for (const char* text : {"0", "O", "I", "l", "abc0", "zzzzz+"}) EXPECT_FALSE(base58_decode(text)) << text;
}

TEST(Base58, BoundedDecodeRefusesWhatTheFieldCannotHold) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        bool decoded;
        Base58Error error;
    };
    // Where decoded is true, the error is only a filler and is not compared. The 44 'z' row passes
    // the length limit, so only the size of the decoded number can refuse it.
    const Case cases[] = {
        {base58_encode(std::vector<std::uint8_t>(32, 0xff)), 32, true, Base58Error::Invalid},
        {base58_encode(std::vector<std::uint8_t>(33, 0xff)), 32, false, Base58Error::TooLong},
        {std::string(32, '1'), 32, true, Base58Error::Invalid},
        {std::string(33, '1'), 32, false, Base58Error::TooLong},  // 33 zero bytes, within 44 digits
        {std::string(44, 'z'), 32, false, Base58Error::TooLong},  // at the length limit, 33 bytes
        {std::string(45, 'z'), 32, false, Base58Error::TooLong},
        {"0OIl", 32, false, Base58Error::Invalid},
        {std::string(10'000'000, '0'), 1232, false, Base58Error::TooLong},  // measured, not read
    };
    for (const auto& c : cases) {
        auto decoded = base58_decode_bounded(c.text, c.max_bytes);
        EXPECT_EQ(decoded.bytes.has_value(), c.decoded) << c.text.substr(0, 50);
        if (!c.decoded) {
            EXPECT_EQ(decoded.error, c.error) << c.text.substr(0, 50);
        }
    }
    // 32 bytes are 256 bits, and at about 5.858 bits a digit that is 43.7, rounded up to 44.
    EXPECT_EQ(base58_max_text_length(32), 44u);
    EXPECT_EQ(base58_max_text_length(64), 88u);
    EXPECT_EQ(base58_max_text_length(1232), 1683u);
}

}  // namespace
}  // namespace dravik
