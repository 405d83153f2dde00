// Sinks: compact and pretty JSON, MessagePack, round trips, and the Python-made corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "hex_text.hpp"
#include "base/gcc_warnings.hpp"
#include "serde/float_format.hpp"
#include "serde/msgpack_reader.hpp"
#include "test_types.hpp"

namespace orv::serde::testing {
namespace {

using test_bytes::hex;

// Each double is written in the fewest digits that read back to it, and a whole value keeps ".0".
// Plain decimals are used from 1e-5 up to 1e15, exponent form outside that range, with no '+' and
// no leading zeros in the exponent: 1e16 gives "1e16" and 1e-6 gives "1e-6".
TEST(FloatLayout, ShortestRoundTrip) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {1.0, "1.0"}, {-1.5, "-1.5"}, {0.1, "0.1"},
        {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e16, "1.5e16"}, {123456789.125, "123456789.125"},
        {0.0001, "0.0001"}, {0.00001, "0.00001"}, {1e-6, "1e-6"}, {1e-5, "0.00001"}, {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"},
        {1e300, "1e300"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
        {3.141592653589793, "3.141592653589793"}, {100.0, "100.0"},
    };
    for (auto [v, want] : cases) {
        std::string s;
        append_f64_json(s, v);
        EXPECT_EQ(s, want);
    }
    std::string plain;
    // The plain layout never uses an exponent: 1e20 becomes 21 digits followed by ".0".
    append_f64_plain(plain, 1e20);
    EXPECT_EQ(plain, "100000000000000000000.0");
    // In messages the Json flavor uses the exponent form, 1e20 → `1e20`.
    EXPECT_EQ(describe(Found::float_(1e20), Flavor::Json), "floating point `1e20`");
    EXPECT_EQ(describe(Found::float_(2.0), Flavor::Generic), "floating point `2.0`");
    EXPECT_EQ(describe(Found::of(Found::Kind::Unit), Flavor::Generic), "unit value");
}

TEST(JsonWriter, CompactAndPretty) {
    // Members are written in descriptor order: x, list, name, d.
    Rec r{5, {1, -2}, "n\"q", 7};
    EXPECT_EQ(*to_json(r), R"({"x":5,"list":[1,-2],"name":"n\"q","d":7})");
    // The pretty layout indents by two spaces per level, puts ": " after each key, and gives every
    // element its own line.
    EXPECT_EQ(*to_json(r, true), "{\n  \"x\": 5,\n  \"list\": [\n    1,\n    -2\n  ],\n  \"name\": \"n\\\"q\",\n  \"d\": 7\n}");
    Rec empty{};
    // An empty list stays "[]" on one line even when pretty, an absent name is written as null,
    // and Rec{} keeps d at 7.
    EXPECT_EQ(*to_json(empty, true), "{\n  \"x\": 0,\n  \"list\": [],\n  \"name\": null,\n  \"d\": 7\n}");

    std::vector<Expr> es{SumTag{}, std::string("a"), std::tuple<std::int64_t, std::int64_t>{1, 2}, FieldRef{"f", 9}};
    // A unit variant is written as its bare name. The other variants become a one-member object
    // keyed by the variant name, holding the value, the tuple as an array, or the record as an
    // object.
    EXPECT_EQ(*to_json(es), R"(["Sum",{"Named":"a"},{"Sub":[1,2]},{"Field":{"a":"f","n":9}}])");
    EXPECT_EQ(*to_json(es, true),
              "[\n  \"Sum\",\n  {\n    \"Named\": \"a\"\n  },\n  {\n    \"Sub\": [\n      1,\n      2\n    ]\n  },\n"
              "  {\n    \"Field\": {\n      \"a\": \"f\",\n      \"n\": 9\n    }\n  }\n]");

    std::vector<double> fs{1.0, std::nan(""), -std::numeric_limits<double>::infinity(), 2.5e-8};
    // NaN and both infinities are written as null; 2.5e-8 takes the exponent form.
    EXPECT_EQ(*to_json(fs), "[1.0,null,null,2.5e-8]");
}

TEST(JsonWriter, MapKeys) {
    std::map<std::int32_t, std::string> ticks{{60, "c"}, {-60, "a"}, {0, "b"}};
    // Integer keys are written as quoted text, in the map's own sorted order.
    EXPECT_EQ(*to_json(ticks), R"({"-60":"a","0":"b","60":"c"})");
    std::map<std::string, int> none;
    EXPECT_EQ(*to_json(none), "{}");
    // The comparator looks only at `a`. Whatever the order, a record key is refused.
    std::map<FieldRef, int, decltype([](const FieldRef& a, const FieldRef& b) { return a.a < b.a; })> bad{{FieldRef{"x", 1}, 1}};
    auto res = to_json(bad);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().to_string(), "key must be a string");
    std::map<bool, int> bkeys{{true, 1}};
    EXPECT_EQ(to_json(bkeys).error().message, "key must be a string");
}

