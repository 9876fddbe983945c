#include "registry/accounts.h"

#include "registry/unicode.h"
#include "solana/borsh.h"

namespace dravik::registry {

namespace {

using solana::ByteReader;

std::uint64_t u64_at(std::span<const std::uint8_t> data, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(data[offset + i]) << (8 * i);
    return value;
}

Result<std::string, std::string> text(ByteReader& reader, std::string_view what) {
    const std::uint32_t length = DRAVIK_TRY(reader.u32());
    auto bytes = reader.take(length);
    if (bytes.is_error())
        return fail(std::string(what) + " of " + std::to_string(length) + " bytes runs past the end");
    return utf8_lossy(bytes.value());
}

// A count of entries of at least min_entry_size bytes each cannot exceed what remains: checked
// before any entry is read, so that a huge count fails at once instead of looping.
Result<std::uint32_t, std::string> count(ByteReader& reader, std::size_t min_entry_size,
                                         std::string_view what) {
    const std::uint32_t n = DRAVIK_TRY(reader.u32());
    if (static_cast<std::uint64_t>(n) * min_entry_size > reader.remaining())
        return fail(std::string(what) + " of " + std::to_string(n) + " entries runs past the end");
    return n;
}

Status<std::string> skip_text(ByteReader& reader, std::string_view what) {
    const std::uint32_t length = DRAVIK_TRY(reader.u32());
    if (reader.take(length).is_error())
        return fail(std::string(what) + " of " + std::to_string(length) + " bytes runs past the end");
    return ok();
}

}  // namespace

Result<AgentAccountData, std::string> decode_agent_account(std::span<const std::uint8_t> data) {
    ByteReader reader(data);
    auto head = reader.take(kAccountOwnerOffset);
    if (head.is_error())
        return fail("agent account of " + std::to_string(data.size()) + " bytes is cut short");
    AgentAccountData agent;
    auto owner = reader.pubkey();
    if (owner.is_error())
        return fail("agent account of " + std::to_string(data.size()) + " bytes is cut short");
    agent.owner = owner.value();
    agent.name = DRAVIK_TRY(text(reader, "name"));
    agent.description = DRAVIK_TRY(text(reader, "description"));

    const std::uint32_t protocols = DRAVIK_TRY(count(reader, 4, "protocol list"));
    for (std::uint32_t i = 0; i < protocols; ++i)
        agent.protocols.push_back(DRAVIK_TRY(text(reader, "protocol")));

    // Each capability: a text and a list of pairs of texts.
    const std::uint32_t capabilities = DRAVIK_TRY(count(reader, 8, "capability list"));
    for (std::uint32_t i = 0; i < capabilities; ++i) {
        DRAVIK_TRY(skip_text(reader, "capability"));
        const std::uint32_t pairs = DRAVIK_TRY(count(reader, 8, "capability pair list"));
        for (std::uint32_t j = 0; j < 2 * pairs; ++j) DRAVIK_TRY(skip_text(reader, "capability pair"));
    }

    // Each tier: a text, a u64 price, a u32 limit and a text.
    const std::uint32_t tiers = DRAVIK_TRY(count(reader, 20, "pricing list"));
    for (std::uint32_t i = 0; i < tiers; ++i) {
        DRAVIK_TRY(skip_text(reader, "tier id"));
        if (reader.take(12).is_error()) return fail(std::string("pricing tier runs past the end"));
        DRAVIK_TRY(skip_text(reader, "token type"));
    }
    return agent;
}

std::optional<AgentStats> decode_stats(std::span<const std::uint8_t> data, std::size_t min_size) {
    if (data.size() < min_size || data.size() < kStatsSizeWithoutReputation) return std::nullopt;
    AgentStats stats;
    stats.total_calls = u64_at(data, 8);
    stats.volume_lamports = u64_at(data, 16);
    if (data.size() >= kStatsSize)
        stats.reputation = static_cast<std::uint32_t>(data[24]) | static_cast<std::uint32_t>(data[25]) << 8 |
                           static_cast<std::uint32_t>(data[26]) << 16 |
                           static_cast<std::uint32_t>(data[27]) << 24;
    return stats;
}

std::optional<std::uint64_t> decode_stake(std::span<const std::uint8_t> data) {
    if (data.size() < 16) return std::nullopt;
    return u64_at(data, 8);
}

bool is_active_escrow(std::span<const std::uint8_t> data) {
    return data.size() >= 80 && u64_at(data, 72) != 0;
}

}  // namespace dravik::registry
