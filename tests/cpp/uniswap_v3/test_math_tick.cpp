// Ticks and their square-root prices against their definitions: the price at a tick against a
// plain transcription of the published product chain on wide integers, and the tick at a price
// against "the greatest tick whose price is at most it", on dense windows (both ends of the
// range and around zero) and a seeded sample of the whole range.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "uniswap_v3/math/math.hpp"

namespace orv::univ3 {
namespace {

// The published steps, one by one: start at 2^128 (or the first factor when bit 0 is set),
// multiply in each further set bit's factor and shift right by 128, take (2^256 − 1) / ratio
// for a positive tick, then shift right by 32, rounding up.
U160 reference_sqrt_ratio(int32_t tick) {
    static const char* const FACTORS[20] = {
        "0xfffcb933bd6fad37aa2d162d1a594001", "0xfff97272373d413259a46990580e213a",
        "0xfff2e50f5f656932ef12357cf3c7fdcc", "0xffe5caca7e10e4e61c3624eaa0941cd0",
        "0xffcb9843d60f6159c9db58835c926644", "0xff973b41fa98c081472e6896dfb254c0",
        "0xff2ea16466c96a3843ec78b326b52861", "0xfe5dee046a99a2a811c461f1969c3053",
        "0xfcbe86c7900a88aedcffc83b479aa3a4", "0xf987a7253ac413176f2b074cf7815e54",
        "0xf3392b0822b70005940c7a398e4b70f3", "0xe7159475a2c29b7443b29c7fa6e889d9",
        "0xd097f3bdfd2022b8845ad8f792aa5825", "0xa9f746462d870fdf8a65dc1f90e061e5",
        "0x70d869a156d2a1b890bb3df62baf32f7", "0x31be135f97d08fd981231505542fcfa6",
        "0x9aa508b5b7a84e1c677de54f3e99bc9",  "0x5d6af8dedb81196699c329225ee604",
        "0x2216e584f5fa1ea926041bedfe98",     "0x48a170391f7dc42444e8fa2",
    };
    static const std::vector<U512> factors = [] {
        std::vector<U512> v;
        for (const char* f : FACTORS) v.push_back(*U512::parse(f));
        return v;
    }();
    const uint32_t abs_tick = uint32_t(tick < 0 ? -tick : tick);
    U512 ratio = (abs_tick & 1) ? factors[0] : U512(1) << 128;
    for (unsigned bit = 1; bit < 20; ++bit)
        if (abs_tick & (uint32_t{1} << bit)) ratio = (ratio * factors[bit]) >> 128;
    if (tick > 0) ratio = ((U512(1) << 256) - U512(1)) / ratio;
    const U512 rounded = (ratio >> 32) + U512((ratio & U512(0xffffffffu)) != U512(0) ? 1 : 0);
    return wrapping_cast<U160>(rounded);
}

// Every tick in three windows (the two ends of the range and around zero) and 100,000 more
// drawn from the whole range.
std::vector<int32_t> sample_ticks() {
    std::vector<int32_t> ticks;
    for (int32_t t = MIN_TICK; t <= MIN_TICK + 3000; ++t) ticks.push_back(t);
    for (int32_t t = -3000; t <= 3000; ++t) ticks.push_back(t);
    for (int32_t t = MAX_TICK - 3000; t <= MAX_TICK; ++t) ticks.push_back(t);
    std::mt19937_64 g(49);
    for (int k = 0; k < 100000; ++k) ticks.push_back(int32_t(g() % (2 * uint64_t(MAX_TICK) + 1)) - MAX_TICK);
    return ticks;
}

U160 ratio(int32_t t) { return get_sqrt_ratio_at_tick(I24(t)).value(); }

TEST(MathTick, SqrtRatioFollowsThePublishedSteps) {
    int mismatches = 0;
    for (const int32_t t : sample_ticks()) {
        const U160 expected = reference_sqrt_ratio(t);
        if (ratio(t) != expected && ++mismatches <= 5)
            ADD_FAILURE() << "tick " << t << ": " << ratio(t).to_string() << " != " << expected.to_string();
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(MathTick, TickAtPriceIsTheGreatestTickAtOrBelowIt) {
    std::mt19937_64 g(50);
    int mismatches = 0;
    const auto expect_tick = [&](const U160& price, int32_t expected) {
        const auto got = get_tick_at_sqrt_ratio(price);
        if ((!got || got->as<int32_t>() != expected) && ++mismatches <= 5)
            ADD_FAILURE() << "price " << price.to_string() << ": expected " << expected << ", got "
                          << (got ? got->to_string() : got.error().to_string());
    };
    for (const int32_t t : sample_ticks()) {
        const U160 low = ratio(t);
        if (t > MIN_TICK) expect_tick(low - U160(1), t - 1);
        if (t == MAX_TICK) continue;
        const U160 width = ratio(t + 1) - low;
        expect_tick(low, t);
        expect_tick(low + U160(1), t);
        expect_tick(ratio(t + 1) - U160(1), t);
        // Anywhere in between, and close to the fractions of a tick where the estimate stops
        // deciding alone (within about a thousandth of a tick of either price).
        expect_tick(low + U160::from_limbs({g(), g(), g() >> 32}) % width, t);
        for (const unsigned k : {1u, 2u, 3u, 1021u, 1022u, 1023u})
            expect_tick(low + wrapping_cast<U160>(widening_mul(U256(width), U256(k)) >> 10), t);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(MathTick, RangeEndsAndErrors) {
    EXPECT_EQ(get_tick_at_sqrt_ratio(MIN_SQRT_RATIO).value().as<int32_t>(), MIN_TICK);
    EXPECT_EQ(get_tick_at_sqrt_ratio(MAX_SQRT_RATIO - U160(1)).value().as<int32_t>(), MAX_TICK - 1);
    EXPECT_EQ(get_tick_at_sqrt_ratio(U160(1) << 96).value().as<int32_t>(), 0);
    EXPECT_EQ(get_tick_at_sqrt_ratio((U160(1) << 96) - U160(1)).value().as<int32_t>(), -1);
    for (const U160& outside : {U160(0), MIN_SQRT_RATIO - U160(1), MAX_SQRT_RATIO, ~U160(0)})
        EXPECT_EQ(get_tick_at_sqrt_ratio(outside).error().to_string(), "R") << outside.to_string();

    EXPECT_EQ(ratio(0), U160(1) << 96);
    for (const int32_t outside : {MIN_TICK - 1, MAX_TICK + 1, -(1 << 23), (1 << 23) - 1})
        EXPECT_EQ(get_sqrt_ratio_at_tick(I24(outside)).error().to_string(), "T") << outside;
}

}  // namespace
}  // namespace orv::univ3
