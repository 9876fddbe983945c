#pragma once
// Whether 32 bytes are the compressed form of a point of the ed25519 curve.
//
// Program-derived addresses must be off the curve. libsodium's point check also refuses
// small-order and non-canonical encodings, which is a different test, so the decompression
// rule is written out here: y is the low 255 bits (reduced mod p), and the point exists when
// (y^2 - 1) / (d*y^2 + 1) has a square root mod p = 2^255 - 19.

#include <cstdint>
#include <span>

namespace dravik::solana {

bool is_on_curve(std::span<const std::uint8_t, 32> compressed);

}  // namespace dravik::solana
