/*
 * Tests the conversions from text to addresses, big signed and unsigned integers, 256-bit unsigned
 * values and decimals, plus small helpers for times, identifiers and optional values. Each check
 * calls one conversion and compares either its value or, through err, its exact error message, so
 * the messages are fixed along with the results. Table-driven loops stream the failing input so a
 * bad row can be identified.
 */
#include <gtest/gtest.h>

#include "ledra/access/conversions.hpp"

namespace orv::ledra {
namespace {

// Returns the error message, or "<ok>" on success. An unexpected success then shows up as a
// mismatched string instead of an unchecked access to error().
template <class T>
std::string err(const Result<T, LedraError>& r) {
    return r ? std::string("<ok>") : r.error().message();
}

TEST(LedraConversions, Addresses) {
    const std::string digits = "00112233445566778899aAbBcCdDeEfF00112233";
    auto ok = string_to_address("0x" + digits);
    ASSERT_TRUE(ok);
    // Mixed-case hex digits are accepted and printed back in lower case.
    EXPECT_EQ(ok->to_lower_hex(), "0x00112233445566778899aabbccddeeff00112233");
    struct Case {
        std::string text, message;
    };
    // The prefix must be exactly lower-case 0x, and the byte count must be exact: one digit short
    // or one extra byte fails. A non-hex character is reported by position. Here g is at position
    // 4, counting from 0 at the first character after 0x.
    const Case bad[] = {
        {digits, "input string has an invalid prefix"},
        {"0X" + digits, "input string has an invalid prefix"},
        {"0", "input string has an invalid prefix"},
        {"0x" + digits.substr(1), "input string has an invalid number of bytes"},
        {"0x" + digits + "00", "input string has an invalid number of bytes"},
        {"0x0011g" + digits.substr(5), "Invalid byte g at position 4"},
    };
    for (const auto& c : bad) EXPECT_EQ(err(string_to_address(c.text)), c.message) << c.text;

    // A default EthAddr prints as forty zero digits, so the zero address is an ordinary entry of
    // the output list.
    std::vector<sim::EthAddr> list{*ok, sim::EthAddr{}};
    EXPECT_EQ(addresses_to_strings(list),
              (std::vector<std::string>{"0x00112233445566778899aabbccddeeff00112233",
                                        "0x0000000000000000000000000000000000000000"}));
}

TEST(LedraConversions, BigIntegers) {
    // A leading plus, leading zeros and underscores between digits are accepted. The third value
    // has more digits than a 64-bit integer can hold and still round-trips exactly.
    EXPECT_EQ(string_to_biguint("+00042")->to_string(), "42");
    EXPECT_EQ(string_to_biguint("1_000")->to_string(), "1000");
    EXPECT_EQ(string_to_biguint("340282366920938463463374607431768211457")->to_string(),
              "340282366920938463463374607431768211457");
    // An underscore may not lead, and a minus sign, space, letter or second plus is an invalid
    // digit. An empty text or a lone plus is reported as empty instead.
    for (const char* t : {"_1", "-1", " 1", "1a", "++1"})
        EXPECT_EQ(err(string_to_biguint(t)), "invalid digit found in string") << t;
    for (const char* t : {"", "+"}) EXPECT_EQ(err(string_to_biguint(t)), "cannot parse integer from empty string") << t;

    auto neg = string_to_bigint("-42");
    ASSERT_TRUE(neg);
    EXPECT_TRUE(neg->negative);
    EXPECT_EQ(neg->magnitude.to_string(), "42");
    // Negative zero is normalized: the sign flag is cleared when the magnitude is zero.
    auto zero = string_to_bigint("-0");
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->negative);
    EXPECT_TRUE(zero->magnitude.is_zero());
    EXPECT_TRUE(string_to_bigint("+7"));
    // Only one sign is allowed. A second sign of either kind is an invalid digit, and a lone minus
    // counts as empty.
    for (const char* t : {"-+1", "--1"}) EXPECT_EQ(err(string_to_bigint(t)), "invalid digit found in string") << t;
    EXPECT_EQ(err(string_to_bigint("-")), "cannot parse integer from empty string");
}

TEST(LedraConversions, U256) {
    const std::string max = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
    const std::string over = "115792089237316195423570985008687907853269984665640564039457584007913129639936";
    // Unlike the big-integer parsers, an empty text or one made only of underscores reads as zero
    // here. Absent input stays absent rather than becoming an error.
    EXPECT_EQ(option_string_to_u256(std::string())->value(), U256(0));
    EXPECT_EQ(option_string_to_u256(std::string("___"))->value(), U256(0));
    EXPECT_EQ(option_string_to_u256(std::string("1_000"))->value(), U256(1000));
    // max must come back with every bit set. over is one larger and is refused as too large.
    EXPECT_EQ(option_string_to_u256(max)->value(), ~U256(0));
    EXPECT_FALSE(option_string_to_u256(std::nullopt)->has_value());
    EXPECT_EQ(err(option_string_to_u256(over)), "the value is too large to fit the target type");
    // A letter is reported by its base-36 digit value (a is 10, Z is 35) and refused for base 10.
    // Signs and other characters are reported as themselves, and a multi-byte character is
    // reported whole.
    EXPECT_EQ(err(option_string_to_u256(std::string("12a"))), "digit 10 is out of range for base 10");
    EXPECT_EQ(err(option_string_to_u256(std::string("12Z"))), "digit 35 is out of range for base 10");
    EXPECT_EQ(err(option_string_to_u256(std::string("12+a"))), "invalid digit: +");
    EXPECT_EQ(err(option_string_to_u256(std::string("-1"))), "invalid digit: -");
    EXPECT_EQ(err(option_string_to_u256(std::string("1\xc3\xa9"))), "invalid digit: \xc3\xa9");
}

TEST(LedraConversions, Decimals) {
    // Each row gives the signed integer digits, the scale and the printed text. Scale counts
    // digits after the point and is negative for a positive exponent: 1.5E2 is 15 with scale -1,
    // that is 15 × 10 = 150.
    struct Case {
        const char* text;
        const char* digits;  // signed integer digits
        std::int64_t scale;
        const char* shown;
    };
    // Trailing zeros after the point stay in the scale, so 1.50 has scale 2, while an exponent is
    // folded into it, so 15e-1 is 15 with scale 1. Printing turns exponential at some small or
    // large values: scale 6 prints plain but 0.0000001 prints 1E-7, 0.00000123 prints plain while
    // 0.000000123 prints 1.23E-7, and 1e15 prints plain while 1e16 prints 1e16. Zero prints as 0
    // whatever its scale.
    const Case cases[] = {
        {"1.50", "150", 2, "1.50"},
        {"15e-1", "15", 1, "1.5"},
        {"1.5E2", "15", -1, "150"},
        {"-0.5", "-5", 1, "-0.5"},
        {"12", "12", 0, "12"},
        {"12.", "12", 0, "12"},
        {"0.000001", "1", 6, "0.000001"},
        {"0.0000001", "1", 7, "1E-7"},
        {"0.00000123", "123", 8, "0.00000123"},
        {"0.000000123", "123", 9, "1.23E-7"},
        {"1e15", "1", -15, "1000000000000000"},
        {"1e16", "1", -16, "1e16"},
        {"0.00", "0", 2, "0"},
        {"0e-9", "0", 9, "0"},
        {"1_000.000_1", "10000001", 4, "1000.0001"},
    };
    for (const auto& c : cases) {
        auto d = option_string_to_decimal(std::string(c.text));
        // The parse error is streamed only when parsing fails, so a refused row shows its cause.
        ASSERT_TRUE(d) << c.text << ": " << d.error().message();
        ASSERT_TRUE(d->has_value());
        const BigDecimal& v = **d;
        std::string signed_digits = v.digits.negative ? "-" : "";
        signed_digits += v.digits.magnitude.to_string();
        EXPECT_EQ(signed_digits, c.digits) << c.text;
        EXPECT_EQ(v.scale, c.scale) << c.text;
        EXPECT_EQ(v.to_string(), c.shown) << c.text;
    }
    EXPECT_FALSE(option_string_to_decimal(std::nullopt)->has_value());
    // Unlike the U256 parser, the decimal parser refuses empty text. An exponent marker with
    // nothing or bad digits after it reuses the integer-parse messages.
    EXPECT_EQ(err(option_string_to_decimal(std::string())), "Failed to parse empty string");
    EXPECT_EQ(err(option_string_to_decimal(std::string("1.5e"))), "cannot parse integer from empty string");
    EXPECT_EQ(err(option_string_to_decimal(std::string("1.5ex"))), "invalid digit found in string");
    // An exponent beyond the range of the exponent type is reported as too large or too small. In
    // the third case the exponent fits, but 0.5 already has scale 1, and subtracting the exponent
    // would add INT64_MAX to that scale, so an overflow message quoting the input is returned.
    EXPECT_EQ(err(option_string_to_decimal(std::string("1e99999999999999999999"))),
              "number too large to fit in target type");
    EXPECT_EQ(err(option_string_to_decimal(std::string("1e-99999999999999999999"))),
              "number too small to fit in target type");
    EXPECT_EQ(err(option_string_to_decimal(std::string("0.5e-9223372036854775807"))),
              "Exponent overflow when parsing '0.5e-9223372036854775807'");
    EXPECT_EQ(err(option_string_to_decimal(std::string("1.x"))), "invalid digit found in string");

    // A representable value converts to double exactly. 1e400 is beyond double range and is
    // returned as an error instead of a value.
    EXPECT_DOUBLE_EQ(*decimal_to_f64(**option_string_to_decimal(std::string("-1.25"))), -1.25);
    EXPECT_EQ(err(decimal_to_f64(**option_string_to_decimal(std::string("1e400")))),
              "F64ConversionError: Unable convert '1e400'");
}

TEST(LedraConversions, SmallOnes) {
    // Zero and INT64_MAX convert unchanged; any negative value is refused.
    EXPECT_EQ(*i64_to_u64(0), 0u);
    EXPECT_EQ(*i64_to_u64(INT64_MAX), static_cast<std::uint64_t>(INT64_MAX));
    EXPECT_EQ(err(i64_to_u64(-1)), "out of range integral type conversion attempted");

    // Block numbers print as plain integers. Timestamps print in UTC with the fraction shown in as
    // many groups of three digits as it needs: 250000000 ns gives .250, 1000 ns gives .000001, and
    // no fraction drops the point entirely.
    EXPECT_EQ(option_time_to_string(sim::BlockNumberOrTimestamp{std::uint64_t{17000000}}), "17000000");
    EXPECT_EQ(option_time_to_string(sim::BlockNumberOrTimestamp{UtcTime::from_civil(2024, 3, 1, 12, 0, 0, 250000000)}),
              "2024-03-01 12:00:00.250 UTC");
    EXPECT_EQ(option_time_to_string(sim::BlockNumberOrTimestamp{UtcTime::from_civil(2024, 3, 1, 12, 0, 0, 1000)}),
              "2024-03-01 12:00:00.000001 UTC");
    EXPECT_EQ(option_time_to_string(sim::BlockNumberOrTimestamp{UtcTime::from_civil(2024, 3, 1, 12, 0, 0)}),
              "2024-03-01 12:00:00 UTC");
    EXPECT_FALSE(option_time_to_string(std::nullopt));

    // An address is displayed in lower case whatever its input case, while an identifier keeps its
    // own case.
    auto addr = IdentifierOrAddr::from_str("0xAbCdEf0123456789abcdef0123456789ABCDEF01");
    ASSERT_TRUE(addr);
    EXPECT_EQ(option_to_display_string(*addr), "0xabcdef0123456789abcdef0123456789abcdef01");
    auto ident = IdentifierOrAddr::from_str("WETH");
    ASSERT_TRUE(ident);
    EXPECT_EQ(option_to_display_string(*ident), "WETH");
    EXPECT_FALSE(option_to_display_string(std::nullopt));

    // The value is returned only when the flag is true.
    EXPECT_EQ(option_from_raw(true, 5), 5);
    EXPECT_FALSE(option_from_raw(false, 5));
}

}  // namespace
}  // namespace orv::ledra