// Every kind of value the JSON sink takes, in both layouts: the texts Python's json module gives
// for the same values (indent=2 for pretty, floats in our layout).
TEST(JsonWriter, LayoutOfEveryValueKind) {
    using Write = std::function<Status(Writer&)>;
    // u128_max is 2^128 - 1. two_64 is 2^64, the smallest value that does not fit in 64 bits.
    const auto u128_max = ~static_cast<unsigned __int128>(0);
    const auto two_64 = static_cast<unsigned __int128>(UINT64_MAX) + 1;
    const std::string long_key(70, 'k');
    struct Case {
        const char* name;
        Write write;
        std::string compact, pretty;
        unsigned depth = 0;  // the pretty writer's starting depth
    };
    // Each case writes the same calls to both layouts. The expected texts follow Python's json
    // output, except for the float layout.
    const Case cases[] = {
        {"u128 past 64 bits",
         [&](Writer& w) -> Status {
             ORV_TRY_VOID(w.begin_seq(3));
             ORV_TRY_VOID(w.write_u128(two_64));
             ORV_TRY_VOID(w.write_u128(u128_max));
             ORV_TRY_VOID(w.write_u128(42));
             return w.end_seq();
         },
         "[18446744073709551616,340282366920938463463374607431768211455,42]",
         "[\n  18446744073709551616,\n  340282366920938463463374607431768211455,\n  42\n]"},
        {"number keys are quoted",
         [&](Writer& w) -> Status {
             // Calls alternate key and value. The keys -5, UINT64_MAX, 1.5, 1e20, 0.1f and 2^64
             // are each written quoted in their usual number form.
             ORV_TRY_VOID(w.begin_map(6));
             ORV_TRY_VOID(w.write_i64(-5));
             ORV_TRY_VOID(w.write_u64(1));
             ORV_TRY_VOID(w.write_u64(UINT64_MAX));
             ORV_TRY_VOID(w.write_u64(2));
             ORV_TRY_VOID(w.write_f64(1.5));
             ORV_TRY_VOID(w.write_u64(3));
             ORV_TRY_VOID(w.write_f64(1e20));
             ORV_TRY_VOID(w.write_u64(4));
             // A float key is written with the shortest digits for float width, "0.1", not the
             // double expansion of 0.1f.
             ORV_TRY_VOID(w.write_f32(0.1f));
             ORV_TRY_VOID(w.write_u64(5));
             ORV_TRY_VOID(w.write_u128(two_64));
             ORV_TRY_VOID(w.write_str("v"));
             return w.end_map();
         },
         R"({"-5":1,"18446744073709551615":2,"1.5":3,"1e20":4,"0.1":5,"18446744073709551616":"v"})",
         "{\n  \"-5\": 1,\n  \"18446744073709551615\": 2,\n  \"1.5\": 3,\n  \"1e20\": 4,\n  \"0.1\": 5,\n"
         "  \"18446744073709551616\": \"v\"\n}"},
        {"integers at their limits",
         [&](Writer& w) -> Status {
             ORV_TRY_VOID(w.begin_seq(6));
             // Both signed limits and the unsigned limit are written exactly, with no float
             // rounding.
             for (std::int64_t v : {INT64_MIN, std::int64_t{-1}, std::int64_t{0}, INT64_MAX}) ORV_TRY_VOID(w.write_i64(v));
             for (std::uint64_t v : {std::uint64_t{9}, std::uint64_t{10}, UINT64_MAX}) ORV_TRY_VOID(w.write_u64(v));
             return w.end_seq();
         },
         "[-9223372036854775808,-1,0,9223372036854775807,9,10,18446744073709551615]",
         "[\n  -9223372036854775808,\n  -1,\n  0,\n  9223372036854775807,\n  9,\n  10,\n  18446744073709551615\n]"},
        {"floats of both widths",
         [&](Writer& w) -> Status {
             // An unknown length (nullopt) writes the same text as a known one.
             ORV_TRY_VOID(w.begin_seq(std::nullopt));
             // Float-width values use the shortest float digits, e.g. 3.4028235e38. 16777216 is
             // 2^24 and keeps ".0". NaN becomes null.
             for (float v : {0.1f, 1e-7f, 3.4028235e38f, -0.0f, 16777216.0f, std::numeric_limits<float>::quiet_NaN()})
                 ORV_TRY_VOID(w.write_f32(v));
             // 1.25e-5 stays plain as "0.0000125", while 1.25e-6 takes the exponent form, matching
             // the 1e-5 boundary above.
             for (double v : {-1e-300, 1e15, 1e16, 1.25e-5, 1.25e-6, -std::numeric_limits<double>::infinity()})
                 ORV_TRY_VOID(w.write_f64(v));
             return w.end_seq();
         },
         "[0.1,1e-7,3.4028235e38,-0.0,16777216.0,null,-1e-300,1000000000000000.0,1e16,0.0000125,1.25e-6,null]",
         "[\n  0.1,\n  1e-7,\n  3.4028235e38,\n  -0.0,\n  16777216.0,\n  null,\n  -1e-300,\n  1000000000000000.0,\n"
         "  1e16,\n  0.0000125,\n  1.25e-6,\n  null\n]"},
        {"member names that need escapes, and a long one",
         [&](Writer& w) -> Status {
             ORV_TRY_VOID(w.begin_struct("Odd", 5));
             // The third key is given an explicit length so that it holds exactly a control byte
             // and a backslash. The UTF-8 é is kept raw, and the 70-character key is written on
             // one line even when pretty.
             const std::string_view keys[] = {"a\"b", "line\nbreak", std::string_view("\x01\\", 2), "caf\xc3\xa9", long_key};
             for (std::size_t i = 0; i < std::size(keys); ++i) {
                 ORV_TRY_VOID(w.field(keys[i]));
                 ORV_TRY_VOID(w.write_u64(i));
             }
             return w.end_struct();
         },
         R"({"a\"b":0,"line\nbreak":1,"\u0001\\":2,"café":3,")" + long_key + R"(":4})",
         "{\n  \"a\\\"b\": 0,\n  \"line\\nbreak\": 1,\n  \"\\u0001\\\\\": 2,\n  \"caf\xc3\xa9\": 3,\n  \"" + long_key +
             "\": 4\n}"},
        {"strings: escapes, DEL and separators stay raw",
         [&](Writer& w) -> Status {
             ORV_TRY_VOID(w.begin_seq(3));
             ORV_TRY_VOID(w.write_str(std::string_view("\x00\x1f\x7f/", 4)));
             // The three-byte sequence at the start is the Unicode line separator, written raw.
             // Only the quotes and the tab are escaped.
             ORV_TRY_VOID(w.write_str("\xe2\x80\xa8 \"0123456789abcdef\"\t"));
             ORV_TRY_VOID(w.write_str(""));
             return w.end_seq();
         },
         "[\"\\u0000\\u001f\x7f/\",\"\xe2\x80\xa8 \\\"0123456789abcdef\\\"\\t\",\"\"]",
         "[\n  \"\\u0000\\u001f\x7f/\",\n  \"\xe2\x80\xa8 \\\"0123456789abcdef\\\"\\t\",\n  \"\"\n]"},
        {"empty containers of every kind",
         [&](Writer& w) -> Status {
             // Every empty container is written as "[]" or "{}" on one line. A struct or tuple
             // variant still wraps its empty body in an object keyed by the variant name.
             ORV_TRY_VOID(w.begin_struct("Empties", 5));
             ORV_TRY_VOID(w.field("s"));
             ORV_TRY_VOID(w.begin_seq(0));
             ORV_TRY_VOID(w.end_seq());
             ORV_TRY_VOID(w.field("m"));
             ORV_TRY_VOID(w.begin_map(0));
             ORV_TRY_VOID(w.end_map());
             ORV_TRY_VOID(w.field("o"));
             ORV_TRY_VOID(w.begin_struct("E", 0));
             ORV_TRY_VOID(w.end_struct());
             ORV_TRY_VOID(w.field("v"));
             ORV_TRY_VOID(w.begin_struct_variant("E", 0, "V", 0));
             ORV_TRY_VOID(w.end_struct_variant());
             ORV_TRY_VOID(w.field("t"));
             ORV_TRY_VOID(w.begin_tuple_variant("E", 1, "T", 0));
             ORV_TRY_VOID(w.end_tuple_variant());
             return w.end_struct();
         },
         R"({"s":[],"m":{},"o":{},"v":{"V":{}},"t":{"T":[]}})",
         "{\n  \"s\": [],\n  \"m\": {},\n  \"o\": {},\n  \"v\": {\n    \"V\": {}\n  },\n  \"t\": {\n    \"T\": []\n  }\n}"},
        {"variants, from depth 1",
         [&](Writer& w) -> Status {
             // Starting from depth 1, the first line has no indent, the contents sit at four
             // spaces and the closing bracket at two, as when nested one level inside another
             // writer's output.
             ORV_TRY_VOID(w.begin_seq(4));
             ORV_TRY_VOID(w.unit_variant("E", 0, "U"));
             ORV_TRY_VOID(w.begin_newtype_variant("E", 1, "N"));
             ORV_TRY_VOID(w.write_i64(-5));
             ORV_TRY_VOID(w.end_newtype_variant());
             ORV_TRY_VOID(w.begin_tuple_variant("E", 2, "T", 2));
             ORV_TRY_VOID(w.write_bool(true));
             ORV_TRY_VOID(w.write_bool(false));
             ORV_TRY_VOID(w.end_tuple_variant());
             ORV_TRY_VOID(w.begin_struct_variant("E", 3, "S", 1));
             ORV_TRY_VOID(w.field("a"));
             ORV_TRY_VOID(w.write_none());
             ORV_TRY_VOID(w.end_struct_variant());
             return w.end_seq();
         },
         R"(["U",{"N":-5},{"T":[true,false]},{"S":{"a":null}}])",
         "[\n    \"U\",\n    {\n      \"N\": -5\n    },\n    {\n      \"T\": [\n        true,\n        false\n      ]\n    },\n"
         "    {\n      \"S\": {\n        \"a\": null\n      }\n    }\n  ]",
         1},
        {"bytes, unit and none",
         [&](Writer& w) -> Status {
             // In JSON the bytes become an array of integers. Unit, none and a unit struct are all
             // written as null.
             const std::uint8_t bytes[] = {0, 255};
             ORV_TRY_VOID(w.begin_tuple(4));
             ORV_TRY_VOID(w.write_bytes(bytes));
             ORV_TRY_VOID(w.write_unit());
             ORV_TRY_VOID(w.write_none());
             ORV_TRY_VOID(w.write_unit_struct("U"));
             return w.end_tuple();
         },
         "[[0,255],null,null,null]", "[\n  [\n    0,\n    255\n  ],\n  null,\n  null,\n  null\n]"},
        {"a scalar alone", [](Writer& w) { return w.write_str("x"); }, "\"x\"", "\"x\""},
    };
    for (const Case& c : cases) {
        // The compact text comes from to_json_text. The pretty text comes from a JsonWriter
        // started at the case's depth.
        EXPECT_EQ(*to_json_text(c.write), c.compact) << c.name;
        std::string pretty;
        JsonWriter w(pretty, true, c.depth);
        ASSERT_TRUE(c.write(w)) << c.name;
        EXPECT_EQ(pretty, c.pretty) << c.name;
    }

    // A writer appends to what its text already holds.
    std::string out = "prefix ";
    // With starting depth 2 the element is indented six spaces and the closing bracket four. The
    // text already in out is left in front.
    JsonWriter w(out, true, 2);
    ASSERT_TRUE(w.begin_seq(1));
    ASSERT_TRUE(w.write_bool(true));
    ASSERT_TRUE(w.end_seq());
    EXPECT_EQ(out, "prefix [\n      true\n    ]");
}

