#include "solana/borsh.h"

namespace dravik::solana {

namespace {

template <typename T>
void put_le(Bytes& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string truncated(std::size_t wanted, std::size_t left) {
    return "unexpected end of data: needed " + std::to_string(wanted) + " bytes, " + std::to_string(left) +
           " left";
}

}  // namespace

void borsh_u8(Bytes& out, std::uint8_t value) {
    out.push_back(value);
}
void borsh_u32(Bytes& out, std::uint32_t value) {
    put_le(out, value);
}
void borsh_u64(Bytes& out, std::uint64_t value) {
    put_le(out, value);
}
void borsh_raw(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void borsh_pubkey(Bytes& out, const Pubkey& key) {
    borsh_raw(out, key.span());
}

void borsh_string(Bytes& out, std::string_view text) {
    borsh_u32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void borsh_string_list(Bytes& out, std::span<const std::string> items) {
    borsh_u32(out, static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items) borsh_string(out, item);
}

void borsh_optional_string(Bytes& out, const std::optional<std::string>& value) {
    if (!value) {
        out.push_back(0);
        return;
    }
    out.push_back(1);
    borsh_string(out, *value);
}

void compact_u16(Bytes& out, std::uint16_t value) {
    unsigned rest = value;
    while (true) {
        const auto low = static_cast<std::uint8_t>(rest & 0x7f);
        rest >>= 7;
        if (rest == 0) {
            out.push_back(low);
            return;
        }
        out.push_back(low | 0x80);
    }
}

Result<std::span<const std::uint8_t>, std::string> ByteReader::take(std::size_t count) {
    if (count > remaining()) return fail(truncated(count, remaining()));
    auto piece = m_bytes.subspan(m_offset, count);
    m_offset += count;
    return piece;
}

Result<std::uint8_t, std::string> ByteReader::u8() {
    auto piece = DRAVIK_TRY(take(1));
    return piece[0];
}

Result<std::uint32_t, std::string> ByteReader::u32() {
    auto piece = DRAVIK_TRY(take(4));
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | piece[static_cast<std::size_t>(i)];
    return value;
}

Result<std::uint64_t, std::string> ByteReader::u64() {
    auto piece = DRAVIK_TRY(take(8));
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | piece[static_cast<std::size_t>(i)];
    return value;
}

Result<Pubkey, std::string> ByteReader::pubkey() {
    auto piece = DRAVIK_TRY(take(32));
    return *Pubkey::from_span(piece);
}

Result<std::string, std::string> ByteReader::string(std::size_t max_length) {
    const std::uint32_t length = DRAVIK_TRY(u32());
    if (length > max_length)
        return fail("text length " + std::to_string(length) + " over the limit of " +
                    std::to_string(max_length));
    auto piece = DRAVIK_TRY(take(length));
    return std::string(piece.begin(), piece.end());
}

Result<std::uint16_t, std::string> ByteReader::compact_u16() {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 3; ++i) {
        const std::uint8_t byte = DRAVIK_TRY(u8());
        value |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * i);
        const bool more = (byte & 0x80) != 0;
        if (i == 2 && (byte & 0xfc) != 0) return fail(std::string("compact-u16 value out of range"));
        // A zero byte after a continuation would give a second encoding of the same value.
        if (i > 0 && byte == 0) return fail(std::string("compact-u16 value not in its shortest form"));
        if (!more) return static_cast<std::uint16_t>(value);
    }
    return fail(std::string("compact-u16 value out of range"));
}

}  // namespace dravik::solana
