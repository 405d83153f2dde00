// xoshiro256++ and SplitMix64: the small generators behind deterministic agent addresses and
// the seeds of the random spot processes.
#pragma once

#include <cstdint>

namespace orv {

// SplitMix64's output function: a bijection of 64-bit words that scatters nearby inputs (and
// keeps 0 at 0).
constexpr std::uint64_t splitmix64_mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// SplitMix64 step: advances `state` and returns the next output.
constexpr std::uint64_t splitmix64_next(std::uint64_t& state) { return splitmix64_mix(state += 0x9e3779b97f4a7c15ULL); }

class Xoshiro256PlusPlus {
public:
    // Four little-endian state words; an all-zero state would only ever draw zeros, so it is
    // replaced by four SplitMix64 outputs from seed 0.
    constexpr explicit Xoshiro256PlusPlus(const std::uint64_t (&s)[4]) : s_{s[0], s[1], s[2], s[3]} {
        if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) {
            std::uint64_t sm = 0;
            for (auto& w : s_) w = splitmix64_next(sm);
        }
    }

    // From 32 seed bytes, read as four little-endian words.
    static constexpr Xoshiro256PlusPlus from_seed(const std::uint8_t (&seed)[32]) {
        std::uint64_t s[4] = {};
        for (int w = 0; w < 4; ++w)
            for (int b = 7; b >= 0; --b) s[w] = (s[w] << 8) | seed[w * 8 + b];
        return Xoshiro256PlusPlus(s);
    }

    constexpr std::uint64_t next_u64() {
        const std::uint64_t out = rotl(s_[0] + s_[3], 23) + s_[0];
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return out;
    }

private:
    static constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

}  // namespace orv
