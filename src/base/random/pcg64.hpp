// 128-bit permuted congruential generator (PCG XSL-RR 128/64), the noise generator of the
// stochastic spot sources. Its stream equals numpy's PCG64 for the same state and increment,
// and its 64-bit seeding is fixed so that equal seeds give equal runs on every machine.
#pragma once

#include <cstdint>

namespace orv {

class Pcg64 {
public:
    using u128 = unsigned __int128;

    static constexpr u128 kMultiplier =
        (u128{0x2360ED051FC65DA4ULL} << 64) | u128{0x4385DF649FCCF645ULL};

    Pcg64() = default;
    // Raw state and increment (the increment is used as given; snapshots store both).
    constexpr Pcg64(u128 state, u128 increment) : state_(state), increment_(increment) {}

    // Expands a 64-bit seed into 32 seed bytes with a 64-bit PCG step, takes state and
    // increment from them (the increment made odd), mixes the increment in and steps once.
    static constexpr Pcg64 seed_from_u64(std::uint64_t s) {
        std::uint8_t bytes[32] = {};
        for (int k = 0; k < 8; ++k) {
            s = s * 6364136223846793005ULL + 11634580027462260723ULL;
            auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
            auto rot = static_cast<unsigned>(s >> 59);
            std::uint32_t v = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
            for (int b = 0; b < 4; ++b) bytes[4 * k + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
        u128 state = 0, inc = 0;
        for (int b = 15; b >= 0; --b) state = (state << 8) | bytes[b];
        for (int b = 31; b >= 16; --b) inc = (inc << 8) | bytes[b];
        Pcg64 g(state, inc | 1);
        g.state_ += g.increment_;
        g.step();
        return g;
    }

    constexpr std::uint64_t next_u64() {
        step();
        auto rot = static_cast<unsigned>(state_ >> 122);
        auto x = static_cast<std::uint64_t>(state_ >> 64) ^ static_cast<std::uint64_t>(state_);
        return (x >> rot) | (x << ((64u - rot) & 63u));
    }

    constexpr u128 state() const { return state_; }
    constexpr u128 increment() const { return increment_; }

    friend constexpr bool operator==(const Pcg64&, const Pcg64&) = default;

private:
    constexpr void step() { state_ = state_ * kMultiplier + increment_; }

    u128 state_ = 0;
    u128 increment_ = 1;
};

}  // namespace orv
