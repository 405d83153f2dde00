// The stored forms of the values inside the pool's records: fixed-width integers, floats, block
// numbers, pairs, tick ranges and maps keyed by tick ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "serde/base_types.hpp"
#include "test_forms_support.hpp"

namespace orv::univ3 {
namespace {

using namespace forms_test;

template <class T>
std::string read_fixed_text(std::string_view json) {
    return outcome(from_json<Form<T>, T>(json), [](const T& v) { return v.to_string(); });
}

// JSON writes unsigned widths as lowercase hex without leading zeros, so U24 3000 becomes "0xbb8"
// and zero becomes "0x0". Signed widths are written as decimal text whatever their width.
TEST(FormsValues, FixedWidthIntegersAreWrittenAsTextOrFullWidthBytes) {
    EXPECT_EQ(to_json<Form<U128>>(U128{}), R"("0x0")");
    EXPECT_EQ(to_json<Form<U128>>(U128{255}), R"("0xff")");
    // One shifted left by 64 is 2^64, which is a 1 followed by sixteen hex zeros. It needs more
    // than 64 bits, which checks that the upper half of U128 is written.
    EXPECT_EQ(to_json<Form<U128>>(U128::ONE << 64), R"("0x10000000000000000")");
    EXPECT_EQ(to_json<Form<U160>>(U160::ONE << 96), R"("0x1000000000000000000000000")");
    EXPECT_EQ(to_json<Form<U24>>(U24{3000}), R"("0xbb8")");
    EXPECT_EQ(to_json<Form<U8>>(U8{}), R"("0x0")");
    EXPECT_EQ(to_json<Form<I24>>(I24{-887272}), R"("-887272")");
    EXPECT_EQ(to_json<Form<I128>>(I128{-1}), R"("-1")");
    EXPECT_EQ(to_json<Form<I56>>(I56{0}), R"("0")");

    // Binary sinks: unsigned values as bytes of exactly their width; signed values stay text.
    EXPECT_EQ(hex(to_msgpack<Form<U24>>(U24{3000})), "c403000bb8");
    // The value is padded to its full width even when small: c4 is MessagePack's bin 8 marker, 02
    // the length, then 0001 fills both bytes of U16.
    EXPECT_EQ(hex(to_msgpack<Form<U16>>(U16{1})), "c4020001");
    // Length byte 14 is 20, the byte width of U160. The single set bit of 2^96 lands in the ninth
    // byte from the front.
    EXPECT_EQ(hex(to_msgpack<Form<U160>>(U160::ONE << 96)), "c4140000000000000001000000000000000000000000");
    // a3 is a MessagePack string of three bytes, here the ASCII text "-60", not a byte array.
    EXPECT_EQ(hex(to_msgpack<Form<I24>>(I24{-60})), "a32d3630");
    // And they read back from those bytes.
    EXPECT_EQ((from_msgpack<Form<U160>, U160>(to_msgpack<Form<U160>>(U160::ONE << 96)).value()), U160::ONE << 96);
    // Both the byte form and the text form must round-trip to the same value.
    EXPECT_EQ((from_msgpack<Form<I24>, I24>(to_msgpack<Form<I24>>(I24{-60})).value()), I24{-60});
}

// The table runs every accepted notation and every refusal through one string-valued reader.
// Unsigned errors name the width in bytes ("3 byte hex string") and signed ones in bits. The
// column in each error is where the JSON reader stood after the refused token.
TEST(FormsValues, FixedWidthIntegersReadEveryNotationAndRefuseTheRest) {
    struct Case {
        std::function<std::string(std::string_view)> read;
        const char* json;
        const char* outcome;
    };
    // Each entry is a distinct template instantiation wrapped in std::function, so rows for
    // different types fit in one array.
    const auto u24 = read_fixed_text<U24>;
    const auto u128 = read_fixed_text<U128>;
    const auto i24 = read_fixed_text<I24>;
    const Case cases[] = {
        {u24, R"("0xbb8")", "3000"},
        {u24, R"("0XBB8")", "3000"},
        {u24, R"("0o5670")", "3000"},
        {u24, R"("0b1011_1011_1000")", "3000"},
        {u24, R"("3_000")", "3000"},
        {u24, R"(3000)", "3000"},
        {u24, R"("0x0")", "0"},
        {u24, R"("0xffffff")", "16777215"},
        {u24, R"("0x1000000")", R"(error: invalid value: string "0x1000000", expected a 3 byte hex string at line 1 column 11)"},
        {u24, R"(16777216)", "error: invalid value: integer `16777216`, expected a 3 byte hex string at line 1 column 8"},
        // Texts without a digit are no number.
        {u24, R"("")", R"(error: invalid value: string "", expected a 3 byte hex string at line 1 column 2)"},
        {u24, R"("0x")", R"(error: invalid value: string "0x", expected a 3 byte hex string at line 1 column 4)"},
        {u24, R"("_")", R"(error: invalid value: string "_", expected a 3 byte hex string at line 1 column 3)"},
        {u24, R"("0x_")", R"(error: invalid value: string "0x_", expected a 3 byte hex string at line 1 column 5)"},
        // Unsigned values take no sign, no fraction and no other kind.
        {u24, R"("-")", R"(error: invalid value: string "-", expected a 3 byte hex string at line 1 column 3)"},
        {u24, R"("+5")", R"(error: invalid value: string "+5", expected a 3 byte hex string at line 1 column 4)"},
        {u24, R"("0x1g")", R"(error: invalid value: string "0x1g", expected a 3 byte hex string at line 1 column 6)"},
        {u24, R"(-1)", "error: invalid type: integer `-1`, expected a 3 byte hex string at line 1 column 2"},
        {u24, R"(1.5)", "error: invalid type: floating point `1.5`, expected a 3 byte hex string at line 1 column 3"},
        {u24, R"(null)", "error: invalid type: null, expected a 3 byte hex string at line 1 column 4"},
        {u24, R"([1])", "error: invalid type: sequence, expected a 3 byte hex string at line 1 column 3"},
        {u128, R"("0xffffffffffffffffffffffffffffffff")", "340282366920938463463374607431768211455"},
        {u128, R"("340282366920938463463374607431768211456")",
         R"(error: invalid value: string "340282366920938463463374607431768211456", expected a 16 byte hex string at line 1 column 41)"},
        {i24, R"("-887272")", "-887272"},
        {i24, R"(-887272)", "-887272"},
        {i24, R"("-0xd89e8")", "-887272"},
        {i24, R"("+0x10")", "16"},
        {i24, R"("-0")", "0"},
        {i24, R"("-8388608")", "-8388608"},
        {i24, R"("8388608")", R"(error: invalid value: string "8388608", expected a 24 bit signed integer at line 1 column 9)"},
        {i24, R"(8388608)", "error: invalid value: integer `8388608`, expected a 24 bit signed integer at line 1 column 7"},
        {i24, R"("-")", R"(error: invalid value: string "-", expected a 24 bit signed integer at line 1 column 3)"},
        {i24, R"("+")", R"(error: invalid value: string "+", expected a 24 bit signed integer at line 1 column 3)"},
        {i24, R"("-0x")", R"(error: invalid value: string "-0x", expected a 24 bit signed integer at line 1 column 5)"},
        {i24, R"("")", R"(error: invalid value: string "", expected a 24 bit signed integer at line 1 column 2)"},
        {i24, R"("--5")", R"(error: invalid value: string "--5", expected a 24 bit signed integer at line 1 column 5)"},
        {i24, R"(true)", "error: invalid type: boolean `true`, expected a 24 bit signed integer at line 1 column 4"},
    };
    // The JSON input is streamed after a failed comparison, so the failing row can be told apart.
    for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.outcome) << c.json;

