#pragma once
// A Solana address: 32 bytes, an ed25519 public key or a program-derived address.

#include "solana/fixed_bytes.h"

namespace dravik::solana {

struct PubkeyTag {};
using Pubkey = FixedBytes<32, PubkeyTag>;

// A blockhash: 32 bytes in the same base58 text form.
struct HashTag {};
using Hash = FixedBytes<32, HashTag>;

struct SignatureTag {};
using Signature = FixedBytes<64, SignatureTag>;

// Well-known program addresses; parsing these constants cannot fail.
Pubkey system_program_id();
Pubkey token_program_id();
Pubkey token_metadata_program_id();

}  // namespace dravik::solana
