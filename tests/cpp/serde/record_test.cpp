// Record reading rules: object and array forms, presence rules, unknown keys, member readers.
#include <gtest/gtest.h>

#include <map>

#include "serde/msgpack_reader.hpp"
#include "serde/value_reader.hpp"
#include "test_types.hpp"

namespace orv::serde::testing {
namespace {

// The expected error text, or an empty string when the read must succeed.
struct Case {
    std::string text;
    std::string error;
};

TEST(Record, ObjectAndArrayForms) {
    auto a = from_json<Rec>(R"({"name":"n","list":[1,-2],"x":5,"other":{"deep":[1,{"k":null}]}})");
    ASSERT_TRUE(a) << a.error().to_string();
    // "other" is unknown and skipped with its nested value, and "d", absent from the object, takes
    // its default 7.
    EXPECT_EQ(*a, (Rec{5, {1, -2}, "n", 7}));

    // Three elements are accepted and d takes its default, while two elements are refused (see
    // Faults); null in the third place makes name none.
    auto b = from_json<Rec>(R"( [ 5 , [1,-2] , null ] )");
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(*b, (Rec{5, {1, -2}, std::nullopt, 7}));

    auto c = from_json<Rec>(R"([5,[],"n",9])");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->d, 9u);

    // An optional member absent from the object form is none.
    auto d = from_json<Rec>(R"({"x":1,"list":[]})");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->name.has_value());

    // A key spelled with an escape names the member.
    auto e = from_json<Rec>(R"({"\u0078":3,"list":[]})");
    ASSERT_TRUE(e) << e.error().to_string();
    EXPECT_EQ(e->x, 3);
}

