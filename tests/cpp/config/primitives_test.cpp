// Configuration primitives: the unsigned integer form, the decimal value form, timestamps,
// addresses, time terms and the wide integers.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "config/primitives.hpp"
#include "config/wide_int.hpp"
#include "serde/codec.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/json_reader.hpp"

namespace orv::config {
namespace {

// Reads one JSON document with `read`; the error's message (without position) on failure.
template <class T, class Fn>
Result<T, std::string> read_json(std::string_view text, Fn read, T init = T{}) {
    // `init` seeds the output, so a caller can start the reader from a non-default value. The
    // reader callback fills `out` in place.
    T out = std::move(init);
    serde::Status st = serde::read_json_document(text, [&](serde::Reader& r) { return read(r, out); });
    // Only the message is kept, so the expected strings in these tests never carry a position.
    if (!st) return Unexpected(st.error().message);
    return out;
}

// This is the expected-type phrase shared by every amount, ratio and decimal error below.
constexpr const char* kExpect = "a Decimal type representing a fixed-point number";

TEST(UintAmount, TextForm) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> want;
    };
    // Underscores may sit in the mantissa and the exponent: "1_0e0_3" is 10 × 10^3 = 10000. 1e19
    // still fits under 2^64 (about 1.8e19), while 1e20 and 20e18 overflow. An exponent of 2^32 is
    // refused rather than wrapped to 0, which would give 1. Signs, points, spaces, a second
    // exponent and texts without digits are all refused.
    const Case cases[] = {
        {"1_000", 1000},
        {"1e3", 1000},
        {"1E3", 1000},
        {"1e0_3", 1000},
        {"1_0e0_3", 10000},
        {"007", 7},
        {"1e19", 10000000000000000000ull},
        {"18446744073709551615", 18446744073709551615ull},
        {"1e20", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"20e18", std::nullopt},
        {"1e4294967296", std::nullopt},
        {"", std::nullopt},
        {"_", std::nullopt},
        {"e5", std::nullopt},
        {"5e", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e2e3", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_uint_amount(c.text), c.want) << c.text;
}

TEST(UintAmount, DocumentValues) {
    struct Case {
        std::string json;
        std::optional<std::uint64_t> want;
        std::string error;
    };
    // JSON numbers count if they are whole (1000.0 passes, 1.5 does not), and quoted texts go
    // through the text form above. The error names the kind of value that was read, such as
    // integer, floating point or string.
    const Case cases[] = {
        {"1000", 1000, ""},
        {"1000.0", 1000, ""},
        {"1e3", 1000, ""},
        {R"("1_000")", 1000, ""},
        {"0", 0, ""},
        {"1.5", std::nullopt, std::string("invalid value: floating point `1.5`, expected ") + kExpect},
        {"-1", std::nullopt, std::string("invalid value: integer `-1`, expected ") + kExpect},
        {"-1.0", std::nullopt, std::string("invalid value: floating point `-1.0`, expected ") + kExpect},
        {R"("1.5")", std::nullopt, std::string("invalid value: string \"1.5\", expected ") + kExpect},
        {"true", std::nullopt, std::string("invalid type: boolean `true`, expected ") + kExpect},
        {"null", std::nullopt, std::string("invalid type: null, expected ") + kExpect},
        // 2^64 and above: the float is not clamped to the largest value.
        {"18446744073709551616", std::nullopt,
         std::string("invalid value: floating point `1.8446744073709552e19`, expected ") + kExpect},
        {"1e20", std::nullopt, std::string("invalid value: floating point `1e20`, expected ") + kExpect},
    };
    // Each case either yields its value or fails with exactly the listed message.
    for (const Case& c : cases) {
        auto got = read_json<std::uint64_t>(c.json, read_uint_amount);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.json;
        } else {
            ASSERT_FALSE(got.has_value()) << c.json;
            EXPECT_EQ(got.error(), c.error) << c.json;
        }
    }
    // The largest whole float below 2^64 is still read.
    auto below = read_json<std::uint64_t>("18446744073709549568.0", read_uint_amount);
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ(*below, 18446744073709549568ull);
}

TEST(DecimalValue, DocumentValues) {
    auto dec = [](std::string_view json) { return read_json<Decimal>(json, read_decimal_value); };
    // NaN is accepted in any letter case, and only as a string.
    for (const char* nan : {R"("NaN")", R"("nan")", R"("NAN")"}) {
        auto d = dec(nan);
        ASSERT_TRUE(d.has_value()) << nan;
        EXPECT_TRUE(d->is_nan()) << nan;
    }
    // Underscores are dropped from the decimal's text, while the fractional digits stay.
    EXPECT_EQ(dec(R"("1_000.5")")->to_string(), "1000.5");
    EXPECT_EQ(dec(R"("1_000")")->to_string(), "1000");
    EXPECT_EQ(dec("0.5")->to_string(), "0.5");
    EXPECT_EQ(dec("-7")->to_string(), "-7");
    // The largest u64 comes through exactly, not rounded through a float.
    EXPECT_EQ(dec("18446744073709551615")->to_string(), "18446744073709551615");
    EXPECT_TRUE(dec("1e300")->is_nan());  // no decimal value: NaN, not an error
    EXPECT_EQ(dec(R"("abc")").error(), std::string("invalid value: string \"abc\", expected ") + kExpect);
    EXPECT_EQ(dec("[1]").error(), std::string("invalid type: sequence, expected ") + kExpect);
}

// A ratio reads like an amount (no range check) and writes the decimal's text, scale kept.
TEST(AmountForms, RatioReadAndWritten) {
    // The scale is kept, so "1.50" is not shortened to "1.5".
    auto ratio = read_json<AmountRatio>(R"("1.50")", read_amount_ratio);
    ASSERT_TRUE(ratio.has_value()) << ratio.error();
    EXPECT_EQ(ratio->value.to_string(), "1.50");
    // A negative ratio reads, because ratios skip the range check that amounts have.
    EXPECT_TRUE(read_json<AmountRatio>("-2", read_amount_ratio).has_value());
    EXPECT_EQ(read_json<AmountRatio>("true", read_amount_ratio).error(),
              std::string("invalid type: boolean `true`, expected ") + kExpect);
    auto text = [](const AmountRatio& v) {
        return *serde::to_json_text([&](serde::Writer& w) { return write_amount_ratio(w, v); });
    };
    EXPECT_EQ(text(*ratio), R"("1.50")");
    // NaN is written as the quoted string "NaN", matching the form the reader accepts.
    EXPECT_EQ(text(AmountRatio{Decimal::nan()}), R"("NaN")");
}

TEST(AmountForms, DebugAndRangeHook) {
    EXPECT_EQ(Amount{Decimal::from_f64(1.5)}.debug(), "Amount(Normal(1.5))");
    EXPECT_EQ(Amount{Decimal::nan()}.debug(), "Amount(NaN)");
    EXPECT_EQ(AmountRatio{Decimal::from_u64(1)}.debug(), "AmountRatio(Normal(1))");

    struct Case {
        Decimal value;
        std::string report;
    };
    // Zero, negative zero and NaN all pass. Only a value strictly below zero is reported, with the
    // path given plus "[0]".
    const Case cases[] = {
        {Decimal::zero(), ""},
        {-Decimal::zero(), ""},
        {Decimal::from_f64(1.5), ""},
        {Decimal::nan(), ""},
        {*Decimal::parse("-0.000001"), "wallet.USDC[0]: lower than 0\n"},
    };
    for (const Case& c : cases) {
        ValidationReport report;
        Amount{c.value}.validate(ValidationPath{}.key("wallet").key("USDC"), report);
        EXPECT_EQ(report.to_string(), c.report) << c.value.to_string();
    }
}

TEST(TimestampForm, IntegersInTheLegalRange) {
    auto ts = [](std::string_view json) { return read_json<Timestamp>(json, read_timestamp); };
    // Only JSON integers are accepted. A whole float or a quoted number is an invalid type, not a
    // conversion.
    EXPECT_EQ(ts("1700000000")->secs, 1700000000);
    EXPECT_EQ(ts("-86400")->secs, -86400);
    EXPECT_EQ(ts("1700000000.0").error(), "invalid type: floating point `1700000000.0`, expected a unix timestamp in seconds");
    EXPECT_EQ(ts(R"("1700000000")").error(), "invalid type: string \"1700000000\", expected a unix timestamp in seconds");
    // The i64 extremes and the u64 maximum parse as integers but fall outside the legal range, so
    // the message carries the value read.
    EXPECT_EQ(ts("9223372036854775807").error(), "value is not a legal timestamp: 9223372036854775807");
    EXPECT_EQ(ts("-9223372036854775808").error(), "value is not a legal timestamp: -9223372036854775808");
    EXPECT_EQ(ts("18446744073709551615").error(), "value is not a legal timestamp: 18446744073709551615");
    // First and last second of the range: -262143-01-01T00:00:00 and 262142-12-31T23:59:59.
    EXPECT_TRUE(Timestamp::is_legal(-8334601228800));
    EXPECT_FALSE(Timestamp::is_legal(-8334601228801));
    EXPECT_TRUE(Timestamp::is_legal(8210266876799));
    EXPECT_FALSE(Timestamp::is_legal(8210266876800));
}

TEST(EthAddrForm, RoundTripAndShape) {
    const std::string text = "0x00112233445566778899aabbccddeeff00112233";
    // Upper-case hex is accepted on read. to_lower_hex and the written form both give lower case.
    auto addr = read_json<EthAddr>("\"0x00112233445566778899AABBCCDDEEFF00112233\"", read_eth_addr);
    ASSERT_TRUE(addr.has_value()) << addr.error();
    EXPECT_EQ(addr->to_lower_hex(), text);
    EXPECT_EQ(addr->debug(), "EthAddr(" + text + ")");
    auto json = serde::to_json_text([&](serde::Writer& w) { return write_eth_addr(w, *addr); });
    EXPECT_EQ(*json, "\"" + text + "\"");
    // Reading the written text back yields the same 20 bytes.
    EXPECT_EQ(read_json<EthAddr>(*json, read_eth_addr)->bytes(), addr->bytes());
    // A number is refused as a type mismatch, and the message names the EthAddr tuple struct.
    EXPECT_EQ(read_json<EthAddr>("5", read_eth_addr).error(), "invalid type: integer `5`, expected tuple struct EthAddr");
}

// Shown to people in the EIP-55 checksum casing; equal and hashed by the 20 bytes whatever the
// spelling read.
TEST(EthAddrForm, DisplayIsChecksummedAndHashIsByBytes) {
    auto mixed = read_json<EthAddr>("\"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\"", read_eth_addr);
    auto lower = read_json<EthAddr>("\"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed\"", read_eth_addr);
    ASSERT_TRUE(mixed.has_value() && lower.has_value());
    // to_string rebuilds the checksum casing from the bytes, so lower-case input still prints in
    // mixed case, while debug stays in lower case.
    EXPECT_EQ(lower->to_string(), "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
    EXPECT_EQ(lower->debug(), "EthAddr(0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed)");
    EXPECT_EQ(*mixed, *lower);
    // Equal values must hash alike, so two spellings of one address fall in the same bucket.
    EXPECT_EQ(std::hash<EthAddr>{}(*mixed), std::hash<EthAddr>{}(*lower));
}

TEST(TimeExprForm, WrittenAsNewtypeVariant) {
    // The written form is a single-key object: the unit's name mapped to the count.
    const TimeExpr day{TimeExpr::Unit::Days, 1};
    EXPECT_EQ(day.debug(), "Days(1)");
    auto json = serde::to_json_text([&](serde::Writer& w) { return write_time_expr(w, day); });
    EXPECT_EQ(*json, R"({"Days":1})");
    // Counts are signed, so a negative number of weeks reads back.
    auto back = read_json<TimeExpr>(R"({"Weeks":-3})", read_time_expr);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, (TimeExpr{TimeExpr::Unit::Weeks, -3}));
}

TEST(TokenSymbols, FromTextsStopsAtTheFirstInvalidOne) {
    // All texts valid gives all symbols in order, and an empty list gives an empty result.
    auto ok = token_symbols_from_texts({ArcStr("ETH"), ArcStr("USDC")});
    ASSERT_TRUE(ok.has_value());
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[1].as_str(), "USDC");
    EXPECT_TRUE(token_symbols_from_texts({})->empty());
    // Reading stops at the first failure, so only one report line appears even though the empty
    // text after "A/B" would also fail the pattern.
    auto bad = token_symbols_from_texts({ArcStr("ETH"), ArcStr("A/B"), ArcStr("")});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_string(), "[0]: does not match pattern /^[^/]+$/\n");
}

