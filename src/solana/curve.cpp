#include "solana/curve.h"

#include <cstring>

namespace dravik::solana {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr u64 kMask51 = (u64{1} << 51) - 1;

// A field element mod 2^255 - 19 in five 51-bit limbs (limbs may run a few bits over 51
// between reductions).
struct Fe {
    u64 v[5];
};

// d = -121665 / 121666 mod p.
constexpr Fe kD = {{0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029, 0x739c663a03cbb, 0x52036cee2b6ff}};
constexpr Fe kOne = {{1, 0, 0, 0, 0}};

u64 load64(const std::uint8_t* p) {
    u64 value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

Fe from_bytes(std::span<const std::uint8_t, 32> s) {
    // The top bit (the sign of x) is dropped; a value >= p is taken mod p by the arithmetic.
    return {{load64(s.data()) & kMask51, (load64(s.data() + 6) >> 3) & kMask51,
             (load64(s.data() + 12) >> 6) & kMask51, (load64(s.data() + 19) >> 1) & kMask51,
             (load64(s.data() + 24) >> 12) & kMask51}};
}

// Carries each of the low four limbs into the next and masks the top one; yields the carry out
// of the top limb (a multiple of 2^255).
u64 carry_limbs(Fe& a) {
    for (int i = 0; i < 4; ++i) {
        a.v[i + 1] += a.v[i] >> 51;
        a.v[i] &= kMask51;
    }
    const u64 top = a.v[4] >> 51;
    a.v[4] &= kMask51;
    return top;
}

Fe carry(Fe a) {
    // 2^255 = 19 mod p.
    a.v[0] += carry_limbs(a) * 19;
    a.v[1] += a.v[0] >> 51;
    a.v[0] &= kMask51;
    return a;
}

Fe add(const Fe& a, const Fe& b) {
    Fe r;
    for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
    return carry(r);
}

Fe sub(const Fe& a, const Fe& b) {
    // Adds 2p first so that no limb goes below zero.
    Fe r;
    r.v[0] = a.v[0] + 0xfffffffffffda - b.v[0];
    for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + 0xffffffffffffe - b.v[i];
    return carry(r);
}

// Five 128-bit column sums of a product back to limbs.
Fe reduce_wide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
    Fe r;
    r1 += (u64)(r0 >> 51);
    r.v[0] = (u64)r0 & kMask51;
    r2 += (u64)(r1 >> 51);
    r.v[1] = (u64)r1 & kMask51;
    r3 += (u64)(r2 >> 51);
    r.v[2] = (u64)r2 & kMask51;
    r4 += (u64)(r3 >> 51);
    r.v[3] = (u64)r3 & kMask51;
    const u64 c = (u64)(r4 >> 51);
    r.v[4] = (u64)r4 & kMask51;
    r.v[0] += c * 19;
    // That carry can be 60 bits wide; one more step leaves every limb within 52 bits.
    r.v[1] += r.v[0] >> 51;
    r.v[0] &= kMask51;
    return r;
}

Fe mul(const Fe& a, const Fe& b) {
    const u64 b1 = b.v[1] * 19, b2 = b.v[2] * 19, b3 = b.v[3] * 19, b4 = b.v[4] * 19;
    u128 r0 =
        (u128)a.v[0] * b.v[0] + (u128)a.v[1] * b4 + (u128)a.v[2] * b3 + (u128)a.v[3] * b2 + (u128)a.v[4] * b1;
    u128 r1 = (u128)a.v[0] * b.v[1] + (u128)a.v[1] * b.v[0] + (u128)a.v[2] * b4 + (u128)a.v[3] * b3 +
              (u128)a.v[4] * b2;
    u128 r2 = (u128)a.v[0] * b.v[2] + (u128)a.v[1] * b.v[1] + (u128)a.v[2] * b.v[0] + (u128)a.v[3] * b4 +
              (u128)a.v[4] * b3;
    u128 r3 = (u128)a.v[0] * b.v[3] + (u128)a.v[1] * b.v[2] + (u128)a.v[2] * b.v[1] + (u128)a.v[3] * b.v[0] +
              (u128)a.v[4] * b4;
    u128 r4 = (u128)a.v[0] * b.v[4] + (u128)a.v[1] * b.v[3] + (u128)a.v[2] * b.v[2] + (u128)a.v[3] * b.v[1] +
              (u128)a.v[4] * b.v[0];
    return reduce_wide(r0, r1, r2, r3, r4);
}

// a^2 with the symmetric products taken once.
Fe square(const Fe& a) {
    const u64 d0 = 2 * a.v[0], d1 = 2 * a.v[1];
    const u64 a3_19 = 19 * a.v[3], a4_19 = 19 * a.v[4];
    u128 r0 = (u128)a.v[0] * a.v[0] + (u128)d1 * a4_19 + (u128)(2 * a.v[2]) * a3_19;
    u128 r1 = (u128)d0 * a.v[1] + (u128)(2 * a.v[2]) * a4_19 + (u128)a.v[3] * a3_19;
    u128 r2 = (u128)d0 * a.v[2] + (u128)a.v[1] * a.v[1] + (u128)(2 * a.v[3]) * a4_19;
    u128 r3 = (u128)d0 * a.v[3] + (u128)d1 * a.v[2] + (u128)a.v[4] * a4_19;
    u128 r4 = (u128)d0 * a.v[4] + (u128)d1 * a.v[3] + (u128)a.v[2] * a.v[2];
    return reduce_wide(r0, r1, r2, r3, r4);
}

Fe square_times(Fe a, int times) {
    for (int i = 0; i < times; ++i) a = square(a);
    return a;
}

// z^(2^252 - 3), the usual addition chain.
Fe pow_2_252_3(const Fe& z) {
    Fe t0 = square(z);            // 2
    Fe t1 = square_times(t0, 2);  // 8
    t1 = mul(z, t1);              // 9
    t0 = mul(t0, t1);             // 11
    t0 = square(t0);              // 22
    t0 = mul(t1, t0);             // 2^5 - 1
    t1 = square_times(t0, 5);
    t0 = mul(t1, t0);  // 2^10 - 1
    t1 = square_times(t0, 10);
    t1 = mul(t1, t0);  // 2^20 - 1
    Fe t2 = square_times(t1, 20);
    t1 = mul(t2, t1);  // 2^40 - 1
    t1 = square_times(t1, 10);
    t0 = mul(t1, t0);  // 2^50 - 1
    t1 = square_times(t0, 50);
    t1 = mul(t1, t0);  // 2^100 - 1
    t2 = square_times(t1, 100);
    t1 = mul(t2, t1);  // 2^200 - 1
    t1 = square_times(t1, 50);
    t0 = mul(t1, t0);          // 2^250 - 1
    t0 = square_times(t0, 2);  // 2^252 - 4
    return mul(t0, z);         // 2^252 - 3
}

// The canonical value (fully reduced mod p) as limbs.
Fe canonical(Fe a) {
    a = carry(carry(a));
    // Now a < 2^255 + small; subtract p once if a >= p.
    u64 q = (a.v[0] + 19) >> 51;
    q = (a.v[1] + q) >> 51;
    q = (a.v[2] + q) >> 51;
    q = (a.v[3] + q) >> 51;
    q = (a.v[4] + q) >> 51;
    a.v[0] += 19 * q;
    // Adding 19q and dropping the carry out of bit 255 takes q*p away.
    carry_limbs(a);
    return a;
}

bool equals(const Fe& a, const Fe& b) {
    const Fe x = canonical(a), y = canonical(b);
    return std::memcmp(x.v, y.v, sizeof x.v) == 0;
}

}  // namespace

bool is_on_curve(std::span<const std::uint8_t, 32> compressed) {
    const Fe y = from_bytes(compressed);
    const Fe y2 = square(y);
    const Fe u = sub(y2, kOne);           // y^2 - 1
    const Fe v = add(mul(kD, y2), kOne);  // d*y^2 + 1, never zero since -1/d is not a square
    // u/v is a square exactly when u*v is (Euler's criterion): (u*v)^((p-1)/2) is 0 or 1.
    // (p-1)/2 = 2^254 - 10 = 4 * (2^252 - 3) + 2.
    const Fe uv = mul(u, v);
    const Fe chi = mul(square_times(pow_2_252_3(uv), 2), square(uv));
    const Fe zero = {{0, 0, 0, 0, 0}};
    return equals(chi, kOne) || equals(chi, zero);
}

}  // namespace dravik::solana
