#pragma once
// The SPL Token program: the mint account's size and InitializeMint.

#include <cstdint>
#include <optional>

#include "solana/instruction.h"
#include "solana/pubkey.h"

namespace dravik::solana::programs::spl_token {

inline Pubkey id() {
    return token_program_id();
}

// Bytes of a mint account: authority option (4 + 32), supply, decimals, initialised flag,
// freeze authority option (4 + 32).
inline constexpr std::size_t kMintSize = 82;

// InitializeMint (instruction 0): decimals, the mint authority, then the freeze authority as an
// option (1 and the key, or 0); 67 bytes with a freeze authority. Accounts: the mint (writable)
// and the Rent sysvar.
Instruction initialize_mint(const Pubkey& mint, std::uint8_t decimals, const Pubkey& mint_authority,
                            const std::optional<Pubkey>& freeze_authority);

}  // namespace dravik::solana::programs::spl_token
