// Metric units of the pool: the pool's integers as 64-bit floats, decimal-adjusted prices and
// liquidity. Every metric converts through these, in one way, so that values computed in
// different places agree to the last bit.
//
//   P  = (s / 2^96)^2 · 10^(d0 − d1)    price of one whole token0 in whole token1
//   √P = (s / 2^96) · 10^((d0 − d1) / 2), and P is computed as √P · √P
//   liquidity · 10^(−(d0 + d1) / 2)     liquidity in decimal-adjusted units
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "base/uint/uint.hpp"
#include "uniswap_v3/pool/pair.hpp"

namespace orv::univ3 {

// Each 64-bit limb rounded to the nearest float, then scaled and added from the lowest up.
inline double u128_to_f64(const U128& v) {
    return static_cast<double>(v.limb(0)) + std::ldexp(static_cast<double>(v.limb(1)), 64);
}
inline double u256_to_f64(const U256& v) {
    return static_cast<double>(v.limb(0)) + std::ldexp(static_cast<double>(v.limb(1)), 64) +
           std::ldexp(static_cast<double>(v.limb(2)), 128) + std::ldexp(static_cast<double>(v.limb(3)), 192);
}
// A Q64.96 square-root price divided by 2^96.
inline double q96_to_f64(const U160& v) {
    return (0.0 + std::ldexp(static_cast<double>(v.limb(0)), -96)) + std::ldexp(static_cast<double>(v.limb(1)), -32) +
           std::ldexp(static_cast<double>(v.limb(2)), 32);
}

// 10 to a floating exponent. The exponents the decimals of a pool give (multiples of 0.5 within
// ±255) are read from a table of the same powers, computed once, instead of computed per use.
inline double pow10f(double exponent) {
    constexpr int kHalves = 510;
    static const std::array<double, 2 * kHalves + 1> halves = [] {
        std::array<double, 2 * kHalves + 1> t{};
        for (int i = 0; i <= 2 * kHalves; ++i) t[std::size_t(i)] = std::pow(10.0, (i - kHalves) * 0.5);
        return t;
    }();
    const double twice = exponent * 2.0;
    if (twice >= -kHalves && twice <= kHalves && twice == std::trunc(twice))
        return halves[static_cast<std::size_t>(static_cast<int>(twice) + kHalves)];
    return std::pow(10.0, exponent);
}

// x^n by repeated squaring (the integer power of the metric formulas: one rounding per product,
// the same result on every platform).
inline double powi(double x, std::int64_t n) {
    const bool reciprocal = n < 0;
    std::uint64_t m = reciprocal ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    double r = 1.0;
    for (;;) {
        if (m & 1) r *= x;
        m /= 2;
        if (m == 0) break;
        x *= x;
    }
    return reciprocal ? 1.0 / r : r;
}

// The decimals of a pool as the metric formulas use them.
struct Decimals {
    std::uint8_t d0 = 0;
    std::uint8_t d1 = 0;

    explicit Decimals(Pair<std::uint8_t> d) : d0(d.first), d1(d.second) {}

    double difference() const { return static_cast<double>(int(d0) - int(d1)); }
    double sum() const { return static_cast<double>(int(d0) + int(d1)); }
    // 10^(−(d0 + d1) · 0.5): raw liquidity to decimal-adjusted liquidity.
    double liquidity_factor() const { return pow10f(-sum() * 0.5); }
    // 10^(−d_i): raw units of token i to whole tokens.
    double token_factor(unsigned i) const { return pow10f(-static_cast<double>(i == 0 ? d0 : d1)); }
    // √P of a Q64.96 square-root price.
    double sqrt_price(const U160& sqrt_price_x96) const {
        return q96_to_f64(sqrt_price_x96) * pow10f(difference() * 0.5);
    }
    // P of a Q64.96 square-root price.
    double price(const U160& sqrt_price_x96) const {
        const double s = sqrt_price(sqrt_price_x96);
        return s * s;
    }
    // 10^(d0 − d1) · 1.0001^tick: the decimal-adjusted price at a tick.
    double tick_price(const I24& tick) const {
        return pow10f(difference()) * std::pow(1.0001, static_cast<double>(tick.as<std::int32_t>()));
    }
};

}  // namespace orv::univ3
