#include "solana/programs/token_metadata.h"

#include "solana/borsh.h"
#include "solana/programs/system.h"

namespace dravik::solana::programs::token_metadata {

namespace {

constexpr std::uint8_t kCreateMetadataAccountV3 = 33;

}  // namespace

Result<ProgramAddress, std::string> metadata_address(const Pubkey& mint) {
    const Pubkey program = id();
    return find_program_address({seed_of("metadata"), seed_of(program), seed_of(mint)}, program);
}

std::string pad_to_bytes(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

Instruction create_metadata_account_v3(const CreateMetadataAccounts& accounts, const MetadataValues& values,
                                       bool is_mutable) {
    Bytes data;
    data.reserve(1 + 12 + values.name.size() + values.symbol.size() + values.uri.size() + 2 + 3 + 2);
    borsh_u8(data, kCreateMetadataAccountV3);
    borsh_string(data, values.name);
    borsh_string(data, values.symbol);
    borsh_string(data, values.uri);
    borsh_u8(data, static_cast<std::uint8_t>(values.seller_fee_basis_points & 0xff));
    borsh_u8(data, static_cast<std::uint8_t>(values.seller_fee_basis_points >> 8));
    borsh_u8(data, 0);  // creators
    borsh_u8(data, 0);  // collection
    borsh_u8(data, 0);  // uses
    borsh_u8(data, is_mutable ? 1 : 0);
    borsh_u8(data, 0);  // collection details
    return {id(),
            {AccountMeta::writable(accounts.metadata), AccountMeta::readonly(accounts.mint),
             AccountMeta{accounts.mint_authority, true, false}, AccountMeta::signer_writable(accounts.payer),
             AccountMeta{accounts.update_authority, true, false}, AccountMeta::readonly(system::id()),
             AccountMeta::readonly(system::rent_sysvar_id())},
            std::move(data)};
}

}  // namespace dravik::solana::programs::token_metadata