// Positions count the characters consumed: a scalar is located after its last character, e.g.
// `256` in {"x":256} at column 8, while a wrong map or sequence is located before its bracket,
// e.g. {} in {"x":1,"list":{}} at column 14 although the brace is the 15th character.
TEST(Record, Faults) {
    const Case cases[] = {
        {R"({"list":[],"name":null})", "missing field `x` at line 1 column 23"},
        {R"({"x":1})", "missing field `list` at line 1 column 7"},
        {R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"},
        {R"({"x":1, "x" :2})", "duplicate field `x` at line 1 column 12"},
        {R"({"x":1,"x":@})", "duplicate field `x` at line 1 column 10"},
        {R"({"x":256})", "invalid value: integer `256`, expected u8 at line 1 column 8"},
        {R"({"x":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 7"},
        {R"({"x":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 8"},
        {R"({"x":-0})", "invalid type: floating point `-0.0`, expected u8 at line 1 column 7"},
        {R"({"x":1e3})", "invalid type: floating point `1000.0`, expected u8 at line 1 column 8"},
        {R"({"x":"1"})", "invalid type: string \"1\", expected u8 at line 1 column 8"},
        {R"({"x":true})", "invalid type: boolean `true`, expected u8 at line 1 column 9"},
        {R"({"x":1,"list":null})", "invalid type: null, expected a sequence at line 1 column 18"},
        {R"({"x":1,"list":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
        {R"({"x":1,"list":["a"]})", "invalid type: string \"a\", expected i64 at line 1 column 18"},
        {R"({"x":1,"list":[],"name":5})", "invalid type: integer `5`, expected a string at line 1 column 25"},
        {R"({"x":1,"list":[],"d":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        {"{\"x\":1,\n\"list\":[],\n\"d\":\"7\"}", "invalid type: string \"7\", expected u32 at line 3 column 7"},
        {R"({"x":1,"list":[],})", "trailing comma at line 1 column 18"},
        {R"(5)", "invalid type: integer `5`, expected struct Rec at line 1 column 1"},
        {R"("rec")", "invalid type: string \"rec\", expected struct Rec at line 1 column 5"},
        {R"(null)", "invalid type: null, expected struct Rec at line 1 column 4"},
        {R"([1])", "invalid length 1, expected struct Rec with 4 elements at line 1 column 3"},
        {R"([])", "invalid length 0, expected struct Rec with 4 elements at line 1 column 2"},
        {R"([1,[]])", "invalid length 2, expected struct Rec with 4 elements at line 1 column 6"},
        {R"([1,[],null,5,6])", "trailing characters at line 1 column 14"},
        {R"([1,[],null,5,])", "trailing comma at line 1 column 14"},
        {R"([1,[],null,5)", "EOF while parsing a list at line 1 column 12"},
        // Found texts of numbers read as floating point: the shortest round-trip digits, plain
        // between 1e-5 and 1e16, with an exponent outside.
        {R"({"x":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u8 at line 1 column 25"},
        {R"({"x":1e15})", "invalid type: floating point `1000000000000000.0`, expected u8 at line 1 column 9"},
        {R"({"x":1e16})", "invalid type: floating point `1e16`, expected u8 at line 1 column 9"},
        {R"({"x":0.00001})", "invalid type: floating point `0.00001`, expected u8 at line 1 column 12"},
        {R"({"x":0.000001})", "invalid type: floating point `1e-6`, expected u8 at line 1 column 13"},
        {R"({"x":1,"list":[-9223372036854775809]})",
         "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 35"},
        {R"({"x":1,"list":[9223372036854775808]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34"},
        {R"({"x":null})", "invalid type: null, expected u8 at line 1 column 9"},
        {R"({"x":tru})", "expected ident at line 1 column 9"},
        {R"({"x":nul})", "expected ident at line 1 column 9"},
        {R"({"x":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"x":1,"list":[] )", "EOF while parsing an object at line 1 column 17"},
        {R"({"x":1,"list":[],"name":"abc)", "EOF while parsing a string at line 1 column 28"},
        // A defaulted member given null is read, not defaulted; an optional one given null is none.
        {R"({"x":1,"list":[],"d":null})", "invalid type: null, expected u32 at line 1 column 25"},
        {R"({"x":1,"list":[],"d":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
        {R"({"x":1,"list":[],"name":null,"d":4294967295})", ""},
        // A repeated key fails at its closing quote, before its ':' or value is looked at.
        {R"({"x":1,"list":[],"x")", "duplicate field `x` at line 1 column 20"},
        {R"({"x":1,"list":[],"name":"a","name":"b"})", "duplicate field `name` at line 1 column 34"},
        // A repeated unknown key is no fault.
        {R"({"x":1,"list":[],"zz":1,"zz":[2]})", ""},
        {R"({"x":1,"list":[]} ,)", "trailing characters at line 1 column 19"},
    };
    // read_error returns the error text, or "" when the read succeeds.
    for (const Case& c : cases) EXPECT_EQ(read_error<Rec>(c.text), c.error) << c.text;
}

// Closed refuses unknown keys and lists its member names in the message; b accepts null, and its
// array form takes exactly two elements.
TEST(Record, UnknownKeyPolicy) {
    const Case cases[] = {
        {R"({"a":1,"c":2})", "unknown field `c`, expected `a` or `b` at line 1 column 10"},
        {R"({"a":1,"b":null})", ""},
        {R"({"a":1, "b":true, "b":false})", "duplicate field `b` at line 1 column 21"},
        {R"([1])", "invalid length 1, expected struct Closed with 2 elements at line 1 column 3"},
        {R"([1,null,2])", "trailing characters at line 1 column 9"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error<Closed>(c.text), c.error) << c.text;
    // Column 4 is the closing quote of the unknown key, so an unknown key is refused before its
    // value is read.
    EXPECT_EQ(read_error<Empty>(R"({"z":1})"), "unknown field `z`, there are no fields at line 1 column 4");
    // With a single member the message says "element", not "elements".
    EXPECT_EQ(read_error<One>(R"([])"), "invalid length 0, expected struct One with 1 element at line 1 column 2");
    EXPECT_EQ(read_error<One>(R"([1,2])"), "trailing characters at line 1 column 4");
}

// An open record that keeps what it skips: each text key once, in the order first met; integer
// keys beyond the members are not kept, and the kept keys are no part of the record's value.
struct Kept {
    std::uint8_t a = 0;
    SkippedKeys skipped{};
    friend bool operator==(const Kept&, const Kept&) = default;
    static const StructDesc& serde_desc() {
        // keep_skipped names the member that collects skipped keys; a is Defaulted, so a text
        // without it still reads.
        static const StructDesc d = keep_skipped<&Kept::skipped>({"Kept", {field<&Kept::a>("a", Presence::Defaulted)}});
        return d;
    }
};

TEST(Record, SkippedKeysAreKeptWhereTheRecordAsks) {
    auto k = from_json<Kept>(R"({"zeta":1,"a":2,"alpha":{"x":[1]},"zeta":3,"\u0062":4})");
    ASSERT_TRUE(k) << k.error().to_string();
    EXPECT_EQ(k->a, 2);
    EXPECT_EQ(k->skipped.keys, (std::vector<std::string>{"zeta", "alpha", "b"}));
    // Equal to Kept{2} although three keys were kept, because the kept keys are no part of the
    // record's value.
    EXPECT_EQ(*k, Kept{2});
    // Through a buffered source too, where the keys are read in their own order.
    auto v = from_json<Value>(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(v);
    // The buffered object yields its keys in key order, so the kept list is m then z, although z
    // came first in the text.
    auto from_value = serde::from_value<Kept>(*v);
    ASSERT_TRUE(from_value);
    EXPECT_EQ(from_value->skipped.keys, (std::vector<std::string>{"m", "z"}));
}

// index_of matches names exactly and returns the member count, 4, for anything else: a different
// case, the empty name or a prefix such as "lis".
TEST(Record, MemberIdentifier) {
    const StructDesc& d = Rec::serde_desc();
    EXPECT_EQ(d.index_of("x"), 0u);
    EXPECT_EQ(d.index_of("d"), 3u);
    EXPECT_EQ(d.index_of("X"), 4u);
    EXPECT_EQ(d.index_of(""), 4u);
    EXPECT_EQ(d.index_of("lis"), 4u);
}

// Scalar readers: "invalid type" when the class of the value is wrong, "invalid value" when the
// class fits but the number is out of range.
TEST(ValueReaders, Table) {
    struct U64Saturating {
        std::uint64_t v = 0;
        static const StructDesc& serde_desc() {
            // read_saturating_u64 clamps a negative integer to 0 instead of refusing it.
            static const StructDesc d{"B", {field_with<&U64Saturating::v, read_saturating_u64, write_value<std::uint64_t>>("v")}};
            return d;
        }
    };
    auto neg = from_json<U64Saturating>(R"({"v":-1})");
    ASSERT_TRUE(neg);
    EXPECT_EQ(neg->v, 0u);
    // "-0" reads as the float -0.0, which the saturating reader refuses as a type, although it
    // clamps the integer -1.
    EXPECT_EQ(read_error<U64Saturating>(R"({"v":-0})"),
              "invalid type: floating point `-0.0`, expected integer with support for saturating semantics at line 1 column 7");

    EXPECT_EQ(read_error<std::uint64_t>("1.0"), "invalid type: floating point `1.0`, expected u64 at line 1 column 3");
    EXPECT_EQ(read_error<std::uint64_t>("-5"), "invalid value: integer `-5`, expected u64 at line 1 column 2");
    EXPECT_EQ(read_error<std::int64_t>("9223372036854775808"),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(read_error<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8 at line 1 column 4");
    EXPECT_EQ(read_error<double>("\"1\""), "invalid type: string \"1\", expected f64 at line 1 column 3");
    // A literal beyond double range is refused as out of range instead of becoming infinity.
    EXPECT_EQ(read_error<double>("1e309"), "number out of range at line 1 column 5");
    EXPECT_EQ(read_error<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1");
    // A wrong sequence is located before its '[', hence column 0.
    EXPECT_EQ(read_error<std::string>("[]"), "invalid type: sequence, expected a string at line 1 column 0");
    EXPECT_EQ(read_error<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
    EXPECT_EQ(read_error<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
    EXPECT_EQ(read_error<std::int8_t>("128"), "invalid value: integer `128`, expected i8 at line 1 column 3");
    EXPECT_EQ(read_error<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32 at line 1 column 2");
    EXPECT_EQ(read_error<double>("null"), "invalid type: null, expected f64 at line 1 column 4");
    EXPECT_EQ(read_error<double>("-1e400"), "number out of range at line 1 column 6");
    EXPECT_EQ(read_error<bool>("\"true\""), "invalid type: string \"true\", expected a boolean at line 1 column 6");
    EXPECT_EQ(read_error<bool>("1.5"), "invalid type: floating point `1.5`, expected a boolean at line 1 column 3");
    EXPECT_EQ(read_error<bool>("{}"), "invalid type: map, expected a boolean at line 1 column 0");
    EXPECT_EQ(read_error<std::string>("\"\""), "");
    EXPECT_EQ(read_error<std::string>("5"), "invalid type: integer `5`, expected a string at line 1 column 1");
    using OptU8 = std::optional<std::uint8_t>;
    EXPECT_EQ(read_error<OptU8>("null"), "");
    // A literal cut off at the end of input is an EOF fault, while the same "nul" followed by more
    // text inside a record is "expected ident".
    EXPECT_EQ(read_error<OptU8>("nul"), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(read_error<OptU8>("\"x\""), "invalid type: string \"x\", expected u8 at line 1 column 3");
    // Empty input is an EOF at column 0.
    EXPECT_EQ(read_error<OptU8>(""), "EOF while parsing a value at line 1 column 0");
    using VecU8 = std::vector<std::uint8_t>;
    EXPECT_EQ(read_error<VecU8>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(read_error<VecU8>("[1,]"), "trailing comma at line 1 column 4");
    EXPECT_EQ(read_error<VecU8>("\"ab\""), "invalid type: string \"ab\", expected a sequence at line 1 column 4");
    // An integer text is accepted where a double is read.
    EXPECT_EQ(*from_json<double>("7"), 7.0);
    EXPECT_EQ(*from_json<double>("-7"), -7.0);

    std::uint64_t us = 0;
    // read_usize names the type "usize" in its message although it stores into a uint64_t.
    Status st = read_json_document("-1", [&](Reader& r) { return read_usize(r, us); });
    EXPECT_EQ(st.error().to_string(), "invalid value: integer `-1`, expected usize at line 1 column 2");
}

TEST(ValueReaders, MapsAndTuples) {
    using M = std::map<std::string, std::uint8_t>;
    // "b" appears twice, and only the last value 3 is kept; the map orders its keys, so "a" comes
    // first.
    auto m = from_json<M>(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (M{{"a", 2}, {"b", 3}}));  // a repeated key replaces
    EXPECT_TRUE(from_json<M>("{}")->empty());
    EXPECT_EQ(read_error<M>("[]"), "invalid type: sequence, expected a map at line 1 column 0");

    using IM = std::map<std::int32_t, bool>;
    // Integer map keys are given as JSON strings and parsed, including the sign in "-60".
    auto im = from_json<IM>(R"({"-60":true,"0":false})");
    ASSERT_TRUE(im) << im.error().to_string();
    EXPECT_EQ(im->at(-60), true);

    using T2 = std::pair<std::uint8_t, std::string>;
    // A pair reads as a two-element array; a shorter array is a length fault, a longer one a
    // trailing-characters fault.
    EXPECT_EQ(read_error<T2>("[1]"), "invalid length 1, expected a tuple of size 2 at line 1 column 3");
    EXPECT_EQ(read_error<T2>("[1,\"a\",2]"), "trailing characters at line 1 column 8");
    EXPECT_EQ(from_json<T2>("[1,\"a\"]")->second, "a");
}

// Pair: a tuple record of two values of one type.
struct PairU8 {
    std::uint8_t first = 0, second = 0;
};
// read_tuple_struct checks the element count against 2 and names "Pair" in its messages; the index
// i picks which member the element fills.
Status read_pair(Reader& r, PairU8& p) {
    return read_tuple_struct(r, "Pair", 2, [&](std::size_t i, Reader& e) {
        return read_integer(e, IntKind::U8, i == 0 ? &p.first : &p.second);
    });
}

TEST(ValueReaders, TupleAndUnitRecords) {
    auto pair_err = [](std::string_view text) {
        PairU8 p;
        Status st = read_json_document(text, [&](Reader& r) { return read_pair(r, p); });
        return st ? std::string() : st.error().to_string();
    };
    EXPECT_EQ(pair_err("[6,18]"), "");
    EXPECT_EQ(pair_err("[6]"), "invalid length 1, expected tuple struct Pair with 2 elements at line 1 column 3");
    EXPECT_EQ(pair_err("[6,18,1]"), "trailing characters at line 1 column 7");
    EXPECT_EQ(pair_err("[256,1]"), "invalid value: integer `256`, expected u8 at line 1 column 4");
    // A map in place of the tuple is located before its '{'.
    EXPECT_EQ(pair_err("{}"), "invalid type: map, expected tuple struct Pair at line 1 column 0");

    auto unit_err = [](std::string_view text) {
        // A unit struct reads only null; the name appears in each refusal.
        Status st = read_json_document(text, [&](Reader& r) { return read_unit_struct(r, "SimulationBlockProvider"); });
        return st ? std::string() : st.error().to_string();
    };
    EXPECT_EQ(unit_err("null"), "");
    EXPECT_EQ(unit_err("{}"), "invalid type: map, expected unit struct SimulationBlockProvider at line 1 column 0");
    EXPECT_EQ(unit_err("\"null\""),
              "invalid type: string \"null\", expected unit struct SimulationBlockProvider at line 1 column 6");
    EXPECT_EQ(unit_err("nul"), "EOF while parsing a value at line 1 column 3");
    // "nil" fails at column 2, after "ni", where it stops matching null; "nul" ends early and is
    // an EOF fault instead.
    EXPECT_EQ(unit_err("nil"), "expected ident at line 1 column 2");
}

// A 20-byte address reads from 40 hex digits with an optional lowercase "0x", or from an array of
// exactly 20 u8.
TEST(ValueReaders, Address20) {
    const std::string hex40 = "00112233445566778899aabbccddeeff00112233";
    auto addr_err = [](std::string_view text) {
        Bytes20 b{};
        Status st = read_json_document(text, [&](Reader& r) { return read_address20(r, b); });
        return st ? std::string() : st.error().to_string();
    };
    EXPECT_EQ(addr_err("\"" + hex40 + "\""), "");
    EXPECT_EQ(addr_err("\"0x" + hex40 + "\""), "");
    // "0X" is not stripped, so the text is 42 characters instead of 40 and fails on length.
    EXPECT_EQ(addr_err("\"0X" + hex40 + "\""), "invalid string length at line 1 column 44");
    // 39 digits fail as odd; 38 digits, an even count of the wrong size, fail on length.
    EXPECT_EQ(addr_err("\"0x" + hex40.substr(1) + "\""), "odd number of digits at line 1 column 43");
    EXPECT_EQ(addr_err("\"0x" + hex40.substr(2) + "\""), "invalid string length at line 1 column 42");
    // The position counts from 0 inside the digits, so the 'g' after "00" is at position 2.
    EXPECT_EQ(addr_err("\"00g" + hex40.substr(3) + "\""), "invalid character 'g' at position 2 at line 1 column 42");
    // The offending character is shown escaped.
    EXPECT_EQ(addr_err("\"00\\t" + hex40.substr(3) + "\""), "invalid character '\\t' at position 2 at line 1 column 43");
    EXPECT_EQ(addr_err("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]"), "");
    EXPECT_EQ(addr_err("[1,2]"), "invalid length 2, expected exactly 20 bytes at line 1 column 5");
    // Twenty-one elements are refused once the array's end is checked, at column 43, just past the
    // ']'.
    EXPECT_EQ(addr_err("[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]"),
              "invalid length 21, expected exactly 20 bytes at line 1 column 43");
    // A reader that gives up inside an array is located where the array's end check stopped: past
    // the comma and the whitespace after the element it refused at, or past the closing bracket.
    EXPECT_EQ(addr_err("[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,  \n  1]"),
              "invalid length 21, expected exactly 20 bytes at line 2 column 2");
    EXPECT_EQ(addr_err("[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1 ]"),
              "invalid length 21, expected exactly 20 bytes at line 1 column 44");
    // Each element is checked as a u8 on its own, so 256 fails as a value, not as a length.
    EXPECT_EQ(addr_err("[256]"), "invalid value: integer `256`, expected u8 at line 1 column 4");
    EXPECT_EQ(addr_err("7"),
              "invalid type: integer `7`, expected 20 bytes, represented as a hex string of length 40, an array of "
              "u8, or raw bytes at line 1 column 1");

    Bytes20 b{};
    b[0] = 0xab;
    b[19] = 0x01;
    std::string out;
    JsonWriter w(out);
    ASSERT_TRUE(write_address20(w, b));
    // Written as lowercase hex with "0x": byte 0 gives "ab", bytes 1 to 18 give zeros and byte 19
    // gives "01".
    EXPECT_EQ(out, "\"0xab00000000000000000000000000000000000001\"");
}

TEST(ValueReaders, UtcTime) {
    const UtcTime noon{1620216000, 0};  // 2021-05-05T12:00:00Z
    // Each spelling gives the same instant: a +02:00 offset is taken away, a space may replace
    // 'T', "utc" or a lowercase 'z' may replace 'Z', and spaces inside and around the string are
    // allowed.
    for (const char* text : {R"("2021-05-05T14:00:00+02:00")", R"("2021-05-05 12:00:00Z")",
                             R"("2021-05-05T12:00:00 utc")", R"(  "2021-05-05t12:00:00z  " )"}) {
        auto t = from_json<UtcTime>(text);
        ASSERT_TRUE(t) << text << ": " << t.error().to_string();
        EXPECT_EQ(*t, noon) << text;
    }
    // Refusals are located at the closing quote of the string (or the last byte of what came).
    const Case cases[] = {
        {R"("2021-05-05")", "premature end of input at line 1 column 12"},
        {R"("2024-01-02T03:04:05")", "premature end of input at line 1 column 21"},
        {R"("2024-01-01T00:00:00Zx")", "trailing input at line 1 column 23"},
        {R"("2024-01-01_00:00:00Z")", "input contains invalid characters at line 1 column 22"},
        {R"("2024-13-01T00:00:00Z")", "input is out of range at line 1 column 22"},
        {R"("2024-01-01T00:00:00+24:00")", "input is out of range at line 1 column 27"},
        {R"("2024-02-30T00:00:00Z")", "no possible date and time matching input at line 1 column 22"},
        {"\n\"2024-01-01T00:00:00Z\\u0078\"", "trailing input at line 2 column 28"},
        {"1704067200", "invalid type: integer `1704067200`, expected an RFC 3339 formatted date and time string at line 1 column 10"},
        {"1.5", "invalid type: floating point `1.5`, expected an RFC 3339 formatted date and time string at line 1 column 3"},
        {"null", "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 4"},
        {"[]", "invalid type: sequence, expected an RFC 3339 formatted date and time string at line 1 column 0"},
    };
    // A number, null or array is refused as a type: a sequence before its '[' at column 0, scalars
    // after their last character.
    for (const auto& c : cases) EXPECT_EQ(read_error<UtcTime>(c.text), c.error) << c.text;

    // A member of a record, written as UTC text with "Z" and read back.
    using Row = std::pair<std::uint64_t, UtcTime>;
    const Row row{10, UtcTime{1438270093, 250000000}};
    auto json = to_json(row);
    ASSERT_TRUE(json);
    // The 250000000 nanoseconds are written as ".250" milliseconds, with "Z".
    EXPECT_EQ(*json, R"([10,"2015-07-30T15:28:13.250Z"])");
    auto back = from_json<Row>(*json);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, row);

    // MessagePack: a text holds the date-time; a binary is refused even when it holds UTF-8, and
    // a text that is not UTF-8 fails as such.
    auto packed = to_msgpack(noon);
    ASSERT_TRUE(packed);
    auto unpacked = decode_msgpack<UtcTime>(*packed);
    ASSERT_TRUE(unpacked) << unpacked.error().to_string();
    EXPECT_EQ(*unpacked, noon);
    // 0xc4 is a MessagePack bin 8 with one byte.
    EXPECT_EQ(decode_msgpack<UtcTime>(std::string("\xc4\x01x", 3)).error().to_string(),
              "invalid type: byte array, expected an RFC 3339 formatted date and time string");
    // 0xa4 is a fixstr of four bytes, "2024", a date cut short, so the fault is the parser's own.
    EXPECT_EQ(decode_msgpack<UtcTime>(std::string("\xa4" "2024", 5)).error().to_string(),
              "premature end of input");
    // Only the start of the message is checked; the rest depends on the decoder's wording.
    EXPECT_EQ(decode_msgpack<UtcTime>(std::string("\xa1\xff", 2)).error().to_string().rfind("string found to be invalid utf8: ", 0), 0u);
    // 0x05 is the positive fixint 5.
    EXPECT_EQ(decode_msgpack<UtcTime>(std::string("\x05", 1)).error().to_string(),
              "invalid type: integer `5`, expected an RFC 3339 formatted date and time string");
}

TEST(ValueReaders, ValueMap) {
    Object o;
    // read_value_map keeps the last value of a repeated key and orders the keys, so "a" comes
    // first and "b" is "last".
    Status st = read_json_document(R"({"b":[1,2.5],"a":{"z":null},"b":"last"})", [&](Reader& r) { return read_value_map(r, o); });
    ASSERT_TRUE(st);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o.begin()->first, "a");
    EXPECT_EQ(o.at("b"), Value("last"));
    Object o2;
    st = read_json_document("[]", [&](Reader& r) { return read_value_map(r, o2); });
    // A sequence is refused before its '[', at column 0.
    EXPECT_EQ(st.error().to_string(), "invalid type: sequence, expected a map at line 1 column 0");
}

}  // namespace
}  // namespace orv::serde::testing