// A map key must be something that can become a JSON string. Booleans, none, sequences, structs
// and variants are refused alike. Non-finite floats get their own message, since a finite float
// key would be quoted.
TEST(JsonWriter, RefusedMapKeys) {
    using Write = std::function<Status(Writer&)>;
    const std::pair<Write, const char*> cases[] = {
        {[](Writer& w) { return w.write_bool(true); }, "key must be a string"},
        {[](Writer& w) { return w.write_none(); }, "key must be a string"},
        {[](Writer& w) { return w.begin_seq(0); }, "key must be a string"},
        {[](Writer& w) { return w.begin_struct("S", 0); }, "key must be a string"},
        {[](Writer& w) { return w.begin_newtype_variant("E", 0, "N"); }, "key must be a string"},
        {[](Writer& w) { return w.write_f64(std::nan("")); }, "float key must be finite (got NaN or +/-inf)"},
        {[](Writer& w) { return w.write_f32(-std::numeric_limits<float>::infinity()); },
         "float key must be finite (got NaN or +/-inf)"},
    };
    // Both layouts must refuse the same keys with the same message.
    for (bool pretty : {false, true}) {
        for (const auto& [write_key, message] : cases) {
            const Write& key = write_key;
            auto res = to_json_text(
                [&](Writer& w) -> Status {
                    ORV_TRY_VOID(w.begin_map(1));
                    ORV_TRY_VOID(key(w));
                    ORV_TRY_VOID(w.write_u64(1));
                    return w.end_map();
                },
                pretty);
            ASSERT_FALSE(res) << message;
            EXPECT_EQ(res.error().message, message);
        }
    }
}

