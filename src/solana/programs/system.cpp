#include "solana/programs/system.h"

#include "solana/borsh.h"

namespace dravik::solana::programs::system {

Pubkey rent_sysvar_id() {
    static const Pubkey id = Pubkey::from_base58("SysvarRent111111111111111111111111111111111").value();
    return id;
}

Instruction create_account(const Pubkey& from, const Pubkey& new_account, std::uint64_t lamports,
                           std::uint64_t space, const Pubkey& owner) {
    Bytes data;
    data.reserve(52);
    borsh_u32(data, 0);
    borsh_u64(data, lamports);
    borsh_u64(data, space);
    borsh_pubkey(data, owner);
    // The new account signs too: nobody may take over an address without its key.
    return {id(),
            {AccountMeta::signer_writable(from), AccountMeta::signer_writable(new_account)},
            std::move(data)};
}

}  // namespace dravik::solana::programs::system
