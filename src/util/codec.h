#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravik {

// Base58 with the Bitcoin alphabet and no check bytes (Solana keys, signatures, transactions).
std::string base58_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text);

// The longest base58 text of at most max_bytes bytes: ceil(max_bytes * log(256) / log(58)).
constexpr std::size_t base58_max_text_length(std::size_t max_bytes) {
    return (max_bytes * 1366 + 999) / 1000;
}

// Decoding costs the square of the length, so text from outside is measured against what its
// field can hold before any of it is decoded.
enum class Base58Error { Invalid, TooLong };
struct Base58Decoded {
    std::optional<std::vector<std::uint8_t>> bytes;
    Base58Error error = Base58Error::Invalid;  // when there are no bytes
};
Base58Decoded base58_decode_bounded(std::string_view text, std::size_t max_bytes);

// Standard base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace dravik