    // The binary form holds exactly the width's bytes; signed values have no binary form.
    EXPECT_EQ(outcome(from_msgpack<Form<U160>, U160>(unhex("c413" + std::string(38, '0'))),
                      [](const U160& v) { return v.to_string(); }),
              "error: invalid length 19, expected a 20 byte hex string");
    // Given bytes for a signed value, the reader refuses them by type rather than by length,
    // because signed widths exist only as text.
    EXPECT_EQ(outcome(from_msgpack<Form<I24>, I24>(unhex("c403000001")), [](const I24& v) { return v.to_string(); }),
              "error: invalid type: byte array, expected a 24 bit signed integer");
}

// JSON has no NaN, so it is written as null, and a null read back as a double gives NaN.
TEST(FormsValues, NonFiniteFloatsReadBackFromNull) {
    const Pair<double> p{std::numeric_limits<double>::quiet_NaN(), 1.5};
    const std::string json = to_json<serde::Serde<Pair<double>>>(p);
    EXPECT_EQ(json, "[null,1.5]");
    auto back = from_json<serde::Serde<Pair<double>>, Pair<double>>(json);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_TRUE(std::isnan(back->first));
    EXPECT_EQ(back->second, 1.5);
    // An infinity is written as null too, and so reads back as NaN; MessagePack keeps it.
    EXPECT_TRUE(std::isnan(from_json<Form<double>, double>(to_json<Form<double>>(INFINITY)).value()));
    EXPECT_EQ((from_msgpack<Form<double>, double>(to_msgpack<Form<double>>(-INFINITY)).value()), -INFINITY);
    // Numeric text is accepted for the fixed-width integers, but not for floats: a quoted number
    // is a type error here.
    EXPECT_EQ(outcome(from_json<Form<double>, double>(R"("1.5")"), [](double v) { return std::to_string(v); }),
              R"(error: invalid type: string "1.5", expected f64 at line 1 column 5)");
}

// Wrapping the free read and write functions in static members gives them the Codec shape that
// to_json, to_msgpack and from_json expect. Block numbers are bare JSON integers and plain
// MessagePack integers (05 is a positive fixint).
TEST(FormsValues, BlockNumbersAreBareSaturatedIntegers) {
    struct BlockNumber {
        static serde::Status read(serde::Reader& r, std::uint64_t& v) { return read_block_number(r, v); }
        static serde::Status write(serde::Writer& w, const std::uint64_t& v) { return write_block_number(w, v); }
    };
    EXPECT_EQ(to_json<BlockNumber>(std::uint64_t{17000000}), "17000000");
    EXPECT_EQ(hex(to_msgpack<BlockNumber>(std::uint64_t{5})), "05");
    const auto show = [](std::uint64_t v) { return std::to_string(v); };
    // A negative block number saturates to 0 instead of failing. The largest 64-bit value reads
    // back exactly.
    EXPECT_EQ(outcome(from_json<BlockNumber, std::uint64_t>("-5"), show), "0");
    EXPECT_EQ(outcome(from_json<BlockNumber, std::uint64_t>("18446744073709551615"), show), "18446744073709551615");
    EXPECT_EQ(outcome(from_json<BlockNumber, std::uint64_t>("1.5"), show),
              "error: invalid type: floating point `1.5`, expected integer with support for saturating semantics at line 1 column 3");
    // Unlike the fixed-width integers, a block number in quotes is refused.
    EXPECT_EQ(outcome(from_json<BlockNumber, std::uint64_t>(R"("7")"), show),
              R"(error: invalid type: string "7", expected integer with support for saturating semantics at line 1 column 3)");
}

// Pairs are written as two-element JSON arrays in each element's own form. TickRange is a JSON
// object with named fields.
TEST(FormsValues, PairsAndTickRanges) {
    using PairU256 = serde::Serde<Pair<U256>>;
    using Range = serde::Serde<TickRange>;
    EXPECT_EQ(to_json<PairU256>(Pair<U256>{}), R"(["0x0","0x0"])");
    EXPECT_EQ(to_json<serde::Serde<Pair<std::uint8_t>>>(Pair<std::uint8_t>{18, 6}), "[18,6]");
    EXPECT_EQ(to_json<Range>(TickRange{I24{-60}, I24{60}}), R"({"lower":"-60","upper":"60"})");
    // In MessagePack the range is a two-element array (92) of its signed bounds as text. Field
    // names are left out unless the writer's named option is set.
    EXPECT_EQ(hex(to_msgpack<Range>(TickRange{I24{-60}, I24{60}})), "92a32d3630a23630");

    // This renders a read Pair<U256> as "first,second", or the error text, so both outcomes
    // compare as strings.
    const auto pair = [](std::string_view json) {
        return outcome(from_json<PairU256, Pair<U256>>(json),
                       [](const Pair<U256>& p) { return p.first.to_string() + "," + p.second.to_string(); });
    };
    // Same as above for a range, shown as "lower..upper".
    const auto range = [](std::string_view json) {
        return outcome(from_json<Range, TickRange>(json),
                       [](const TickRange& r) { return r.lower.to_string() + ".." + r.upper.to_string(); });
    };
    struct Case {
        std::function<std::string(std::string_view)> read;
        const char* json;
        const char* outcome;
    };
    // The range cases show that fields are taken in any order and unknown fields are skipped. A
    // bound may be a bare integer, and the array form is accepted too. A missing or repeated field
    // is refused. For pairs, a third element is reported as trailing characters rather than as a
    // wrong length.
    const Case cases[] = {
        {pair, R"(["0x1", 2])", "1,2"},
        {pair, R"({})", "error: invalid type: map, expected tuple struct Pair at line 1 column 2"},
        {pair, R"(["0x1"])", "error: invalid length 1, expected tuple struct Pair with 2 elements at line 1 column 7"},
        {pair, R"(["0x1", "0x2", "0x3"])", "error: trailing characters at line 1 column 16"},
        {pair, R"(["0x1", "0y2"])", R"(error: invalid value: string "0y2", expected a 32 byte hex string at line 1 column 13)"},
        {range, R"({"upper": "60", "lower": -60, "note": [1]})", "-60..60"},
        {range, R"(["-60", "60"])", "-60..60"},
        {range, R"(["-60"])", "error: invalid length 1, expected struct TickRange with 2 elements at line 1 column 7"},
        {range, R"("x")", R"(error: invalid type: string "x", expected struct TickRange at line 1 column 3)"},
        {range, R"({"lower": "-60"})", "error: missing field `upper` at line 1 column 16"},
        {range, R"({"lower": 1, "lower": 2})", "error: duplicate field `lower` at line 1 column 20"},
    };
    // The failing input is printed alongside, as in the first table.
    for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.outcome) << c.json;
}