// ---- wide integers ----------------------------------------------------------------------------

TEST(WideUint, Readings) {
    struct Case {
        std::string json;
        std::string want;  // decimal digits, or the error message
        bool ok;
    };
    // The plain form is tried first, so "0x1e3" is the hex value 0x1e3 = 483 and not an exponent.
    // "0b1e2" fails as plain binary and then reads as 1 × 10^2 = 100. JSON numbers are read from
    // their shortest text: 1e2 becomes "100.0" and is refused for its point. 123456789012345678901
    // is too big for an integer and becomes "1.2345678901234568e20", while 100000000000000000000
    // becomes "1e20", which reads exactly as 10^20. Booleans, null and arrays match no form.
    const Case cases[] = {
        {R"("0xff")", "255", true},
        {R"("0b101")", "5", true},
        {R"("0o17")", "15", true},
        {R"("0x0")", "0", true},
        {R"("1_000")", "1000", true},
        {R"("1e18")", "1000000000000000000", true},
        {R"("0xff_ff")", "65535", true},
        {"1e21", "1000000000000000000000", true},
        {"42", "42", true},
        {R"("340282366920938463463374607431768211455")", "340282366920938463463374607431768211455", true},
        {"100.0", "Invalid number: 100.0", false},
        {"-1", "Invalid number: -1", false},
        {R"("340282366920938463463374607431768211456")", "Invalid number: 340282366920938463463374607431768211456", false},
        {R"("1e39")", "Invalid number: 1e39", false},
        // Texts without digits are refused, not read as 0.
        {R"("")", "Invalid number: ", false},
        {R"("0x")", "Invalid number: 0x", false},
        {R"("_")", "Invalid number: _", false},
        {R"("+5")", "Invalid number: +5", false},
        // The plain form comes first, then the scientific form, whose parts may carry a radix
        // prefix or be empty (read as 0), but not both empty.
        {R"("0x1e3")", "483", true},
        {R"("0b1e2")", "100", true},
        {R"("1_000e3")", "1000000", true},
        {R"("5e")", "5", true},
        {R"("e5")", "0", true},
        {R"("e")", "Invalid number: e", false},
        {R"("1.5e3")", "Invalid number: 1.5e3", false},
        {R"("1e-5")", "Invalid number: 1e-5", false},
        {R"("1e+5")", "Invalid number: 1e+5", false},
        // Numbers go through their shortest text: a float keeps its point or exponent.
        {"1e2", "Invalid number: 100.0", false},
        {"1.5e17", "Invalid number: 1.5e17", false},
        {"123456789012345678901", "Invalid number: 1.2345678901234568e20", false},
        {"100000000000000000000", "100000000000000000000", true},
        {"true", "data did not match any variant of untagged enum UintParser", false},
        {"null", "data did not match any variant of untagged enum UintParser", false},
        {"[1]", "data did not match any variant of untagged enum UintParser", false},
    };
    // Each case either yields its decimal digits or fails with exactly the listed message.
    for (const Case& c : cases) {
        auto got = read_json<SimUint<128>>(c.json, [](serde::Reader& r, SimUint<128>& v) { return read_sim_uint(r, v); });
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
            EXPECT_EQ(got->value.to_string(), c.want) << c.json;
        } else {
            ASSERT_FALSE(got.has_value()) << c.json;
            EXPECT_EQ(got.error(), c.want) << c.json;
        }
    }
}

