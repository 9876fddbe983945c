#pragma once
// Borsh forms (little-endian integers, u32-length-prefixed texts and lists, a 0/1 byte before an
// optional value) written onto a growing byte list, and a bounds-checked reader for bytes that
// come from outside (transactions, account data).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "solana/pubkey.h"
#include "util/result.h"

namespace dravik::solana {

using Bytes = std::vector<std::uint8_t>;

void borsh_u8(Bytes& out, std::uint8_t value);
void borsh_u32(Bytes& out, std::uint32_t value);
void borsh_u64(Bytes& out, std::uint64_t value);
void borsh_raw(Bytes& out, std::span<const std::uint8_t> bytes);
void borsh_pubkey(Bytes& out, const Pubkey& key);
// Texts over 4 GiB cannot be written in this form; the IPC layer never carries such a text.
void borsh_string(Bytes& out, std::string_view text);
void borsh_string_list(Bytes& out, std::span<const std::string> items);
void borsh_optional_string(Bytes& out, const std::optional<std::string>& value);

// Solana's compact-u16 ("shortvec") length: 7 bits per byte, low bits first, at most 3 bytes.
void compact_u16(Bytes& out, std::uint16_t value);

// Reads fixed-width and length-prefixed values, failing (never reading past the end) when the
// bytes run out. Lengths read from the input are checked against what remains before use.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    Result<std::uint8_t, std::string> u8();
    Result<std::uint32_t, std::string> u32();
    Result<std::uint64_t, std::string> u64();
    Result<std::span<const std::uint8_t>, std::string> take(std::size_t count);
    Result<Pubkey, std::string> pubkey();
    // A Borsh text whose length is at most max_length bytes (and what remains).
    Result<std::string, std::string> string(std::size_t max_length);
    Result<std::uint16_t, std::string> compact_u16();

    std::size_t remaining() const { return m_bytes.size() - m_offset; }
    std::size_t offset() const { return m_offset; }
    bool at_end() const { return remaining() == 0; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

}  // namespace dravik::solana
