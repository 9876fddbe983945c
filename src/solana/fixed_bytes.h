#pragma once
// Fixed-size byte strings that Solana writes as base58 text: addresses, hashes, signatures.

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/codec.h"
#include "util/result.h"

namespace dravik::solana {

// Parse failures of base58 key text; these two texts reach the pages.
inline constexpr std::string_view kInvalidBase58 = "Invalid Base58 string";
inline constexpr std::string_view kWrongSize = "String is the wrong size";

template <std::size_t N, typename Tag>
class FixedBytes {
public:
    static constexpr std::size_t size = N;
    // The longest base58 text of N bytes: ceil(N * log(256) / log(58)).
    static constexpr std::size_t max_text_length = base58_max_text_length(N);

    constexpr FixedBytes() = default;
    constexpr explicit FixedBytes(const std::array<std::uint8_t, N>& bytes) : m_bytes(bytes) {}

    // Exactly N bytes, else nothing.
    static std::optional<FixedBytes> from_span(std::span<const std::uint8_t> bytes) {
        if (bytes.size() != N) return std::nullopt;
        FixedBytes value;
        std::copy(bytes.begin(), bytes.end(), value.m_bytes.begin());
        return value;
    }

    // The length is checked before decoding so that a long text costs nothing.
    static Result<FixedBytes, std::string> from_base58(std::string_view text) {
        if (text.size() > max_text_length) return fail(std::string(kWrongSize));
        auto decoded = base58_decode(text);
        if (!decoded) return fail(std::string(kInvalidBase58));
        auto value = from_span(*decoded);
        if (!value) return fail(std::string(kWrongSize));
        return *value;
    }

    std::string to_base58() const { return base58_encode(m_bytes); }

    const std::array<std::uint8_t, N>& bytes() const { return m_bytes; }
    std::span<const std::uint8_t, N> span() const { return std::span<const std::uint8_t, N>(m_bytes); }
    const std::uint8_t* data() const { return m_bytes.data(); }
    std::uint8_t* mutable_data() { return m_bytes.data(); }

    friend auto operator<=>(const FixedBytes&, const FixedBytes&) = default;
    friend bool operator==(const FixedBytes&, const FixedBytes&) = default;

private:
    std::array<std::uint8_t, N> m_bytes{};
};

}  // namespace dravik::solana
