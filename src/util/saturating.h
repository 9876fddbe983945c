#pragma once
// Sums of counts and amounts that come from outside (a chain endpoint, a page): at the largest
// value they stop instead of wrapping round to a small one.

#include <cstdint>
#include <limits>

namespace dravik {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return b > kMax - a ? kMax : a + b;
}

static_assert(saturating_add(std::numeric_limits<std::uint64_t>::max() - 1, 2) ==
              std::numeric_limits<std::uint64_t>::max());

}  // namespace dravik
