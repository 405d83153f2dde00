// Saturating arithmetic on block numbers and counters: a sum past the range stays at its end.
#pragma once

#include <cstdint>
#include <limits>

namespace orv {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return b > kMax - a ? kMax : a + b;
}

}  // namespace orv
