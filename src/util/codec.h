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

// Standard base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace dravik
