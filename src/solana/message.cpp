#include "solana/message.h"

#include <algorithm>
#include <limits>

namespace dravik::solana {

namespace {

constexpr std::size_t kMaxAccounts = 256;  // indices are one byte

struct KeyFlags {
    Pubkey key;
    bool signer = false;
    bool writable = false;
};

void note(std::vector<KeyFlags>& keys, const Pubkey& key, bool signer, bool writable) {
    for (auto& entry : keys) {
        if (entry.key == key) {
            entry.signer = entry.signer || signer;
            entry.writable = entry.writable || writable;
            return;
        }
    }
    keys.push_back({key, signer, writable});
}

int group_of(const KeyFlags& flags) {
    if (flags.signer) return flags.writable ? 0 : 1;
    return flags.writable ? 2 : 3;
}

// Every key of the instructions is in the list, at most 256 long.
std::uint8_t index_of(const std::vector<Pubkey>& keys, const Pubkey& key) {
    auto it = std::find(keys.begin(), keys.end(), key);
    return static_cast<std::uint8_t>(it - keys.begin());
}

}  // namespace

Result<Message, std::string> Message::compile(std::span<const Instruction> instructions, const Pubkey& payer,
                                              const Hash& recent_blockhash) {
    std::vector<KeyFlags> keys;
    note(keys, payer, true, true);
    for (const auto& instruction : instructions) {
        for (const auto& meta : instruction.accounts)
            note(keys, meta.pubkey, meta.is_signer, meta.is_writable);
        note(keys, instruction.program_id, false, false);
    }
    if (keys.size() > kMaxAccounts)
        return fail("too many accounts for one message: " + std::to_string(keys.size()));
    // The header counts are one byte each.
    if (std::count_if(keys.begin(), keys.end(), [](const KeyFlags& k) { return k.signer; }) > 255)
        return fail(std::string("too many signers for one message"));
    // Groups in wire order; within a group the order of first appearance, so the payer stays first.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const KeyFlags& a, const KeyFlags& b) { return group_of(a) < group_of(b); });

    Message message;
    message.recent_blockhash = recent_blockhash;
    message.account_keys.reserve(keys.size());
    for (const auto& entry : keys) {
        message.account_keys.push_back(entry.key);
        const int group = group_of(entry);
        if (group <= 1) ++message.header.num_required_signatures;
        if (group == 1) ++message.header.num_readonly_signed_accounts;
        if (group == 3) ++message.header.num_readonly_unsigned_accounts;
    }

    for (const auto& instruction : instructions) {
        if (instruction.data.size() > std::numeric_limits<std::uint16_t>::max())
            return fail("instruction data too long: " + std::to_string(instruction.data.size()) + " bytes");
        if (instruction.accounts.size() > std::numeric_limits<std::uint16_t>::max())
            return fail(std::string("too many accounts in one instruction"));
        CompiledInstruction compiled;
        compiled.program_id_index = index_of(message.account_keys, instruction.program_id);
        compiled.accounts.reserve(instruction.accounts.size());
        for (const auto& meta : instruction.accounts)
            compiled.accounts.push_back(index_of(message.account_keys, meta.pubkey));
        compiled.data = instruction.data;
        message.instructions.push_back(std::move(compiled));
    }
    if (message.instructions.size() > std::numeric_limits<std::uint16_t>::max())
        return fail(std::string("too many instructions for one message"));
    return message;
}

void Message::serialize_into(Bytes& out) const {
    out.push_back(header.num_required_signatures);
    out.push_back(header.num_readonly_signed_accounts);
    out.push_back(header.num_readonly_unsigned_accounts);
    compact_u16(out, static_cast<std::uint16_t>(account_keys.size()));
    for (const auto& key : account_keys) borsh_pubkey(out, key);
    borsh_raw(out, recent_blockhash.span());
    compact_u16(out, static_cast<std::uint16_t>(instructions.size()));
    for (const auto& instruction : instructions) {
        out.push_back(instruction.program_id_index);
        compact_u16(out, static_cast<std::uint16_t>(instruction.accounts.size()));
        borsh_raw(out, instruction.accounts);
        compact_u16(out, static_cast<std::uint16_t>(instruction.data.size()));
        borsh_raw(out, instruction.data);
    }
}

Bytes Message::serialize() const {
    Bytes out;
    out.reserve(3 + 3 + account_keys.size() * 32 + 32 + 64);
    serialize_into(out);
    return out;
}

Result<Message, std::string> Message::read(ByteReader& reader) {
    Message message;
    message.header.num_required_signatures = DRAVIK_TRY(reader.u8());
    if (message.header.num_required_signatures & 0x80)
        return fail(std::string("versioned messages are not supported"));
    message.header.num_readonly_signed_accounts = DRAVIK_TRY(reader.u8());
    message.header.num_readonly_unsigned_accounts = DRAVIK_TRY(reader.u8());

    const std::uint16_t key_count = DRAVIK_TRY(reader.compact_u16());
    if (static_cast<std::size_t>(key_count) * 32 > reader.remaining())
        return fail("account list of " + std::to_string(key_count) + " keys runs past the end");
    message.account_keys.reserve(key_count);
    for (std::uint16_t i = 0; i < key_count; ++i) message.account_keys.push_back(DRAVIK_TRY(reader.pubkey()));

    const auto& h = message.header;
    if (h.num_required_signatures == 0) return fail(std::string("message has no signer"));
    if (h.num_readonly_signed_accounts >= h.num_required_signatures)
        return fail(std::string("message has no writable signer to pay the fee"));
    if (static_cast<std::size_t>(h.num_required_signatures) + h.num_readonly_unsigned_accounts > key_count)
        return fail(std::string("message header counts more accounts than it lists"));

    auto hash_bytes = DRAVIK_TRY(reader.take(32));
    message.recent_blockhash = *Hash::from_span(hash_bytes);

    const std::uint16_t instruction_count = DRAVIK_TRY(reader.compact_u16());
    // Not reserved: each instruction is at least three bytes, checked as it is read.
    for (std::uint16_t i = 0; i < instruction_count; ++i) {
        CompiledInstruction instruction;
        instruction.program_id_index = DRAVIK_TRY(reader.u8());
        if (instruction.program_id_index == 0 || instruction.program_id_index >= key_count)
            return fail("instruction " + std::to_string(i) + " has an invalid program index");
        const std::uint16_t account_count = DRAVIK_TRY(reader.compact_u16());
        auto indices = DRAVIK_TRY(reader.take(account_count));
        for (auto index : indices)
            if (index >= key_count)
                return fail("instruction " + std::to_string(i) + " names account " + std::to_string(index) +
                            " of " + std::to_string(key_count));
        instruction.accounts.assign(indices.begin(), indices.end());
        const std::uint16_t data_length = DRAVIK_TRY(reader.compact_u16());
        auto data = DRAVIK_TRY(reader.take(data_length));
        instruction.data.assign(data.begin(), data.end());
        message.instructions.push_back(std::move(instruction));
    }
    return message;
}

Result<Message, std::string> Message::decode(std::span<const std::uint8_t> bytes) {
    ByteReader reader(bytes);
    auto message = DRAVIK_TRY(read(reader));
    if (!reader.at_end()) return fail(std::to_string(reader.remaining()) + " bytes after the message");
    return message;
}

bool Message::is_signer(std::size_t index) const {
    return index < header.num_required_signatures;
}

bool Message::is_writable(std::size_t index) const {
    if (index >= account_keys.size()) return false;
    if (index < header.num_required_signatures)
        return index <
               static_cast<std::size_t>(header.num_required_signatures - header.num_readonly_signed_accounts);
    return index < account_keys.size() - header.num_readonly_unsigned_accounts;
}

}  // namespace dravik::solana
