#pragma once
// The System program (all-zero address) and the Rent sysvar: the instructions the application
// builds, laid out as the program publishes them (a u32 instruction index, then its arguments).

#include <cstdint>

#include "solana/instruction.h"
#include "solana/pubkey.h"

namespace dravik::solana::programs::system {

inline Pubkey id() {
    return system_program_id();
}

// The Rent sysvar, which some programs take as an account.
Pubkey rent_sysvar_id();

// CreateAccount (index 0): the funding account and the new account both sign; 52 bytes of data.
Instruction create_account(const Pubkey& from, const Pubkey& new_account, std::uint64_t lamports,
                           std::uint64_t space, const Pubkey& owner);

}  // namespace dravik::solana::programs::system
