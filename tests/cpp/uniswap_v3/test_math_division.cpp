// The multiply-divide and the token0 amount against plain 512-bit long division, on operands
// of every limb count and on the shapes that reach the division's rare corrections.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "uniswap_v3/math/math.hpp"

namespace orv::univ3 {
namespace {

// ⌊x / d⌋ (⌈x / d⌉ when up) by the fixed-width integers' own division; nothing beyond 256 bits.
std::optional<U256> reference_quotient(const U512& x, const U512& d, bool up) {
    auto [q, r] = *U512::div_rem(x, d);
    if (up && !r.is_zero()) q += U512(1);
    if (!(q >> 256).is_zero()) return std::nullopt;
    return U256(q);
}

// The value, or nothing for Overflow (any other error fails the comparison).
std::optional<U256> value(const Result<U256, UniswapV3MathError>& r) {
    if (r) return *r;
    if (r.error().kind() != UniswapV3MathError::Kind::Overflow) return U256::MAX;
    return std::nullopt;
}

// Random values of a random number of limbs, the top limb of a random length, with all-ones and
// single-bit limbs mixed in: the shapes that decide how many quotient limbs a division takes.
class Operands {
public:
    explicit Operands(uint64_t seed) : g_(seed) {}
    U256 next() {
        typename U256::Limbs l{};
        const unsigned n = unsigned(g_() % 5);
        for (unsigned i = 0; i < n; ++i) {
            switch (g_() % 8) {
                case 0: l[i] = ~uint64_t{0}; break;
                case 1: l[i] = uint64_t{1} << (g_() % 64); break;
                default: l[i] = g_(); break;
            }
        }
        if (n) l[n - 1] >>= g_() % 64;
        return U256::from_limbs(l);
    }

private:
    std::mt19937_64 g_;
};

TEST(MathDivision, MulDivMatchesLongDivision) {
    Operands gen(11);
    for (int i = 0; i < 50000; ++i) {
        const U256 a = gen.next(), b = gen.next(), d = gen.next();
        if (d.is_zero()) continue;
        const U512 x = widening_mul(a, b);
        ASSERT_EQ(value(mul_div_u256(a, b, d)), reference_quotient(x, U512(d), false))
            << a << " * " << b << " / " << d;
        ASSERT_EQ(value(mul_div_rounding_up(a, b, d)), reference_quotient(x, U512(d), true))
            << a << " * " << b << " / " << d << " rounded up";
        ASSERT_EQ(std::optional<U256>(div_rounding_up(a, d)), reference_quotient(U512(a), U512(d), true))
            << a << " / " << d << " rounded up";
    }
}

// Remainders whose top limbs equal the divisor's (the quotient limb is then 2^64 − 1 or its top
// estimate starts there), and products just below and above multiples of the divisor, where the
// estimate from the top limbs is one too large.
TEST(MathDivision, RareCorrectionsOfTheQuotientLimb) {
    Operands gen(12);
    std::mt19937_64 g(13);
    int checked = 0;
    while (checked < 10000) {
        const U256 d = gen.next();
        if (d <= U256(1)) continue;
        // ((d − 1)·2^64 + low) / d and the same shifted further up by whole limbs.
        const U512 below = (U512(d - U256(1)) << 64) + U512(g());
        for (unsigned limbs = 0; limbs < 4; ++limbs) {
            const U512 x = below << (64 * limbs);
            if (x.bit_len() > 512 - 64 || !((x >> 256) < U512(d))) break;
            // As a product: x = x·1 needs x below 2^256; else split off a power of two.
            const unsigned shift = x.bit_len() > 256 ? x.bit_len() - 256 : 0;
            if (!(x & ((U512(1) << shift) - U512(1))).is_zero()) continue;
            const U256 a = U256(x >> shift), b = U256(1) << shift;
            ASSERT_EQ(value(mul_div_rounding_up(a, b, d)), reference_quotient(x, U512(d), true)) << a << " " << b << " " << d;
            ASSERT_EQ(value(mul_div_u256(a, b, d)), reference_quotient(x, U512(d), false)) << a << " " << b << " " << d;
            ++checked;
        }
        // k·d − 1, k·d and k·d + 1 for a k of one or two limbs.
        const U256 k = U256(g()) | (U256(g() % 3 == 0 ? g() : 0) << 64);
        for (int delta = -1; delta <= 1; ++delta) {
            const U512 x = widening_mul(k, d) + U512(delta);
            if (x.is_zero() || x.bit_len() > 256) continue;
            const U256 a = U256(x);
            ASSERT_EQ(value(mul_div_rounding_up(a, U256(1), d)), reference_quotient(x, U512(d), true)) << a << " / " << d;
            ASSERT_EQ(value(mul_div_u256(a, U256(1), d)), reference_quotient(x, U512(d), false)) << a << " / " << d;
            ++checked;
        }
    }
}

// Both roundings of a·b / d against the long division.
void check_mul_div(const U256& a, const U256& b, const U256& d) {
    const U512 x = widening_mul(a, b);
    ASSERT_EQ(value(mul_div_u256(a, b, d)), reference_quotient(x, U512(d), false)) << a << " * " << b << " / " << d;
    ASSERT_EQ(value(mul_div_rounding_up(a, b, d)), reference_quotient(x, U512(d), true))
        << a << " * " << b << " / " << d << " rounded up";
}

// Powers of two as divisors take a shift: every exponent, with products that leave no remainder
// or the smallest one, and quotients just below and at 2^256.
TEST(MathDivision, MulDivByPowersOfTwo) {
    std::mt19937_64 g(17);
    Operands gen(18);
    for (unsigned k = 0; k < 256; ++k) {
        const U256 d = U256(1) << k;
        for (int i = 0; i < 200; ++i) {
            U256 a = gen.next(), b = gen.next();
            switch (i % 5) {
                case 0: a = U256(1) << (g() % 256), b = U256(1) << (g() % 256); break;  // no remainder
                case 1: a = ~U256() >> (g() % 256), b = U256(1) << k; break;       // quotient near 2^256
                case 2: a = ~U256(), b = (U256(1) << k) + U256(i % 2); break;      // at and above 2^256
                case 3: b = d; break;
                default: break;
            }
            ASSERT_NO_FATAL_FAILURE(check_mul_div(a, b, d));
        }
    }
}

// The fee growth's shape: a product with a factor 2^128 over a divisor of one or two limbs
// (divisor 1 included), and the swap fee's over a divisor just below 10^6.
TEST(MathDivision, MulDivBySmallDivisors) {
    std::mt19937_64 g(19);
    Operands gen(20);
    for (int i = 0; i < 100000; ++i) {
        const U256 a = gen.next();
        U256 b = i % 2 ? (U256(1) << 128) : gen.next();
        U256 d;
        switch (i % 6) {
            case 0: d = U256(1); break;
            case 1: d = U256(1000000 - g() % 10001); b = U256(g() % 10001); break;
            case 2: d = U256(g() | 1); break;
            case 3: d = U256(U128::from_limbs({g(), g() | 1})); break;
            case 4: d = U256(~uint64_t{0}); break;
            default: d = U256(U128::from_limbs({~uint64_t{0}, ~uint64_t{0}})); break;
        }
        ASSERT_NO_FATAL_FAILURE(check_mul_div(a, b, d));
    }
}

// The price after a token0 amount, against the published steps written out on 512-bit numbers:
// products just below and above 2^256, sums that wrap, removals that reach the price itself,
// results above 160 bits.
TEST(MathDivision, NextPriceFromAmount0MatchesThePublishedSteps) {
    std::mt19937_64 g(21);
    Operands gen(22);
    const auto expected = [](const U160& price, const U128& liquidity, const U256& amount,
                             bool add) -> std::optional<std::string> {  // the result or the error text
        if (amount.is_zero()) return price.to_string();
        const U512 n1 = U512(liquidity) << 96, p = U512(price) * U512(amount);
        const bool exact = (p >> 256).is_zero();
        std::optional<U256> r;
        if (add) {
            if (exact && ((n1 + p) >> 256).is_zero()) {
                if ((n1 + p).is_zero()) return Error(UniswapV3MathError::division_by_zero()).to_string();
                r = reference_quotient(n1 * U512(price), n1 + p, true);
                if (!r) return Error(UniswapV3MathError::overflow()).to_string();
            } else {
                if (price.is_zero()) return Error(UniswapV3MathError::division_by_zero()).to_string();
                const U512 sum = n1 / U512(price) + U512(amount);
                if (!(sum >> 256).is_zero()) return Error(UniswapV3MathError::overflow()).to_string();
                r = reference_quotient(n1, sum, true);
            }
        } else {
            if (!(exact && n1 > p))
                return Error(UniswapV3MathError::custom("product / amount == sqrt_px96 && numerator1 > product")).to_string();
            r = reference_quotient(n1 * U512(price), n1 - p, true);
            if (!r) return Error(UniswapV3MathError::overflow()).to_string();
        }
        if (!(*r >> 160).is_zero()) return Error(uint_conversion_error_text(160, false)).to_string();
        return r->to_string();
    };
    for (int i = 0; i < 50000; ++i) {
        U160 price = U160(gen.next());
        const U128 liquidity = U128(gen.next());
        U256 amount = gen.next();
        if (i % 4 == 0 && !price.is_zero()) {
            // amount·price just below, at or just above 2^256, or just around numerator1.
            const U512 target = i % 8 == 0 ? (U512(1) << 256) : (U512(liquidity) << 96);
            const U512 q = target / U512(price);
            amount = U256(q) + U256(unsigned(g() % 3)) - U256(1);
        }
        const bool add = g() & 1;
        const auto got = get_next_sqrt_price_from_amount0_rounding_up(price, liquidity, amount, add);
        const std::string text = got ? got->to_string() : got.error().to_string();
        ASSERT_EQ(text, *expected(price, liquidity, amount, add)) << price << " " << liquidity << " " << amount << " " << add;
    }
}

// The price after a token1 amount: sums just below and at 2^160 and removals that reach the
// price itself, against the same steps on 512-bit numbers.
TEST(MathDivision, NextPriceFromAmount1MatchesThePublishedSteps) {
    std::mt19937_64 g(23);
    Operands gen(24);
    for (int i = 0; i < 50000; ++i) {
        const U160 price = U160(gen.next());
        U128 liquidity = U128(gen.next());
        if (liquidity.is_zero()) liquidity = U128(1);
        const bool add = g() & 1;
        U256 amount = gen.next();
        if (i % 2 == 0) {
            // amount·2^96 / liquidity near 2^160 − price (adding) or near price (removing).
            const U512 target = add ? (U512(1) << 160) - U512(price) : U512(price);
            amount = U256((target * U512(liquidity)) >> 96) + U256(unsigned(g() % 3)) - U256(1);
        }
        const auto quotient = reference_quotient(U512(amount) << 96, U512(liquidity), !add);
        std::optional<U160> expected;
        bool overflow = !quotient.has_value();
        if (quotient && add) {
            const U512 sum = U512(price) + U512(*quotient);
            overflow = !(sum >> 160).is_zero();
            if (!overflow) expected = U160(sum);
        } else if (quotient && U256(price) > *quotient) {
            expected = U160(U256(price) - *quotient);
        }
        const auto got = get_next_sqrt_price_from_amount1_rounding_down(price, liquidity, amount, add);
        if (expected) {
            ASSERT_TRUE(got.has_value()) << price << " " << liquidity << " " << amount << " " << add;
            ASSERT_EQ(*got, *expected);
        } else {
            ASSERT_FALSE(got.has_value()) << price << " " << liquidity << " " << amount << " " << add;
            ASSERT_EQ(got.error(), overflow ? UniswapV3MathError::overflow()
                                            : UniswapV3MathError::custom("sqrt_px96 > quotient"))
                << price << " " << liquidity << " " << amount << " " << add;
        }
    }
}

// The token0 amount divides once by a·b where the published form divides by b, then by a;
// both must agree for prices on either side of 2^128 and of every size.
TEST(MathDivision, Amount0MatchesTheTwoDivisions) {
    std::mt19937_64 g(14);
    const auto price = [&] {
        const unsigned bits = 1 + unsigned(g() % 160);
        U160 p = U160::from_limbs({g(), g(), g()}) >> (160 - bits);
        return p.is_zero() ? U160(1) : p;
    };
    for (int i = 0; i < 30000; ++i) {
        U160 a = price(), b = price();
        const U128 liquidity = U128::from_limbs({g(), g()}) >> unsigned(g() % 128);
        const bool up = g() & 1;
        const auto got = get_amount0_delta(a, b, liquidity, up);
        if (a > b) std::swap(a, b);
        const U512 x = U512(U256(liquidity) << 96) * U512(U256(b - a));
        const auto first = reference_quotient(x, U512(U256(b)), up);
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(value(got), reference_quotient(U512(*first), U512(U256(a)), up))
            << a << " " << b << " " << liquidity << " " << up;
    }
}

}  // namespace
}  // namespace orv::univ3
