#include "solana/pda.h"

#include <vector>

#include "solana/curve.h"
#include "util/sha256.h"

namespace dravik::solana {

namespace {

constexpr std::string_view kMarker = "ProgramDerivedAddress";
constexpr std::string_view kSeedTooLong = "Length of the seed is too long for address generation";
constexpr std::string_view kOnCurve = "Provided seeds do not result in a valid address";
constexpr std::string_view kNoBump = "Unable to find a viable program address bump seed";

std::optional<std::string> check_seeds(std::span<const Seed> seeds, std::size_t extra) {
    if (seeds.size() + extra > kMaxSeeds) return std::string(kSeedTooLong);
    for (const auto& seed : seeds)
        if (seed.size() > kMaxSeedLength) return std::string(kSeedTooLong);
    return std::nullopt;
}

// The hash of the seeds (and an optional bump) if it lies off the curve.
std::optional<Pubkey> derive(std::span<const Seed> seeds, const std::uint8_t* bump,
                             const Pubkey& program_id) {
    Sha256 hasher;
    for (const auto& seed : seeds) hasher.update(seed);
    if (bump) hasher.update(std::span<const std::uint8_t>(bump, 1));
    hasher.update(program_id.span()).update(kMarker);
    const Pubkey address(hasher.finish());
    if (is_on_curve(address.span())) return std::nullopt;
    return address;
}

}  // namespace

Result<Pubkey, std::string> create_program_address(std::span<const Seed> seeds, const Pubkey& program_id) {
    if (auto error = check_seeds(seeds, 0)) return fail(*error);
    auto address = derive(seeds, nullptr, program_id);
    if (!address) return fail(std::string(kOnCurve));
    return *address;
}

Result<Pubkey, std::string> create_program_address(std::initializer_list<Seed> seeds,
                                                   const Pubkey& program_id) {
    return create_program_address(std::span<const Seed>(seeds.begin(), seeds.size()), program_id);
}

Result<ProgramAddress, std::string> find_program_address(std::span<const Seed> seeds,
                                                         const Pubkey& program_id) {
    if (auto error = check_seeds(seeds, 1)) return fail(*error);
    for (int bump = 255; bump > 0; --bump) {
        const auto bump_byte = static_cast<std::uint8_t>(bump);
        if (auto address = derive(seeds, &bump_byte, program_id)) return ProgramAddress{*address, bump_byte};
    }
    return fail(std::string(kNoBump));
}

Result<ProgramAddress, std::string> find_program_address(std::initializer_list<Seed> seeds,
                                                         const Pubkey& program_id) {
    return find_program_address(std::span<const Seed>(seeds.begin(), seeds.size()), program_id);
}

}  // namespace dravik::solana
