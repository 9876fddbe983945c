#pragma once
// Program-derived addresses: SHA-256 of the seeds, the program id and the marker
// "ProgramDerivedAddress", valid only off the ed25519 curve.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "solana/pubkey.h"
#include "util/result.h"

namespace dravik::solana {

inline constexpr std::size_t kMaxSeeds = 16;
inline constexpr std::size_t kMaxSeedLength = 32;

using Seed = std::span<const std::uint8_t>;

inline Seed seed_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline Seed seed_of(const Pubkey& key) {
    return key.span();
}

struct ProgramAddress {
    Pubkey address;
    std::uint8_t bump = 0;
};

// The address of exactly these seeds, or an error when a seed is too long, there are too many,
// or the hash lands on the curve.
Result<Pubkey, std::string> create_program_address(std::span<const Seed> seeds, const Pubkey& program_id);
Result<Pubkey, std::string> create_program_address(std::initializer_list<Seed> seeds,
                                                   const Pubkey& program_id);

// The first bump seed from 255 down whose address is off the curve, appended as a last seed.
Result<ProgramAddress, std::string> find_program_address(std::span<const Seed> seeds,
                                                         const Pubkey& program_id);
Result<ProgramAddress, std::string> find_program_address(std::initializer_list<Seed> seeds,
                                                         const Pubkey& program_id);

}  // namespace dravik::solana