// Documents far longer than any buffer inside the writer, with texts longer than one too, in the
// orders that mislead a size taken from the first rows: each comes out as its parts written
// one by one.
TEST(JsonWriter, LongDocumentsAreTheirPartsJoined) {
    // Fills n bytes with `fill` and replaces every 997th byte with a quote, newline, \x01 or
    // backslash, chosen by i % 4. For example i = 997 gives '\n' and 1994 gives \x01, so escapes
    // fall across internal buffer boundaries.
    const auto text_of = [](std::size_t n, char fill) {
        std::string s(n, fill);
        for (std::size_t i = 997; i < n; i += 997) s[i] = "\"\n\x01\\"[i % 4];
        return s;
    };
    // Writes one row at depth 1, the indentation an element has inside a top-level array in the
    // pretty layout.
    const auto part = [](const Rec& r, bool pretty) {
        std::string out;
        JsonWriter w(out, pretty, 1);
        EXPECT_TRUE(Serde<Rec>::write(w, r));
        return out;
    };
    std::vector<Rec> spread;
    // Rows vary: list length i % 5, a short name every 7th row, names of 20,003+ bytes where i %
    // 1000 == 3, and a 300,000-byte name at row 2500.
    for (std::size_t i = 0; i < 6000; ++i) {
        Rec r{static_cast<std::uint8_t>(i), {}, std::nullopt, static_cast<std::uint32_t>(i * 7919)};
        for (std::size_t j = 0; j < i % 5; ++j) r.list.push_back(static_cast<std::int64_t>(i * j) - 1000);
        if (i % 7 == 0) r.name = "row " + std::to_string(i);
        if (i % 1000 == 3) r.name = text_of(20000 + i, 'a');
        if (i == 2500) r.name = text_of(300000, 'b');
        spread.push_back(std::move(r));
    }
    // The two copies move the 300,000-byte row to the front and to the end, so that a size guessed
    // from the first rows is wrong either way.
    std::vector<Rec> big_first = spread;
    std::swap(big_first[0], big_first[2500]);
    std::vector<Rec> big_last = spread;
    std::swap(big_last.back(), big_last[2500]);
    for (const std::vector<Rec>* rows : {&spread, &big_first, &big_last}) {
        // The expected texts are assembled from the parts: compact joins rows with ',', and pretty
        // puts each row on its own line after two spaces.
        std::string compact = "[", pretty = "[";
        for (std::size_t i = 0; i < rows->size(); ++i) {
            // g++ 12 takes a literal joined to a temporary text for an overlapping copy.
            ORV_GCC_IGNORE_BEGIN("-Wrestrict")
            compact += (i ? "," : "") + part((*rows)[i], false);
            pretty += (i ? ",\n  " : "\n  ") + part((*rows)[i], true);
            ORV_GCC_IGNORE_END
        }
        compact += "]";
        pretty += "\n]";
        EXPECT_EQ(*to_json(*rows), compact);
        EXPECT_EQ(*to_json(*rows, true), pretty);
        // The compact text must also read back to the same rows.
        EXPECT_EQ(*from_json<std::vector<Rec>>(compact), *rows);
        // Only a head kept: the text's first bytes, behind what `out` held, and the whole length.
        for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{70000}}) {
            for (const bool indented : {false, true}) {
                std::string head = "held";
                // The last argument keeps only the first `keep` bytes after "held", yet
                // size_written still counts the whole text. keep = 0 leaves head as "held".
                JsonWriter w(head, indented, 0, keep);
                ASSERT_TRUE(Serde<std::vector<Rec>>::write(w, *rows));
                const std::string& whole = indented ? pretty : compact;
                EXPECT_EQ(w.size_written(), whole.size());
                EXPECT_EQ(head, "held" + whole.substr(0, keep));
            }
        }
    }
    // The same rows inside a record, and behind text already held.
    std::string out = "{";
    JsonWriter w(out);
    ASSERT_TRUE(w.begin_struct("Table", 1));
    ASSERT_TRUE(w.field("rows"));
    ASSERT_TRUE(Serde<std::vector<Rec>>::write(w, spread));
    ASSERT_TRUE(w.end_struct());
    // out already held "{", so the record's own '{' follows it, giving "{{".
    EXPECT_EQ(out, "{{\"rows\":" + *to_json(spread) + "}");
}

