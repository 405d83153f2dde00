// Behaviour of the integer kit that the generated cases do not show: compile-time use, the
// conversions between widths, the text forms the records use and the limits.
#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

#include "base/uint/uint.hpp"

namespace orv {
namespace {

// Usable in constant expressions (the pool's constants are built this way).
static_assert(*U160::parse("1461446703485210103287273052203988822378723970342") ==
              *U160::parse("0xfffd8963efd1fc6a506488495d951d5263988d26"));
static_assert(I24::MAX == I24(8388607) && I24::MIN == I24(-8388608));
static_assert(I256::MIN == -I256::MIN);  // wraps like the EVM
static_assert((U256(7) * U256(3)) / U256(2) == U256(10));
static_assert((I56(-7) / I56(2)) == I56(-3) && (I56(-7) % I56(2)) == I56(-1));
// Long division with a multi-limb divisor also runs at compile time.
static_assert(U256::MAX / U256::from_limbs({5, 0, 1, 0}) ==
              *U256::parse("340282366920938463463374607431768211451"));
static_assert(U256::MAX % U256::from_limbs({5, 0, 1, 0}) == U256(24));

TEST(UintKit, WidthConversions) {
    // Lossless widening is implicit, narrowing and sign changes are explicit and wrap.
    const U160 p = U160::MAX;
    const U256 widened = p;
    EXPECT_EQ(widened, (U256::ONE << 160) - 1);
    EXPECT_EQ(I256(I24(-5)), I256(-5));
    EXPECT_EQ(U160(U256::MAX), U160::MAX);
    EXPECT_EQ(wrapping_cast<I24>(I256(16777215)), I24(-1));
    EXPECT_EQ(checked_cast<I24>(I256(8388608)), std::nullopt);
    EXPECT_EQ(checked_cast<U128>(I128(-1)), std::nullopt);
    // Same width, other signedness: kept exactly while the top bit is clear (every width, the
    // ones not a multiple of 64 included).
    EXPECT_EQ(checked_cast<I256>((U256::ONE << 255) - 1), I256::MAX);
    EXPECT_EQ(checked_cast<I256>(U256::ONE << 255), std::nullopt);
    EXPECT_EQ(checked_cast<U256>(I256::MAX), (U256::ONE << 255) - 1);
    EXPECT_EQ(checked_cast<U256>(I256(-1)), std::nullopt);
    EXPECT_EQ(checked_cast<I24>(U24(8388607)), I24(8388607));
    EXPECT_EQ(checked_cast<I24>(U24(8388608)), std::nullopt);
    EXPECT_EQ(checked_cast<U24>(I24(-1)), std::nullopt);
    EXPECT_EQ(checked_cast<U160>(Int<160>(12345)), U160(12345));
    EXPECT_EQ(checked_cast<int32_t>(I24(-887272)), -887272);
    EXPECT_EQ(I24(-887272).to<int32_t>(), -887272);
    EXPECT_EQ(U256::MAX.to<uint64_t>(), std::nullopt);
    EXPECT_EQ(I128::MIN.as_i128(), static_cast<__int128>(static_cast<unsigned __int128>(1) << 127));
    EXPECT_EQ(I128::MIN.unsigned_abs(), U128::ONE << 127);
    auto err = conversion_error<U160>(U256::MAX);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->to_string(), "value does not fit in Uint<160>");
}

TEST(UintKit, TextForms) {
    EXPECT_EQ(U256::ZERO.to_hex(), "0x0");
    EXPECT_EQ(U24(3000).to_hex(), "0xbb8");
    EXPECT_EQ(I24(-887272).to_string(), "-887272");
    EXPECT_EQ(I24::parse("-0xd89e8"), I24(-887272));
    EXPECT_EQ(I24::parse("+0"), I24(0));
    EXPECT_EQ(I24::parse("-0"), I24(0));
    EXPECT_EQ(I24::parse("+0x3c"), I24(60));
    // Unsigned texts carry no sign at all, "+" included.
    EXPECT_EQ(U24::parse("+3000"), std::nullopt);
    EXPECT_EQ(U256::parse("+0x0"), std::nullopt);
    EXPECT_EQ(U128::parse("340282366920938463463374607431768211456"), std::nullopt);  // 2^128
    EXPECT_EQ(U256::parse("1_000_000"), U256(1000000));
    EXPECT_EQ(U256::from_str_radix("1_0", 10), std::nullopt);
    EXPECT_EQ(U256::from_str_radix("zz", 36), U256(36 * 36 - 1));
    std::ostringstream os;
    os << I256(-12) << " " << U8(255);
    EXPECT_EQ(os.str(), "-12 255");
}

TEST(UintKit, BytesAndFloats) {
    const auto b = U24(0x0a0b0c).to_be_bytes();
    EXPECT_EQ(b, (std::array<uint8_t, 3>{0x0a, 0x0b, 0x0c}));
    const std::array<uint8_t, 4> wide{0x00, 0xff, 0xff, 0xff};
    EXPECT_EQ(I24::from_be_bytes(wide), I24(-1));
    const std::array<uint8_t, 4> too_wide{0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(U24::from_be_bytes(too_wide), std::nullopt);
    // Rounds to nearest: 2^64 + 1 is not representable and rounds down; 2^256 - 1 rounds up.
    EXPECT_EQ(((U256::ONE << 64) + U256::ONE).to_f64(), 18446744073709551616.0);
    EXPECT_EQ(U256::MAX.to_f64(), std::ldexp(1.0, 256));
    EXPECT_EQ(U512::MAX.to_f64(), std::ldexp(1.0, 512));
    EXPECT_EQ(U256::from_f64(-0.9), U256(0));
    EXPECT_EQ(U256::from_f64(std::ldexp(1.0, 256)), std::nullopt);
    EXPECT_EQ(I24::from_f64(-8388608.7), I24::MIN);
}

TEST(UintKit, HashSeparatesValues) {
    std::unordered_set<U256> set;
    for (unsigned i = 0; i < 256; ++i) set.insert(U256::ONE << i);
    set.insert(U256::ZERO);
    EXPECT_EQ(set.size(), 257u);
}

}  // namespace
}  // namespace orv
