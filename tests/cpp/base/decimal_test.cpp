/*
 * Tests Decimal, a 96-bit mantissa with a scale of at most 28 fractional digits. The tests cover
 * parsing with separators and exponents, display that keeps the scale, and NaN as the result of
 * every failed operation. They also cover integer and fractional powers, erf and the normal CDF,
 * value comparison, conversions to and from integers and floats, and the typed Scaled/Unscaled
 * wrappers. Table cases sit beside tab-separated fixture files that give expected results for each
 * operation.
 */
#include "base/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/typed_decimal.hpp"
#include "base/value_format.hpp"

namespace orv {
namespace {

// Records a parse failure as a test failure but returns NaN, so the calling test carries on.
Decimal dec(std::string_view text) {
    auto r = Decimal::parse(text);
    EXPECT_TRUE(r.has_value()) << text;
    return r ? *r : Decimal::nan();
}

// Gives one comparable string for both outcomes, with success prefixed "ok: ".
std::string parse_error(std::string_view text) {
    auto r = Decimal::parse(text);
    if (r) return "ok: " + r->to_string();
    return r.error().to_string();
}

// Any mix of case is accepted, but only for exactly three characters, so a trailing space or extra
// letters are refused.
TEST(DecimalParse, NanAnyCaseOnlyForExactlyThreeCharacters) {
    for (const char* t : {"NaN", "nan", "NAN", "nAn"}) {
        auto r = Decimal::parse(t);
        ASSERT_TRUE(r) << t;
        EXPECT_TRUE(r->is_nan());
        EXPECT_EQ(r->to_string(), "NaN");
        EXPECT_EQ(r->debug(), "NaN");
    }
    EXPECT_EQ(parse_error("NaN "), "Failed to parse");
    EXPECT_EQ(parse_error("nana"), "Failed to parse");
}

TEST(DecimalParse, TextsAndDisplay) {
    // Each text must display as given, and debug wraps that display in Normal(...). Scale is kept:
    // "1.20e1" has mantissa 120 at scale 2, and the exponent 1 lowers this to scale 1, giving
    // "12.0". "-0.00" keeps its two places. "0.000...123e2" has 30 fractional digits, and the
    // exponent brings them to 28 before any rounding, so nothing is lost.
    struct Case {
        const char* text;
        const char* display;
    } cases[] = {
        {"1_000", "1000"},
        {"1_000.5", "1000.5"},
        {"_1_000", "1000"},  // refused by both notations, read once the separators are gone
        {"1e3", "1000"},
        {"1.5E-2", "0.015"},
        {"1e+3", "1000"},
        {"2.500", "2.500"},
        {"-0", "0"},
        {"-0.00", "0.00"},
        {"0e5", "0"},
        {"1.2e10", "12000000000"},
        {"1.20e1", "12.0"},
        {"7.9228162514264337593543950335e28", "79228162514264337593543950335"},
        // The exponent applies before the 28-place rounding of the fraction.
        {"0.000000000000000000000000000123e2", "0.0000000000000000000000000123"},
        {"0.000_000_000_000_000_000_000_000_000_123e2", "0.0000000000000000000000000123"},
        {"0.00000000000000000000000000000012e31", "1.2"},
        {"1.00000000000000000000000000009e1", "10.000000000000000000000000001"},
        // More than 28 fractional digits: rounded on the first dropped digit.
        {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        {"0.00000000000000000000000000014999", "0.0000000000000000000000000001"},
        {"1.00000000000000000000000000009", "1.0000000000000000000000000001"},
        {"0.1234567890123456789012345678_9", "0.1234567890123456789012345679"},
        // Mantissa overflow during the fraction rounds one digit earlier.
        {"79228162514264337593543950335.4", "79228162514264337593543950335"},
        {"7922816251426433759354395033.59", "7922816251426433759354395034"},
    };
    for (const auto& c : cases) {
        auto r = Decimal::parse(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
        EXPECT_EQ(r->to_string(), c.display) << c.text;
        EXPECT_EQ(r->debug(), std::string("Normal(") + c.display + ")");
    }
}

TEST(DecimalParse, ErrorTexts) {
    // Texts whose exponent is well formed get a detailed "Invalid decimal" or scale message. Other
    // failures, including a malformed exponent, give "Failed to parse". The same 2^96 overflow
    // therefore reads generically without an exponent and in detail with e0. In "1.5e-28" the
    // scale is 1 + 28 = 29.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "Failed to parse"},
        {"abc", "Failed to parse"},
        {"1.2.3", "Failed to parse"},
        {"1e", "Failed to parse"},
        {"1e-", "Failed to parse"},
        {"1e--3", "Failed to parse"},
        {"1e99999999999", "Failed to parse"},
        {"e5", "Invalid decimal: empty"},
        {"1.2.3e5", "Invalid decimal: two decimal points"},
        {"x1e5", "Invalid decimal: unknown character"},
        {"-e5", "Invalid decimal: no digits found"},
        {".e5", "Invalid decimal: no digits found"},
        {"1e-29", "Scale exceeds the maximum precision allowed: 29 > 28"},
        {"1.5e-28", "Scale exceeds the maximum precision allowed: 29 > 28"},
        {"1e29", "Number exceeds maximum value that can be represented."},
        {"8e28", "Number exceeds maximum value that can be represented."},
        {"79228162514264337593543950336", "Failed to parse"},
        {"79228162514264337593543950336e0", "Invalid decimal: overflow from too many digits"},
        {"79228162514264337593543950335.5e0", "Invalid decimal: overflow from mantissa after rounding"},
        // Trailing garbage after the rounding digit is refused, not skipped.
        {"1.00000000000000000000000000001x", "Failed to parse"},
        {"1.00000000000000000000000000001xe0", "Invalid decimal: unknown character"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << '"' << c.text << '"';
    // The strict reader refuses a leading separator with its own message instead of stripping
    // separators and retrying.
    EXPECT_EQ(decimal_from_str("_5e1").error().to_string(), "Invalid decimal: must start lead with a number");
    // The strict parser does not retry without separators nor read "nan".
    EXPECT_FALSE(decimal_from_str("nan"));
}

TEST(DecimalParse, RoundingCarryDropsOneDigit) {
    // 28 fractional digits of the largest mantissa, then a 5: the carry no longer fits 96
    // bits, so one more fractional digit is given up.
    EXPECT_EQ(parse_error("7.92281625142643375935439503355"), "ok: 7.922816251426433759354395034");
}

// The tab-separated rows of a fixture under tests/fixtures/base, comments and blank lines left
// out; each row ends with the whole line for messages.
std::vector<std::vector<std::string>> fixture_rows(const char* name) {
    // A missing file fails the expectation but still returns no rows, which is why callers also
    // check for rows or a nonzero count.
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/base/" + name);
    EXPECT_TRUE(in) << "missing fixture " << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t')) f.push_back(part);
        // The whole line is appended last, so a row of four data fields has size 5.
        f.push_back(line);
        rows.push_back(std::move(f));
    }
    return rows;
}

TEST(DecimalFixture, MatchesPythonDecimal) {
    int checked = 0;
    for (const auto& f : fixture_rows("decimal_cases.tsv")) {
        const std::string& line = f.back();
        ASSERT_EQ(f.size(), 5u) << line;
        // Fields are op, first operand, second operand (unused by the one-operand ops) and
        // expected text.
        const std::string& op = f[0];
        const Decimal a = dec(f[1]);
        std::string got;
        if (op == "parse") got = a.to_string();
        else if (op == "add") got = (a + dec(f[2])).to_string();
        else if (op == "sub") got = (a - dec(f[2])).to_string();
        else if (op == "mul") got = (a * dec(f[2])).to_string();
        else if (op == "div") got = (a / dec(f[2])).to_string();
        else if (op == "sqrt") got = a.sqrt().to_string();
        else if (op == "ln") got = a.ln().to_string();
        else if (op == "log10") got = a.log10().to_string();
        else if (op == "exp") got = a.exp().to_string();
        else if (op == "pow") got = a.pow(dec(f[2])).to_string();
        else if (op == "f64") {
            // The float is compared exactly against strtod's reading of the expected text.
            const double v = decimal_to_f64(a);
            const double want = std::strtod(f[3].c_str(), nullptr);
            EXPECT_EQ(v, want) << line;
            ++checked;
            continue;
        } else {
            FAIL() << "unknown op " << op;
        }
        EXPECT_EQ(got, f[3]) << line;
        ++checked;
    }
    // Guards against an empty or missing fixture passing without checking anything.
    EXPECT_GT(checked, 0);
}

// Division or remainder by zero, overflow past the largest mantissa, and the log of zero or a
// negative number all give NaN rather than an error.
TEST(DecimalArithmetic, NanAndFailuresGiveNan) {
    const Decimal one = Decimal::one(), nan = Decimal::nan(), zero = Decimal::zero();
    EXPECT_TRUE((one + nan).is_nan());
    EXPECT_TRUE((nan * one).is_nan());
    EXPECT_TRUE((one / zero).is_nan());
    EXPECT_TRUE((one % zero).is_nan());
    // The largest scale-0 value plus one no longer fits in the mantissa.
    EXPECT_TRUE((decimal_max_with_scale(0) + one).is_nan());
    EXPECT_TRUE((decimal_max_with_scale(0) * dec("2")).is_nan());
    EXPECT_TRUE(dec("-1").ln().is_nan());
    EXPECT_TRUE(zero.ln().is_nan());
    EXPECT_TRUE(dec("-4").sqrt().is_nan());
    EXPECT_TRUE(dec("67").exp().is_nan());
    EXPECT_TRUE(dec("-67").exp().is_nan());  // e^|x| overflows, negative x included
    EXPECT_EQ(zero.exp().to_string(), "1");
    EXPECT_EQ(zero.sqrt().to_string(), "0");
    EXPECT_EQ(dec("4").sqrt().to_string(), "2");
    EXPECT_EQ(dec("100").log10().to_string(), "2");
    EXPECT_EQ(dec("1").ln().to_string(), "0");
}

// Zero to any power is 0, even a negative fractional one. 10^29 overflows, and an exponent of 2^32
// gives NaN. A negative base keeps its sign with a fractional exponent (-4^0.5 gives -2). An exact
// power takes the summed scale: 1.10^2 has scale 4, shown as 1.2100, and -0.10^3 has scale 6.
TEST(DecimalArithmetic, Power) {
    struct Case {
        const char* x;
        const char* y;
        const char* want;
    } cases[] = {
        {"5", "0", "1"},         {"0", "5", "0"},       {"0", "-1.5", "0"},
        {"1", "1234.5", "1"},    {"2.50", "1", "2.50"}, {"10", "28", "10000000000000000000000000000"},
        {"10", "29", "NaN"},     {"2", "-2", "0.25"},   {"1.5", "3.00", "3.375"},
        {"2", "4294967296", "NaN"}, {"-2", "3", "-8"}, {"-4", "0.5", "-2"},
        {"1.0001", "-887272.5", "NaN"},  // exp of a product below -67 overflows by rule
        // an exact power keeps the scale of its exact products; a rounded one fills the type
        {"1.10", "2", "1.2100"}, {"-0.10", "3", "-0.001000"}, {"0.1", "30", "0.0000000000000000000000000000"},
        {"1.0001", "665000", "75707536337929048126205230078"},
        {"1.0000000001", "1000", "1.0000001000000049950001661670"},
    };
    for (const auto& c : cases) EXPECT_EQ(dec(c.x).pow(dec(c.y)).to_string(), c.want) << c.x << "^" << c.y;
    // powi takes a plain integer exponent, and a negative one divides: 2^-3 is 0.125.
    EXPECT_EQ(dec("3").powi(4).to_string(), "81");
    EXPECT_EQ(dec("2").powi(-3).to_string(), "0.125");
}

// Integer powers against Python's decimal at high precision, brought to the type's limits once:
// a long positive power rounded at every product drifts in its last digits (1.0001^665000 by
// 15,586 units of the last place), and the small positive power of a negative exponent must not
// be rounded to 28 places before it is inverted.
TEST(DecimalFixture, IntegerPowersMatchPythonDecimal) {
    const auto rows = fixture_rows("decimal_pow_cases.tsv");
    EXPECT_FALSE(rows.empty());
    // Rows hold base, exponent and expected value, plus the line, for four fields. pow and powi
    // must agree on every row.
    for (const auto& f : rows) {
        const std::string& line = f.back();
        ASSERT_EQ(f.size(), 4u) << line;
        const Decimal x = dec(f[0]), want = dec(f[2]);
        const Decimal got = x.pow(dec(f[1]));
        EXPECT_EQ(got, want) << line << " got " << got.to_string();
        EXPECT_EQ(x.powi(std::stoll(f[1])), want) << line;
    }
}

// Negative powers divide 1 by the positive power. 0.5^-95 gives 2^95, which still fits. 1e-28^-2
// would be 1e56 and overflows.
TEST(DecimalArithmetic, NegativePowerTextAndSign) {
    struct Case {
        const char* x;
        const char* y;
        const char* want;
    } cases[] = {
        // exact results carry no trailing zeros, as an exact quotient
        {"0.5", "-60", "1152921504606846976"},
        {"0.50", "-2", "4"},
        {"-2", "-3", "-0.125"},
        {"-2", "-4", "0.0625"},
        {"0.5", "-95", "39614081257132168796771975168"},
        {"0.5", "-96", "NaN"},  // 2^96 is one past the largest mantissa
        {"0", "-3", "0"},       // zero to any power is zero
        {"-1", "-4294967295", "-1"},
        {"2", "-4294967296", "NaN"},  // beyond 32 bits
        {"1e-28", "-2", "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(dec(c.x).pow(dec(c.y)).to_string(), c.want) << c.x << "^" << c.y;
    // powi reports zero to a negative power as NaN, while pow in the table above gives 0.
    EXPECT_TRUE(Decimal::zero().powi(-1).is_nan());
}

// erf is odd, so erf(-1) = -erf(1), and it saturates to exactly 1 at 12.
TEST(DecimalArithmetic, Erf) {
    EXPECT_EQ(dec("1").erf().to_string(), "0.8427007929497148693412206351");
    EXPECT_EQ(dec("-1").erf().to_string(), "-0.8427007929497148693412206351");
    EXPECT_EQ(dec("0.5").erf().to_string(), "0.5204998778130465376827466539");
    EXPECT_EQ(dec("3").erf().to_string(), "0.9999779095030014145586272239");
    EXPECT_EQ(dec("12").erf().to_string(), "1");
    EXPECT_EQ(Decimal::zero().erf().to_string(), "0");
}

// Values far in the tails saturate to 0 and 1. The rest are checked as floats within 1e-15.
TEST(DecimalArithmetic, NormalCdf) {
    EXPECT_EQ(Decimal::zero().normal_cdf().to_string(), "0.5");
    EXPECT_TRUE(Decimal::nan().normal_cdf().is_nan());
    EXPECT_EQ(dec("12").normal_cdf().to_string(), "1");
    EXPECT_EQ(dec("-12").normal_cdf().to_string(), "0");
    struct Case {
        const char* x;
        double want;
    } cases[] = {{"1", 0.8413447460685429}, {"-1", 0.15865525393145707}, {"1.96", 0.9750021048517796},
                 {"-3", 0.0013498980316301035}};
    for (const auto& c : cases)
        EXPECT_NEAR(decimal_to_f64(dec(c.x).normal_cdf()), c.want, 1e-15) << c.x;
}

// Equality and hashing ignore scale, so 1.5 equals 1.50. Negative zero equals zero. NaN equals NaN
// and sorts below every number, yet partial_cmp reports it unordered. identical also compares
// scale.
TEST(DecimalCompare, ValueEqualityOrderAndHash) {
    EXPECT_EQ(dec("1.5"), dec("1.50"));
    EXPECT_EQ(std::hash<Decimal>{}(dec("1.5")), std::hash<Decimal>{}(dec("1.50")));
    EXPECT_EQ(-Decimal::zero(), Decimal::zero());
    EXPECT_EQ(Decimal::nan(), Decimal::nan());
    EXPECT_LT(Decimal::nan(), dec("-79228162514264337593543950335"));
    EXPECT_LT(dec("-2"), dec("-1.99"));
    EXPECT_LT(dec("0.0000000000000000000000000001"), dec("79228162514264337593543950335"));
    EXPECT_GT(dec("1.0000000000000000000000000001"), dec("1"));
    EXPECT_FALSE(dec("1.5").identical(dec("1.50")));
    EXPECT_EQ(partial_cmp(Decimal::nan(), Decimal::nan()), std::partial_ordering::unordered);
    EXPECT_EQ(partial_cmp(dec("1"), Decimal::nan()), std::partial_ordering::unordered);
    EXPECT_EQ(partial_cmp(dec("1"), dec("1.0")), std::partial_ordering::equivalent);
}

// Errors are checked in order: NaN first, then any negative sign (including -0 and -1.5, before
// the fraction is looked at), then a nonzero fraction. 12.000 converts because its fractional
// digits are all zero.
TEST(DecimalConversions, ToU128InCheckOrder) {
    auto err = [](const Decimal& d) { return std::string(to_string(decimal_to_u128(d).error())); };
    EXPECT_EQ(err(Decimal::nan()), "Cannot convert NaN value to u128");
    EXPECT_EQ(err(dec("-1")), "Cannot convert negative value to u128");
    EXPECT_EQ(err(-Decimal::zero()), "Cannot convert negative value to u128");
    EXPECT_EQ(err(dec("-1.5")), "Cannot convert negative value to u128");
    EXPECT_EQ(err(dec("1.5")), "Cannot convert non-integer value to u128");
    EXPECT_EQ(to_string(DecimalU128Error::Overflow), "Value too large for u128");
    EXPECT_EQ(u128_to_string(*decimal_to_u128(decimal_max_with_scale(0))), "79228162514264337593543950335");
    EXPECT_EQ(u128_to_string(*decimal_to_u128(dec("12.000"))), "12");
    EXPECT_EQ(debug_name(DecimalU128Error::NonInteger), "NonInteger");
}

TEST(DecimalConversions, MaxWithScale) {
    EXPECT_EQ(decimal_max_with_scale(0).to_string(), "79228162514264337593543950335");
    EXPECT_EQ(decimal_max_with_scale(28).to_string(), "7.9228162514264337593543950335");
    // Scales range from 0 to 28, and 29 gives NaN.
    EXPECT_TRUE(decimal_max_with_scale(29).is_nan());
}

TEST(DecimalConversions, FromIntegers) {
    EXPECT_EQ(Decimal::from_i64(INT64_MIN).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal::from_u64(UINT64_MAX).to_string(), "18446744073709551615");
    // from_i128 accepts only values within the mantissa range of ±(2^96 - 1).
    const __int128 two96 = static_cast<__int128>(1) << 96;
    EXPECT_EQ(Decimal::from_i128(-(two96 - 1))->to_string(), "-79228162514264337593543950335");
    EXPECT_FALSE(Decimal::from_i128(two96));
    EXPECT_FALSE(Decimal::from_i128(-two96));
}

// Fractions take the short decimal text of the float, so 0.1 reads as 0.1. Whole numbers keep the
// exact binary value. 1e-30 lies below 28 places and reads as 0.
TEST(DecimalConversions, FromFloatDropsBinaryNoise) {
    struct Case {
        double v;
        const char* want;
    } cases[] = {
        {1.5, "1.5"},         {0.1, "0.1"},          {0.3, "0.3"},
        {-2.25, "-2.25"},     {1e-7, "0.0000001"},   {123456.789, "123456.789"},
        {1.0001, "1.0001"},   {1e20, "100000000000000000000"},
        // Whole numbers keep the float's exact binary value.
        {7.9e28, "78999999999999996926548246528"},   {0.0, "0"},
        {1e-30, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decimal::from_f64(c.v).to_string(), c.want) << c.v;
    EXPECT_TRUE(Decimal::from_f64(-0.0).is_sign_negative());
    // NaN, the infinities and magnitudes above the largest mantissa all give NaN.
    for (double v : {std::nan(""), double(INFINITY), -double(INFINITY), 8e28, -1e30})
        EXPECT_TRUE(Decimal::from_f64(v).is_nan()) << v;
}

TEST(DecimalConversions, ToFloat) {
    EXPECT_TRUE(std::isnan(decimal_to_f64(Decimal::nan())));
    EXPECT_EQ(decimal_to_f64(dec("-2.5")), -2.5);
    // unscaled_to_f64 divides by 10^decimals, so 1500000 with 6 gives 1.5. With 29 decimals it
    // gives NaN.
    EXPECT_EQ(unscaled_to_f64(dec("1500000"), 6), 1.5);
    EXPECT_TRUE(std::isnan(unscaled_to_f64(Decimal::nan(), 6)));
    EXPECT_TRUE(std::isnan(unscaled_to_f64(dec("1"), 29)));
    EXPECT_EQ(unscaled_to_f64(dec("1"), 28), 1e-28);
    // Multiplying 1.5 by 10^18 keeps one fractional place. 1e10 times 10^20 overflows to NaN.
    EXPECT_EQ(scaled_to_unscaled(dec("1.5"), 18).to_string(), "1500000000000000000.0");
    EXPECT_TRUE(scaled_to_unscaled(dec("1e10"), 20).is_nan());
    EXPECT_TRUE(scaled_to_unscaled(Decimal::nan(), 6).is_nan());

    // Lists convert element by element, NaN staying NaN in its place.
    const std::vector<Decimal> list{dec("0.5"), Decimal::nan(), dec("-3")};
    const std::vector<double> floats = floats_from_decimals(list);
    ASSERT_EQ(floats.size(), 3u);
    EXPECT_EQ(floats[0], 0.5);
    EXPECT_TRUE(std::isnan(floats[1]));
    EXPECT_EQ(floats[2], -3.0);
    EXPECT_TRUE(floats_from_decimals({}).empty());
}

// The serialized form carries the kind as a tag beside the value text. A kind mismatch gives an
// error text, and kind names are case-sensitive. Converting Scaled 2 with 6 decimals gives
// Unscaled 2000000.
TEST(TypedDecimal, SerializedFormAndKindRule) {
    const TypedDecimal<Unscaled> u{dec("2.5")};
    const auto s = SerializedDecimal::from(u);
    EXPECT_EQ(s.tag(), "Unscaled");
    EXPECT_EQ(s.value_text(), "2.5");
    EXPECT_EQ(SerializedDecimal::from(TypedDecimal<Scaled>{Decimal::nan()}).value_text(), "NaN");
    EXPECT_EQ(to_unscaled(SerializedDecimal{DecimalKind::Scaled, dec("1")}).error(),
              "expected Unscaled, found Scaled");
    EXPECT_EQ(to_unscaled(SerializedDecimal{DecimalKind::Unscaled, dec("7")})->inner, dec("7"));
    EXPECT_EQ(kind_from_name("Scaled"), DecimalKind::Scaled);
    EXPECT_FALSE(kind_from_name("scaled"));
    EXPECT_EQ(u.debug(),
              "TypedDecimal { inner: Normal(2.5), _marker: "
              "PhantomData<simulator::wallet::holdings_decimals::Unscaled> }");
    EXPECT_EQ(to_unscaled(TypedDecimal<Scaled>{dec("2")}, 6).inner.to_string(), "2000000");
}

// An absent bound checks nothing. Both bounds are inclusive: 0 lies within [0, 0]. A NaN value or
// NaN bounds give no error. The message prints the bound as a plain decimal, so 1e21 appears in
// full.
TEST(TypedDecimal, RangeRule) {
    EXPECT_FALSE(amount_range_check(dec("-1e20"), std::nullopt, std::nullopt));
    EXPECT_EQ(amount_range_check(dec("-1"), 0.0, std::nullopt), "lower than 0");
    EXPECT_EQ(amount_range_check(dec("2"), std::nullopt, 1.5), "greater than 1.5");
    EXPECT_EQ(amount_range_check(dec("2"), std::nullopt, 1e21), std::nullopt);
    EXPECT_EQ(amount_range_check(dec("1e22"), std::nullopt, 1e21), "greater than 1000000000000000000000");
    EXPECT_EQ(amount_range_check(dec("0"), 1e-7, std::nullopt), "lower than 0.0000001");
    EXPECT_FALSE(amount_range_check(Decimal::nan(), 0.0, 0.0));
    EXPECT_FALSE(amount_range_check(dec("-5"), std::nan(""), std::nan("")));
    EXPECT_FALSE(amount_range_check(dec("0"), 0.0, 0.0));
}

// Parsing and printing give back the same scale, so each value reparses as identical.
TEST(DecimalText, RoundTripKeepsScale) {
    for (const char* t : {"0.000", "-12.340", "79228162514264337593543950335", "0.0000000000000000000000000001"}) {
        const Decimal d = dec(t);
        EXPECT_EQ(d.to_string(), t);
        EXPECT_TRUE(dec(d.to_string()).identical(d));
    }
    // Negated zero prints "-0", whereas the text "-0" in the parse table displays as "0".
    EXPECT_EQ((-Decimal::zero()).to_string(), "-0");
    // Alignment and width apply to the display text.
    EXPECT_EQ(fmt::format("[{:>6}]", dec("1.5")), "[   1.5]");
}

}  // namespace
}  // namespace orv
