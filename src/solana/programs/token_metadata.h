#pragma once
// The Token Metadata program: a mint's metadata address and CreateMetadataAccountV3, the
// program's current create instruction.

#include <cstdint>
#include <string>

#include "solana/instruction.h"
#include "solana/pda.h"
#include "solana/pubkey.h"
#include "util/result.h"

namespace dravik::solana::programs::token_metadata {

inline Pubkey id() {
    return token_metadata_program_id();
}

// The program's byte limits of the three texts.
inline constexpr std::size_t kMaxNameBytes = 32;
inline constexpr std::size_t kMaxSymbolBytes = 10;
inline constexpr std::size_t kMaxUriBytes = 200;

// ["metadata", program id, mint] under the program: the published rule.
Result<ProgramAddress, std::string> metadata_address(const Pubkey& mint);

struct MetadataValues {
    std::string name;
    std::string symbol;
    std::string uri;
    std::uint16_t seller_fee_basis_points = 0;
};

// The text padded on the right with spaces up to width bytes; a longer text is left whole.
std::string pad_to_bytes(std::string text, std::size_t width);

// Instruction 33: the data record (name, symbol, URI, seller fee, no creators, no collection,
// no uses), is_mutable, no collection details. Accounts: metadata (writable), mint, mint
// authority (signer), payer (signer, writable), update authority (signer), System program,
// Rent sysvar.
struct CreateMetadataAccounts {
    Pubkey metadata;
    Pubkey mint;
    Pubkey mint_authority;
    Pubkey payer;
    Pubkey update_authority;
};
Instruction create_metadata_account_v3(const CreateMetadataAccounts& accounts, const MetadataValues& values,
                                       bool is_mutable);

}  // namespace dravik::solana::programs::token_metadata
