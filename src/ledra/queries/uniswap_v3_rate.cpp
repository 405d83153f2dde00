/*
 * Turns a pool's Q64.96 square-root price into a float rate: `biguint_to_f64` converts the big
 * integer with one rounding, then `sqrt_price_to_rate` divides by `q96_f64`, squares and applies
 * `decimals_scale`.
 */
#include "ledra/queries/uniswap_v3_rate.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace orv::ledra {

double q96_f64() { return 79228162514264337593543950336.0; }

double biguint_to_f64(const sim::BigUint& v) {
    const std::vector<std::uint32_t>& d = v.digits();  // 32-bit digits, least significant first
    if (d.empty()) return 0.0;
    const std::uint64_t bits = (d.size() - 1) * 32 + static_cast<std::uint64_t>(std::bit_width(d.back()));
    auto bit = [&](std::uint64_t i) { return (d[i / 32] >> (i % 32)) & 1u; };
    std::uint64_t m = 0;
    std::uint64_t shift = 0;
    if (bits <= 64) {
        for (std::size_t i = d.size(); i-- > 0;) m = (m << 32) | d[i];
    } else {
        // Example: a 70-bit value gives shift 6, so m holds bits 6..69 and bits 0..5 feed the
        // sticky bit; with shift 40 the first loop tests digit 0 whole and the second tests bits
        // 32..39.
        shift = bits - 64;
        for (std::uint64_t i = 0; i < 64; ++i) m |= static_cast<std::uint64_t>(bit(shift + i)) << i;
        bool sticky = false;
        for (std::uint64_t i = 0; i < shift / 32 && !sticky; ++i) sticky = d[i] != 0;
        for (std::uint64_t i = shift / 32 * 32; i < shift && !sticky; ++i) sticky = bit(i) != 0;
        if (sticky) m |= 1;
    }
    // A shift above 1024 puts the value at 2^1088 or more, beyond the double range.
    if (shift > 1024) return std::numeric_limits<double>::infinity();
    return static_cast<double>(m) * std::pow(2.0, static_cast<double>(shift));
}

double decimals_scale(std::uint8_t token0_decimals, std::uint8_t token1_decimals) {
    const int exponent = static_cast<int>(token0_decimals) - static_cast<int>(token1_decimals);
    return std::pow(10.0, static_cast<double>(exponent));
}

double sqrt_price_to_rate(const sim::BigUint& sqrt_price_x96, double q96, double scale) {
    double r = biguint_to_f64(sqrt_price_x96) / q96;
    r = r * r;
    return r * scale;
}

}  // namespace orv::ledra
