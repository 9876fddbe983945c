#pragma once
// Legacy messages: the account list (writable signers, read-only signers, writable non-signers,
// read-only non-signers; the fee payer first), a three-byte header, the recent blockhash and the
// instructions compiled to account indices.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "solana/borsh.h"
#include "solana/instruction.h"
#include "solana/pubkey.h"
#include "util/result.h"

namespace dravik::solana {

struct MessageHeader {
    std::uint8_t num_required_signatures = 0;
    std::uint8_t num_readonly_signed_accounts = 0;
    std::uint8_t num_readonly_unsigned_accounts = 0;

    friend bool operator==(const MessageHeader&, const MessageHeader&) = default;
};

struct CompiledInstruction {
    std::uint8_t program_id_index = 0;
    std::vector<std::uint8_t> accounts;
    std::vector<std::uint8_t> data;

    friend bool operator==(const CompiledInstruction&, const CompiledInstruction&) = default;
};

struct Message {
    MessageHeader header;
    std::vector<Pubkey> account_keys;
    Hash recent_blockhash;
    std::vector<CompiledInstruction> instructions;

    // Fails when the accounts or data do not fit the wire form (over 256 accounts, data over
    // 65535 bytes).
    static Result<Message, std::string> compile(std::span<const Instruction> instructions,
                                                const Pubkey& payer, const Hash& recent_blockhash);

    Bytes serialize() const;
    void serialize_into(Bytes& out) const;

    // Reads a message that fills all of the bytes; every count and index is checked.
    static Result<Message, std::string> decode(std::span<const std::uint8_t> bytes);
    static Result<Message, std::string> read(ByteReader& reader);

    bool is_signer(std::size_t index) const;
    bool is_writable(std::size_t index) const;

    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace dravik::solana