TEST(JsonWriter, RoundTrips) {
    // The second record holds the extremes: 255, both int64 limits, a UTF-8 name with a newline
    // and a control byte, and 2^32 - 1.
    const Rec recs[] = {Rec{}, Rec{255, {INT64_MIN, INT64_MAX, 0}, "caf\xc3\xa9\n\x01", 4294967295u}};
    for (const Rec& r : recs) {
        for (bool pretty : {false, true}) {
            auto text = to_json(r, pretty);
            ASSERT_TRUE(text);
            auto back = from_json<Rec>(*text);
            ASSERT_TRUE(back) << back.error().to_string();
            EXPECT_EQ(*back, r);
        }
    }
    std::vector<Expr> es{SumTag{}, std::string("a"), std::tuple<std::int64_t, std::int64_t>{-1, 2}, FieldRef{"f", 9}};
    auto back = from_json<std::vector<Expr>>(*to_json(es));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, es);
    std::vector<double> ds{0.1, 1e-300, 123456.789e10, -0.0, 5e-324, 1.7976931348623157e308};
    auto dback = from_json<std::vector<double>>(*to_json(ds));
    ASSERT_TRUE(dback);
    // The doubles are compared as bit patterns, so -0.0 and the subnormal 5e-324 must come back
    // exactly, not just equal in value.
    for (std::size_t i = 0; i < ds.size(); ++i) EXPECT_EQ(std::bit_cast<std::uint64_t>((*dback)[i]), std::bit_cast<std::uint64_t>(ds[i]));
}

TEST(MsgpackWriter, ShortestFormsNamedAndPositional) {
    Rec r{5, {1, -2}, std::nullopt, 7};
    // By default a record is written positionally, without member names; named = true adds each
    // member's name as a key.
    EXPECT_EQ(hex(*to_msgpack(r)), "94059201fec007");
    MsgpackOptions named;
    named.named = true;
    EXPECT_EQ(hex(*to_msgpack(r, named)), "84a17805a46c6973749201fea46e616d65c0a16407");
    std::vector<Expr> es{SumTag{}, std::string("a"), std::tuple<std::int64_t, std::int64_t>{1, 2}};
    EXPECT_EQ(hex(*to_msgpack(es)), "93a353756d81a54e616d6564a16181a3537562920102");

    std::vector<std::uint8_t> bytes{1, 2};
    std::string out;
    MsgpackWriter w(out);
    ASSERT_TRUE(w.write_bytes(bytes));
    EXPECT_EQ(hex(out), "c4020102");
    out.clear();
    // With bytes_as_bin off, bytes are written as an array of their integer values rather than as
    // one binary string.
    MsgpackOptions arr;
    arr.bytes_as_bin = false;
    MsgpackWriter w2(out, arr);
    ASSERT_TRUE(w2.write_bytes(bytes));
    ASSERT_TRUE(w2.write_unit_struct("S"));
    EXPECT_EQ(hex(out), "92010290");

    MsgpackOptions shallow;
    // Three nested vectors need a depth of three, which exceeds a limit of 2, so writing is
    // refused.
    shallow.depth_limit = 2;
    std::vector<std::vector<std::vector<int>>> deep{{{1}}};
    EXPECT_EQ(to_msgpack(deep, shallow).error().message, "depth limit exceeded");
}

struct Labelled {
    std::uint8_t n = 0;
    std::optional<std::string> label;  // left out of written output when absent
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Labelled",
                                  {field<&Labelled::n>("n"),
                                   skip_if<&Labelled::label, [](const std::optional<std::string>& l) { return !l; }>(
                                       field<&Labelled::label>("label"))}};
        return d;
    }
};
using Tagged = std::variant<Labelled>;

}  // namespace
}  // namespace orv::serde::testing

template <>
struct orv::serde::EnumOf<orv::serde::testing::Tagged> {
    static const EnumDesc& desc() {
        using T = orv::serde::testing::Tagged;
        static const EnumDesc d{"Tagged", &variant_index<T>, {struct_<T, 0>("L")}};
        return d;
    }
};

