#pragma once
// One instruction for a program: its address, the accounts it touches (with their signer and
// writable flags, in this order) and its data bytes.

#include <cstdint>
#include <vector>

#include "solana/pubkey.h"

namespace dravik::solana {

struct AccountMeta {
    Pubkey pubkey;
    bool is_signer = false;
    bool is_writable = false;

    static AccountMeta signer_writable(const Pubkey& key) { return {key, true, true}; }
    static AccountMeta writable(const Pubkey& key) { return {key, false, true}; }
    static AccountMeta readonly(const Pubkey& key) { return {key, false, false}; }

    friend bool operator==(const AccountMeta&, const AccountMeta&) = default;
};

struct Instruction {
    Pubkey program_id;
    std::vector<AccountMeta> accounts;
    std::vector<std::uint8_t> data;
};

}  // namespace dravik::solana
