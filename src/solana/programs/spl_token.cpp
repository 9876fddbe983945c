#include "solana/programs/spl_token.h"

#include "solana/borsh.h"
#include "solana/programs/system.h"

namespace dravik::solana::programs::spl_token {

Instruction initialize_mint(const Pubkey& mint, std::uint8_t decimals, const Pubkey& mint_authority,
                            const std::optional<Pubkey>& freeze_authority) {
    Bytes data;
    data.reserve(67);
    borsh_u8(data, 0);
    borsh_u8(data, decimals);
    borsh_pubkey(data, mint_authority);
    if (freeze_authority) {
        borsh_u8(data, 1);
        borsh_pubkey(data, *freeze_authority);
    } else {
        borsh_u8(data, 0);
    }
    return {id(),
            {AccountMeta::writable(mint), AccountMeta::readonly(system::rent_sysvar_id())},
            std::move(data)};
}

}  // namespace dravik::solana::programs::spl_token