namespace orv::serde::testing {
namespace {

TEST(MsgpackWriter, StructVariantCountsOnlyWrittenMembers) {
    // The header announces the members actually written: a skipped one is not counted.
    MsgpackOptions named;
    named.named = true;
    const Tagged without{Labelled{5, std::nullopt}};
    // The named and positional headers both count one member, because the absent label is not
    // written.
    EXPECT_EQ(hex(*to_msgpack(without, named)), "81a14c81a16e05");
    EXPECT_EQ(hex(*to_msgpack(without)), "81a14c9105");
    const Tagged with{Labelled{5, std::string("x")}};
    EXPECT_EQ(hex(*to_msgpack(with, named)), "81a14c82a16e05a56c6162656ca178");
    // The named form, written without label, reads back with label empty and n intact.
    auto back = decode_msgpack<Tagged>(*to_msgpack(without, named));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(std::get<0>(*back).n, 5);
}

TEST(MsgpackWriter, WritesNoDeeperThanTheReaderReads) {
    // Each shape nested `levels` deep: written only where the reader reads it back.
    auto nested_arrays = [](int levels) {
        // levels = 1 gives one empty array. Each loop pass wraps the value in one more array.
        Value v = Array{};
        for (int i = 1; i < levels; ++i) v = Value(Array{std::move(v)});
        return v;
    };
    auto bytes_in_arrays = [](int levels) -> Res<std::string> {
        // Byte sequences written as arrays of integers take a level like any array.
        MsgpackOptions o;
        o.bytes_as_bin = false;
        std::string out;
        MsgpackWriter w(out, o);
        // levels - 1 outer sequences plus the array of byte values give `levels` levels in all.
        for (int i = 1; i < levels; ++i) ORV_TRY_VOID(w.begin_seq(1));
        const std::uint8_t b[] = {1, 2};
        ORV_TRY_VOID(w.write_bytes(b));
        return out;
    };
    // 1023 levels are written and read back; 1024 are refused by every writer below.
    for (int levels : {1023, 1024}) {
        const bool fits = levels <= 1023;
        const Chain chain = Chain::of_depth(levels);
        auto chain_bytes = to_msgpack(chain);
        ASSERT_EQ(static_cast<bool>(chain_bytes), fits) << levels;
        if (fits) {
            // depth() must equal the number of levels written.
            EXPECT_EQ(decode_msgpack<Chain>(*chain_bytes)->depth(), levels);
        } else {
            EXPECT_EQ(chain_bytes.error().message, "depth limit exceeded");
        }

        const Value arrays = nested_arrays(levels);
        auto array_bytes = to_msgpack(arrays);
        ASSERT_EQ(static_cast<bool>(array_bytes), fits) << levels;
        if (fits) {
            EXPECT_EQ(*decode_msgpack<Value>(*array_bytes), arrays);
        }

        auto byte_bytes = bytes_in_arrays(levels);
        ASSERT_EQ(static_cast<bool>(byte_bytes), fits) << levels;
        if (fits) {
            EXPECT_TRUE(decode_msgpack<Value>(*byte_bytes));
        }
    }
}

// A member left out when absent, followed by a defaulted one.
struct Sparse {
    std::uint8_t n = 0;
    std::optional<std::uint8_t> opt;
    std::uint8_t m = 0;
    friend bool operator==(const Sparse&, const Sparse&) = default;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Sparse",
                                  {field<&Sparse::n>("n"),
                                   skip_if<&Sparse::opt, [](const std::optional<std::uint8_t>& o) { return !o; }>(
                                       field<&Sparse::opt>("opt")),
                                   field<&Sparse::m>("m", Presence::Defaulted)}};
        return d;
    }
};

// A record whose second member's own members stand at its level.
struct Flat {
    std::uint8_t id = 0;
    FieldRef ref;
    friend bool operator==(const Flat&, const Flat&) = default;
    static const StructDesc& serde_desc() {
        // flatten writes FieldRef's members a and n beside id rather than as a nested object, as
        // the pretty check at the end of the next test shows.
        static const StructDesc d{"Flat", {field<&Flat::id>("id"), flatten<&Flat::ref>()}};
        return d;
    }
};

// A record read from named members only.
struct NamedOnly {
    std::uint8_t a = 0;
    friend bool operator==(const NamedOnly&, const NamedOnly&) = default;
    static const StructDesc& serde_desc() {
        // UnknownKeys::Skip lets unknown members be skipped when reading. The descriptor marks the
        // record as read from named members only, so the positional writer refuses it.
        static const StructDesc d{"NamedOnly", {field<&NamedOnly::a>("a")}, UnknownKeys::Skip, false};
        return d;
    }
};

// Internally tagged, with a newtype variant holding a record.
using Shape = std::variant<FieldRef, Sparse>;

}  // namespace
}  // namespace orv::serde::testing

template <>
struct orv::serde::EnumOf<orv::serde::testing::Shape> {
    static const EnumDesc& desc() {
        using S = orv::serde::testing::Shape;
        // Internally tagged on the key "type": the variant name is written as a "type" member
        // beside the payload's own members.
        static const EnumDesc d{"Shape", &variant_index<S>, {newtype<S, 0>("Ref"), struct_<S, 1>("Sparse")},
                                Tagging::Internal, "type"};
        return d;
    }
};