TEST(WideInt, Readings) {
    struct Case {
        std::string json;
        std::string want;
        bool ok;
    };
    // SimInt<24> holds −2^23 through 2^23 − 1, that is −8388608 to 8388607. A leading '+' is
    // accepted. "0e8" is refused even though its value is 0, because 10^8 itself is over 8388607.
    // A sign with no digits after it, with or without a radix prefix, is refused.
    const Case cases[] = {
        {"-5", "-5", true},
        {R"("-5")", "-5", true},
        {R"("-0x10")", "-16", true},
        {R"("8388607")", "8388607", true},
        {R"("-8388608")", "-8388608", true},
        {R"("-1e3")", "-1000", true},
        {R"("+5")", "5", true},
        {R"("1e3")", "1000", true},
        // 10^8 does not fit 24 bits, whatever the mantissa.
        {R"("0e8")", "Invalid number: 0e8", false},
        {R"("8388608")", "Invalid number: 8388608", false},
        {R"("-8388609")", "Invalid number: -8388609", false},
        {R"("-")", "Invalid number: -", false},
        {R"("")", "Invalid number: ", false},
        {R"("-0x")", "Invalid number: -0x", false},
        {"1.5", "Invalid number: 1.5", false},
        {"{}", "data did not match any variant of untagged enum IntParser", false},
    };
    // Each case either yields its decimal value or fails with exactly the listed message.
    for (const Case& c : cases) {
        auto got = read_json<SimInt<24>>(c.json, [](serde::Reader& r, SimInt<24>& v) { return read_sim_int(r, v); });
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
            EXPECT_EQ(got->value.to_string(), c.want) << c.json;
        } else {
            ASSERT_FALSE(got.has_value()) << c.json;
            EXPECT_EQ(got.error(), c.want) << c.json;
        }
    }
}