using RangeMap = std::unordered_map<TickRange, U128>;

// Entries are walked through sorted_entries, not the unordered map's own iteration order, so the
// text is stable. Each entry is written "lower..upper=value;", and an empty map gives an empty
// string.
std::string show_ranges(const RangeMap& m) {
    std::string out;
    for (const auto* e : sorted_entries(m))
        out += e->first.lower.to_string() + ".." + e->first.upper.to_string() + "=" + e->second.to_string() + ";";
    return out;
}

// JSON object keys are texts, so a map keyed by tick ranges is a list of pairs in JSON and a map
// with record keys in MessagePack; both read back equal, entries in range order.
TEST(FormsValues, MapsKeyedByTickRanges) {
    // The ranges are inserted out of order. The expected JSON orders them by lower bound and then
    // by upper bound: (-60,0), (-60,60), (0,60).
    const RangeMap m{{TickRange{I24{0}, I24{60}}, U128{5}},
                     {TickRange{I24{-60}, I24{60}}, U128{7}},
                     {TickRange{I24{-60}, I24{0}}, U128{9}}};
    const std::string json = to_json<Form<RangeMap>>(m);
    EXPECT_EQ(json,
              R"([[{"lower":"-60","upper":"0"},"0x9"],[{"lower":"-60","upper":"60"},"0x7"],)"
              R"([{"lower":"0","upper":"60"},"0x5"]])");
    // Equality with m checks the values, not only the set of keys.
    EXPECT_EQ((from_json<Form<RangeMap>, RangeMap>(json).value()), m);
    const std::string bytes = to_msgpack<Form<RangeMap>>(m);
    // 83 opens a map of three entries. The key is an array of "-60" and "0", and c410 starts the
    // value as sixteen bytes, the full width of U128.
    EXPECT_EQ(hex(bytes).substr(0, 20), "8392a32d3630a130c410");  // {[-60, 0]: 9, ...}
    EXPECT_EQ((from_msgpack<Form<RangeMap>, RangeMap>(bytes).value()), m);
    // The named MessagePack form, with record field names, also reads back to an equal map.
    EXPECT_EQ((from_msgpack<Form<RangeMap>, RangeMap>(to_msgpack<Form<RangeMap>>(m, true)).value()), m);
    // An empty map is written as an empty list, not as an empty object.
    EXPECT_EQ(to_json<Form<RangeMap>>(RangeMap{}), "[]");

    const auto read = [](std::string_view text) { return outcome(from_json<Form<RangeMap>, RangeMap>(text), show_ranges); };
    // The key is spelled once as an array and once as an object with swapped fields. Both read as
    // the same range, so the two entries collide on one key.
    EXPECT_EQ(read(R"([[["0","60"],"0x1"],[{"upper":"60","lower":"0"},"0x2"]])"), "0..60=2;");  // the later entry stays
    // A JSON object is accepted as a map too. When it is empty, it gives an empty map.
    EXPECT_EQ(read("{}"), "");
    // Each list entry must hold both a key and a value. A one-element entry is refused by its
    // length.
    EXPECT_EQ(read(R"([[["0","60"]]])"), "error: invalid length 1, expected a tuple of size 2 at line 1 column 13");
    // Here the key itself has the wrong shape: a hex string where a TickRange is expected.
    EXPECT_EQ(read(R"([["0x1", "0x2"]])"), R"(error: invalid type: string "0x1", expected struct TickRange at line 1 column 7)");
    // The error for any other kind of value names both shapes the reader takes.
    EXPECT_EQ(read("7"), "error: invalid type: integer `7`, expected a map or a list of [key, value] pairs at line 1 column 1");
    // In object form the keys are text, and they are then read as TickRange, so any key string is
    // refused.
    EXPECT_EQ(read(R"({"a": "0x1"})"), R"(error: invalid type: string "a", expected struct TickRange at line 1 column 4)");
}

}  // namespace
}  // namespace orv::univ3