namespace orv::serde::testing {
namespace {

// "" when `v` written in the form reads back equal, else what went wrong.
template <class T>
std::string round_trip(const T& v, std::string_view form) {
    // Both start as errors, so a failed write is reported before any read is tried, and back is
    // never compared unless it was read.
    Res<std::string> out = Error{""};
    Res<T> back = Error{""};
    if (form == "json") {
        out = to_json(v);
        if (out) back = from_json<T>(*out);
    } else {
        MsgpackOptions o;
        // "named" turns member names on; any other form string, such as "positional", uses the
        // default options.
        o.named = form == "named";
        out = to_msgpack(v, o);
        if (out) back = decode_msgpack<T>(*out);
    }
    if (!out) return "not written: " + out.error().to_string();
    if (!back) return "not read back: " + back.error().to_string();
    // Equality needs T's operator==; a mismatch is reported as one fixed text.
    return *back == v ? "" : "read back different";
}

TEST(Writers, EveryFormReadsBackWhatItWrites) {
    // Named forms carry every member by name; the positional form refuses what it cannot carry.
    struct Case {
        std::function<std::string(std::string_view)> round_trip;
        std::string positional;  // the positional form's outcome; the named forms round trip
    };
    const Case cases[] = {
        // Once [5, 7], read back as opt = 7, m = 0.
        {[](auto f) { return round_trip(Sparse{5, std::nullopt, 7}, f); },
         "not written: cannot write struct Sparse in the positional form: member `opt` is left out before member `m`"},
        {[](auto f) { return round_trip(Sparse{5, 3, 7}, f); }, ""},
        // Once [1, "r", 4], which the flattened-record reader refuses.
        {[](auto f) { return round_trip(Flat{1, {"r", 4}}, f); },
         "not written: cannot write struct Flat in the positional form: it has a flattened member"},
        {[](auto f) { return round_trip(NamedOnly{3}, f); },
         "not written: cannot write struct NamedOnly in the positional form: it is only read from named members"},
        // Once refused by every writer although every reader reads it.
        {[](auto f) { return round_trip(Shape{FieldRef{"r", 4}}, f); }, ""},
        {[](auto f) { return round_trip(Shape{Sparse{5, 3, 7}}, f); }, ""},
        {[](auto f) { return round_trip(std::vector<Sparse>{{1, 2, 3}, {5, std::nullopt, 7}}, f); },
         "not written: cannot write struct Sparse in the positional form: member `opt` is left out before member `m`"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The JSON and named MessagePack forms must always round trip; only the positional outcome
        // differs from case to case.
        EXPECT_EQ(cases[i].round_trip("json"), "") << i;
        EXPECT_EQ(cases[i].round_trip("named"), "") << i;
        EXPECT_EQ(cases[i].round_trip("positional"), cases[i].positional) << i;
    }
    // The record's members stand beside the tag, as they are read.
    EXPECT_EQ(*to_json(Shape{FieldRef{"r", 4}}), R"({"type":"Ref","a":"r","n":4})");
    EXPECT_EQ(hex(*to_msgpack(Shape{FieldRef{"r", 4}})), "93a3526566a17204");
}

// Forwards every operation to `to` and takes nothing whole: records and in-memory values reach
// the sink one node at a time, as any sink can take them.
class PerNode final : public Writer {
public:
    // Holds a reference only: `to` must outlive this writer.
    explicit PerNode(Writer& to) : to_(to) {}
    // Forwarding human_readable and positional lets each Serde choose the same layout as it would
    // with the sink directly.
    bool human_readable() const override { return to_.human_readable(); }
    bool positional() const override { return to_.positional(); }
    // Each call is passed on unchanged, so the sink sees every node as a separate operation.
    Status write_bool(bool v) override { return to_.write_bool(v); }
    Status write_i64(std::int64_t v) override { return to_.write_i64(v); }
    Status write_u64(std::uint64_t v) override { return to_.write_u64(v); }
    Status write_u128(unsigned __int128 v) override { return to_.write_u128(v); }
    Status write_f64(double v) override { return to_.write_f64(v); }
    Status write_f32(float v) override { return to_.write_f32(v); }
    Status write_str(std::string_view v) override { return to_.write_str(v); }
    Status write_bytes(std::span<const std::uint8_t> v) override { return to_.write_bytes(v); }
    Status write_none() override { return to_.write_none(); }
    Status write_unit() override { return to_.write_unit(); }
    Status write_unit_struct(std::string_view n) override { return to_.write_unit_struct(n); }
    Status write_newtype_struct(std::string_view n) override { return to_.write_newtype_struct(n); }
    Status begin_seq(std::optional<std::size_t> n) override { return to_.begin_seq(n); }
    Status end_seq() override { return to_.end_seq(); }
    Status begin_tuple(std::size_t n) override { return to_.begin_tuple(n); }
    Status end_tuple() override { return to_.end_tuple(); }
    Status begin_tuple_struct(std::string_view s, std::size_t n) override { return to_.begin_tuple_struct(s, n); }
    Status end_tuple_struct() override { return to_.end_tuple_struct(); }
    Status begin_map(std::optional<std::size_t> n) override { return to_.begin_map(n); }
    Status end_map() override { return to_.end_map(); }
    Status begin_struct(std::string_view s, std::size_t n) override { return to_.begin_struct(s, n); }
    Status field(std::string_view key) override { return to_.field(key); }
    Status end_struct() override { return to_.end_struct(); }
    Status unit_variant(std::string_view e, std::uint32_t i, std::string_view v) override {
        return to_.unit_variant(e, i, v);
    }
    Status begin_newtype_variant(std::string_view e, std::uint32_t i, std::string_view v) override {
        return to_.begin_newtype_variant(e, i, v);
    }
    Status end_newtype_variant() override { return to_.end_newtype_variant(); }
    Status begin_tuple_variant(std::string_view e, std::uint32_t i, std::string_view v, std::size_t n) override {
        return to_.begin_tuple_variant(e, i, v, n);
    }
    Status end_tuple_variant() override { return to_.end_tuple_variant(); }
    Status begin_struct_variant(std::string_view e, std::uint32_t i, std::string_view v, std::size_t n) override {
        return to_.begin_struct_variant(e, i, v, n);
    }
    Status end_struct_variant() override { return to_.end_struct_variant(); }

private:
    // Not owned; every operation is forwarded here.
    Writer& to_;
};

// Member names that must be escaped in JSON.
struct OddNames {
    std::uint8_t quote = 1;
    std::optional<std::string> line;
    static const StructDesc& serde_desc() {
        // Member names holding a quote and a newline must be escaped in JSON; an absent line is
        // written as null.
        static const StructDesc d{"OddNames", {field<&OddNames::quote>("a\"b"), field<&OddNames::line>("line\nbreak")}};
        return d;
    }
};

// The JSON sink lays out records and in-memory values itself: the same text as when it takes
// them node by node, in both layouts and from any depth.
TEST(JsonWriter, WholeRecordsAndValuesAsTheirNodes) {
    // The tree mixes numbers, null, a boolean, escapes and nested empty containers. The object is
    // copied out to test writing a bare Object too.
    const Value tree = *from_json<Value>(R"({"b":[1,-2,2.5,null,true,{"x":"y\n"},[]],"a":{},"c":[[{}]]})");
    const Object object = *tree.get<Object>();
    using Write = std::function<Status(Writer&)>;
    const std::pair<const char*, Write> cases[] = {
        {"record", [](Writer& w) { return Serde<Rec>::write(w, Rec{5, {1, -2}, "n\"q", 7}); }},
        {"record without members", [](Writer& w) { return Serde<Empty>::write(w, Empty{}); }},
        {"member left out", [](Writer& w) { return Serde<Sparse>::write(w, Sparse{5, std::nullopt, 7}); }},
        {"flattened member", [](Writer& w) { return Serde<Flat>::write(w, Flat{1, {"r", 4}}); }},
        {"names to escape", [](Writer& w) { return Serde<OddNames>::write(w, OddNames{2, "x"}); }},
        {"records inside variants and lists",
         [](Writer& w) -> Status {
             const std::vector<Shape> shapes{FieldRef{"r", 4}, Sparse{1, 2, 3}, Sparse{1, std::nullopt, 3}};
             const std::vector<Expr> exprs{SumTag{}, FieldRef{"f", 9}};
             const std::vector<Tagged> tagged{Labelled{5, std::nullopt}, Labelled{6, "x"}};
             ORV_TRY_VOID(w.begin_tuple(3));
             ORV_TRY_VOID(Serde<std::vector<Shape>>::write(w, shapes));
             ORV_TRY_VOID(Serde<std::vector<Expr>>::write(w, exprs));
             ORV_TRY_VOID(Serde<std::vector<Tagged>>::write(w, tagged));
             return w.end_tuple();
         }},
        {"value tree", [&](Writer& w) { return Serde<Value>::write(w, tree); }},
        {"object", [&](Writer& w) { return Serde<Object>::write(w, object); }},
        {"record holding a tree", [&](Writer& w) { return Serde<Holder>::write(w, Holder{tree}); }},
    };
    for (const auto& [name, write] : cases) {
        // The three layouts are compact, pretty from depth 0, and pretty from depth 2.
        for (const auto& [pretty, depth] : {std::pair{false, 0u}, {true, 0u}, {true, 2u}}) {
            std::string whole, nodes;
            {
                // Writes each case to the JSON sink directly, letting it lay out whole records and
                // values itself.
                JsonWriter w(whole, pretty, depth);
                ASSERT_TRUE(write(w)) << name;
            }
            {
                JsonWriter sink(nodes, pretty, depth);
                // The same case, passed through PerNode one node at a time, must give identical
                // text.
                PerNode w(sink);
                ASSERT_TRUE(write(w)) << name;
            }
            EXPECT_EQ(whole, nodes) << name << (pretty ? " pretty" : " compact");
        }
    }
    EXPECT_EQ(*to_json(OddNames{2, std::nullopt}), R"({"a\"b":2,"line\nbreak":null})");
    // The flattened members a and n stand at id's level in the pretty text as well.
    EXPECT_EQ(*to_json(Flat{1, {"r", 4}}, true), "{\n  \"id\": 1,\n  \"a\": \"r\",\n  \"n\": 4\n}");
}

// ---- the corpus written by scripts/gen_json_corpus.py with Python's json and msgpack ----

struct CorpusCase {
    std::string name, input, compact, pretty, msgpack;
    static const StructDesc& serde_desc() {
        // Every member is required, and UnknownKeys::Refuse rejects extra keys in a corpus entry.
        // An empty msgpack string means that entry has no MessagePack check.
        static const StructDesc d{"CorpusCase",
                                  {
                                      field<&CorpusCase::name>("name"),
                                      field<&CorpusCase::input>("input"),
                                      field<&CorpusCase::compact>("compact"),
                                      field<&CorpusCase::pretty>("pretty"),
                                      field<&CorpusCase::msgpack>("msgpack"),
                                  },
                                  UnknownKeys::Refuse};
        return d;
    }
};

TEST(Corpus, WriterAgreesWithPython) {
    // Opened in binary mode so the corpus bytes are read unchanged; ORV_FIXTURES_DIR gives the
    // fixtures directory.
    std::ifstream f(std::string(ORV_FIXTURES_DIR) + "/serde/json_corpus.json", std::ios::binary);
    ASSERT_TRUE(f) << "run scripts/gen_json_corpus.py";
    std::stringstream ss;
    ss << f.rdbuf();
    auto cases = from_json<std::vector<CorpusCase>>(ss.str());
    ASSERT_TRUE(cases) << cases.error().to_string();
    // Requiring more than ten cases guards against an empty or truncated corpus passing without
    // checks.
    ASSERT_GT(cases->size(), 10u);
    for (const CorpusCase& c : *cases) {
        // Each input is parsed into a Value. Writing it must then give Python's compact and pretty
        // texts, and with names on, its MessagePack bytes.
        auto v = from_json<Value>(c.input);
        ASSERT_TRUE(v) << c.name << ": " << v.error().to_string();
        EXPECT_EQ(*to_json(*v), c.compact) << c.name;
        EXPECT_EQ(*to_json(*v, true), c.pretty) << c.name;
        if (!c.msgpack.empty()) {
            MsgpackOptions named;
            named.named = true;
            // The bytes are compared as hex text, using the named form.
            EXPECT_EQ(hex(*to_msgpack(*v, named)), c.msgpack) << c.name;
        }
        // And our own output reads back to the same value.
        auto again = from_json<Value>(c.compact);
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(*again, *v) << c.name;
    }
}

}  // namespace
}  // namespace orv::serde::testing