TEST(WideInts, WrittenForms) {
    // JSON gets lower-case hex with a 0x prefix, and zero is written as "0x0". debug shows decimal
    // instead.
    const SimUint<160> v{Uint<160>(255u)};
    EXPECT_EQ(*serde::to_json(v), "\"0xff\"");
    EXPECT_EQ(*serde::to_json(SimUint<160>{}), "\"0x0\"");
    EXPECT_EQ(v.debug(), "SimUint(255)");
    // Binary sinks get the 20 big-endian bytes.
    auto packed = serde::to_msgpack(v);
    ASSERT_TRUE(packed.has_value());
    const std::string bytes = packed->substr(packed->size() - 20);
    EXPECT_EQ(bytes, std::string(19, '\0') + "\xff");
    // What binary sinks write reads back, for every value of the width; bytes of another length
    // are read as a text.
    const std::string digits(20, '1');  // bytes that would also read as a decimal text
    const Uint<160> digit_bytes = *Uint<160>::from_be_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()));
    // The round trip covers one plain value, zero, the maximum and the byte pattern that could
    // also read as text.
    for (const Uint<160>& x : {Uint<160>(255u), Uint<160>{}, Uint<160>::MAX, digit_bytes}) {
        auto back = serde::decode_msgpack<SimUint<160>>(*serde::to_msgpack(SimUint<160>{x}));
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(back->value, x);
    }
    // The 128-bit width round-trips at its maximum as well.
    auto max128 = serde::decode_msgpack<SimUint<128>>(*serde::to_msgpack(SimUint<128>{Uint<128>::MAX}));
    ASSERT_TRUE(max128.has_value());
    EXPECT_EQ(max128->value, Uint<128>::MAX);
    // A 4-byte binary is not the 128-bit width's length, so its content is read as the text
    // "0xff", which gives 255.
    EXPECT_EQ(serde::decode_msgpack<SimUint<128>>(std::string("\xc4\x04") + "0xff")->value, Uint<128>(255u));
    // Twenty bytes do not match 128 bits (16 bytes), so they are read as text and refused. The
    // message carries the raw bytes.
    EXPECT_EQ(serde::decode_msgpack<SimUint<128>>(std::string("\xc4\x14") + std::string(20, '\0')).error().to_string(),
              "Invalid number: " + std::string(20, '\0'));
    const SimInt<256> minus3{Int<256>(-3)};
    // Signed wide integers are written as signed decimal text, not hex.
    EXPECT_EQ(*serde::to_json(minus3), "\"-3\"");
    EXPECT_EQ(minus3.debug(), "SimInt(-3)");
}

}  // namespace
}  // namespace orv::config
