// Syntax faults of the JSON text reader: exact messages and positions.
#include <gtest/gtest.h>

#include <cmath>

#include "serde/json_reader.hpp"
#include "serde/value_reader.hpp"
#include "test_types.hpp"

namespace orv::serde::testing {
namespace {

struct Case {
    std::string text;
    std::string error;
};

TEST(JsonSyntax, MessagesAndPositions) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"@", "expected value at line 1 column 1"},
        {"/* c */ 1", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tRue", "expected ident at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.a", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ea", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"1e99999999999", "number out of range at line 1 column 12"},
        {"[-1.5e+2147483648]", "number out of range at line 1 column 17"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"[]\n\n  x", "trailing characters at line 3 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1,\n 2,\n @]", "expected value at line 3 column 2"},
        // Keys and separators.
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,,}", "key must be a string at line 1 column 8"},
        {"{\"a\":1 , }", "trailing comma at line 1 column 10"},
        {"[,]", "expected value at line 1 column 2"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        // Escapes cut short by the end of the text, and surrogate pairs.
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\u00", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"\\uD800\\", "EOF while parsing a string at line 1 column 8"},
        {"\"\\uD800\\u12", "EOF while parsing a string at line 1 column 11"},
        {"\"\\uZZZZ\"", "invalid escape at line 1 column 4"},
        {"\"\\uD800\\uDBFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"a\"x", "trailing characters at line 1 column 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error<Value>(c.text), c.error) << c.text;
}

TEST(JsonSyntax, NumberClasses) {
    struct N {
        const char* text;
        Value want;
    };
    const N cases[] = {
        {"0", Value(std::uint64_t{0})},
        {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-9223372036854775808", Value(std::int64_t{INT64_MIN})},
        {"-9223372036854775809", Value(-9223372036854775809.0)},
        {"-0", Value(-0.0)},
        {"1.0", Value(1.0)},
        {"1E2", Value(100.0)},
        {"2.5e-3", Value(0.0025)},
        {"1e-400", Value(0.0)},
        {"0e99999999999", Value(0.0)},
        {"1e-99999999999", Value(0.0)},
        {"5e-324", Value(5e-324)},
        {"0.1", Value(0.1)},
        {"\"\\u0000\\ud83d\\ude00\\u007f\"", Value(std::string("\0\xf0\x9f\x98\x80\x7f", 6))},
    };
    for (const N& c : cases) {
        auto v = from_json<Value>(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
        EXPECT_EQ(v->data().index(), c.want.data().index()) << c.text;
        EXPECT_EQ(*v, c.want) << c.text;
    }
    auto neg0 = from_json<Value>("-0");
    EXPECT_TRUE(std::signbit(*neg0->get<double>()));
}

TEST(JsonSyntax, OverflowToldFromUnderflowByWholeMagnitude) {
    // The leading zeros of the fraction and a large exponent together decide: 10^50000 overflows,
    // 10^-50000 underflows to zero.
    const std::string zeros(150000, '0');
    const std::string big = "0." + zeros + "1e200000";
    EXPECT_EQ(read_error<Value>(big), "number out of range at line 1 column " + std::to_string(big.size()));
    auto small = from_json<Value>("0." + zeros + "1e100000");
    ASSERT_TRUE(small) << small.error().to_string();
    EXPECT_EQ(*small, Value(0.0));
}

TEST(JsonSyntax, StringsDecode) {
    auto v = from_json<std::string>(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00")");
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(*v, "a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80");
    auto raw = from_json<std::string>("\"caf\xc3\xa9\"");
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, "caf\xc3\xa9");
}

std::string nested(int depth, const char* open, const char* close, const char* inner = "") {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(JsonSyntax, NestingBudget) {
    // 128 levels fit the budget; the 129th opening fails where it stands, without recursing on.
    EXPECT_EQ(read_error<Value>(nested(128, "[", "]")), "");
    EXPECT_EQ(read_error<Value>(nested(129, "[", "]")), "recursion limit exceeded at line 1 column 129");
    EXPECT_EQ(read_error<Value>(nested(129, "{\"a\":", "}", "1")), "recursion limit exceeded at line 1 column 641");
    // A depth bomb stops at the budget (no stack overflow).
    EXPECT_EQ(read_error<Value>(nested(1000000, "[", "]")), "recursion limit exceeded at line 1 column 129");
    // Skipped values are checked for form but not budgeted, and are walked without recursion.
    EXPECT_EQ(read_error<Rec>("{\"x\":1,\"list\":[],\"skip\":" + nested(100000, "[", "]") + "}"), "");
    EXPECT_EQ(read_error<Rec>("{\"x\":1,\"list\":[],\"skip\":" + nested(3, "[", "]", "1,") + "}"),
              "expected value at line 1 column 30");
    // A typed member that nests that deep is refused (the record itself takes one level).
    EXPECT_EQ(read_error<Holder>("{\"v\":" + nested(200, "[", "]") + "}"),
              "recursion limit exceeded at line 1 column 133");
}

TEST(JsonSyntax, SkippedValueFaults) {
    const Case cases[] = {
        {R"({"x":1,"list":[],"u":[1 2]})", "expected `,` or `]` at line 1 column 25"},
        {R"({"x":1,"list":[],"u":{"a" 1}})", "expected `:` at line 1 column 27"},
        {R"({"x":1,"list":[],"u":{"a":1,}})", "key must be a string at line 1 column 29"},
        {R"({"x":1,"list":[],"u":01})", "invalid number at line 1 column 23"},
        {R"({"x":1,"list":[],"u":1e400})", ""},  // range is not checked while skipping
        {R"({"x":1,"list":[],"u":"\q"})", "invalid escape at line 1 column 24"},
        {R"({"x":1,"list":[],"u":[)", "EOF while parsing a list at line 1 column 22"},
        {R"({"x":1,"list":[],"u":[1,]})", "expected value at line 1 column 25"},
        {R"({"x":1,"list":[],"u":{"a":)", "EOF while parsing a value at line 1 column 26"},
        {R"({"x":1,"list":[],"u":"ab)", "EOF while parsing a string at line 1 column 24"},
        {R"({"x":1,"list":[],"u":tru})", "expected ident at line 1 column 25"},
        {R"({"x":1,"list":[],"u":1.})", "invalid number at line 1 column 24"},
        {R"({"x":1,"list":[],"u":{"a":1}]})", "expected `,` or `}` at line 1 column 29"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error<Rec>(c.text), c.error) << c.text;
}

// Skipped as values, a member no record has is refused exactly where reading the whole document
// into a value refuses it: a record that reads so is one whose document reads whole.
TEST(JsonSyntax, SkippedAsValuesFailWhereTheWholeDocumentDoes) {
    auto skipped_as_values = [](const std::string& text) {
        Rec rec;
        auto r = read_json_document(text, ReadAs::Tree, [&](Reader& reader) { return Serde<Rec>::read(reader, rec); });
        return r ? std::string() : r.error().to_string();
    };
    const std::string head = R"({"x":1,"list":[],"u":)";
    const std::string cases[] = {
        "1e400",                          // out of range
        "[1,-1e999]",
        R"("\udc00")",                   // a lone trailing surrogate
        R"("\ud800x")",
        "\"\xff\"",                     // not UTF-8
        "\"a\x01\"",                    // a control character
        nested(127, "[", "]"),           // within the budget, the record taking one level
        nested(128, "[", "]"),           // one past it
        nested(127, "{\"a\":", "}", "1"),
        R"({"a":[1,{"b":null}],"c":"\u00e9"})",
        R"([1 2])",
        R"("ab)",
    };
    for (const std::string& u : cases) {
        const std::string text = head + u + "}";
        EXPECT_EQ(skipped_as_values(text), read_error<Value>(text)) << text;
    }
    // Skipped the usual way, those are only checked for form.
    EXPECT_EQ(read_error<Rec>(head + "1e400}"), "");
    EXPECT_EQ(read_error<Rec>(head + nested(1000, "[", "]") + "}"), "");
}

}  // namespace
}  // namespace orv::serde::testing

namespace orv::serde::testing {
namespace {

struct Nest {
    Rec inner;
    std::vector<Rec> rows;
    std::optional<Rec> maybe;
    friend bool operator==(const Nest&, const Nest&) = default;
    static const StructDesc& serde_desc() {
        static const StructDesc desc{"Nest",
                                     {field<&Nest::inner>("inner"), field<&Nest::rows>("rows", Presence::Defaulted),
                                      field<&Nest::maybe>("maybe")}};
        return desc;
    }
};

Res<Nest> read_as_tree(std::string_view text) {
    Nest out;
    ORV_TRY_VOID(read_json_document(text, ReadAs::Tree, [&](Reader& r) { return Serde<Nest>::read(r, out); }));
    return out;
}

// Read as its tree would be, a text gives what reading it into a value and the record from that
// value gives: of a member that comes more than once the last counts, whatever the earlier ones
// hold, as long as they are values at all; the outcome never depends on how much else the text
// holds.
TEST(JsonReadAsTree, RepeatedMembersReadAsTheTreeReadsThem) {
    const std::string ok = R"({"x":1,"list":[]})";
    const std::string cases[] = {
        R"({"inner":{"x":1,"list":[2],"name":"a"},"inner":{"x":2,"list":[]}})",  // nothing of the first stays
        R"({"inner":{"x":"no","list":[]},"inner":)" + ok + "}",                  // the first does not read
        R"({"inner":{"list":[]},"inner":)" + ok + "}",                           // the first lacks a member
        R"({"inner":[1,[2]],"inner":)" + ok + "}",                               // the first in array form
        R"({"inner":{"x":300,"list":[]},"pad":[1,2,{"a":null}],"inner":)" + ok + "}",
        R"({"inner":{"x":1,"x":"no","x":3,"list":[],"list":[4]}})",              // inside the record
        R"({"inner":{"x":1,"list":[1e400]},"inner":)" + ok + "}",                // the first is no value
        R"({"inner":{"x":1,"list":["\udc00"]},"inner":)" + ok + "}",
        R"({"inner":)" + nested(127, "[", "]") + R"(,"inner":)" + ok + "}",       // nested too deep
        R"({"inner":)" + ok + R"(,"inner":{"x":300,"list":[]}})",               // the last does not read
        R"({"inner":)" + ok + R"(,"rows":[)" + ok + R"(,{"x":-1}],"rows":[]})",   // a row of the first list
        R"({"inner":)" + ok + R"(,"rows":[)" + ok + R"(,{"x":-1}]})",
        R"({"inner":)" + ok + R"(,"rows":[{"x":-1,"list":[]}],"maybe":{"x":"no"},"rows":[],"maybe":null})",
        R"({"inner":{"x":"no","list":[]},"rows":[{"x":-1}],"inner":)" + ok + "}",
        R"({"inner":{"x":"no","list":[]},"inner":{"x":-1,"list":[]},"inner":)" + ok + "}",
        R"({"inner":{"x":"no","list":[]},"inner":)" + ok + ",}",                 // not JSON
        R"({"inner":{"x":"no","list":[1 2]},"inner":)" + ok + "}",
        R"({"inner":)" + ok + R"(,"rows">[]})",                                  // a member without its colon
        R"({"inner":{"x":"no","list":[]},"inner">)" + ok + "}",
    };
    for (const std::string& text : cases) {
        auto direct = read_as_tree(text);
        auto tree = from_json<Value>(text);
        auto via_tree = tree ? from_value<Nest>(*tree) : Res<Nest>(Unexpected(tree.error()));
        ASSERT_EQ(direct.has_value(), via_tree.has_value())
            << text << "\n" << (direct ? via_tree.error() : direct.error()).to_string();
        if (direct) {
            EXPECT_EQ(*direct, *via_tree) << text;
        }
    }
    auto last = read_as_tree(R"({"inner":{"x":1,"list":[2],"name":"a"},"inner":{"x":2,"list":[]}})");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->inner.x, 2);
    EXPECT_EQ(last->inner.name, std::nullopt);
}

// A text that reads as its tree would be fails, where no member comes twice, with the error and
// place that reading it the plain way gives, although it reads on to the end of each record.
TEST(JsonReadAsTree, FailsWhereThePlainReadingFails) {
    const std::string cases[] = {
        R"({"inner":{"x":"no","list":[]}})",
        R"({"inner":{"x":1,"list":[1,"a"],"name":7}})",
        R"({"inner":{"x":1,"list":[]},"rows":[{"x":1,"list":[]},{"x":2}],"maybe":{"x":1}})",
        R"({"rows":[],"inner":{"list":[]}})",
        R"({"inner":{"x":1,"list":[]},"maybe":[1,2,3,4,5]})",
        "{\"inner\":{\"x\":1,\n\"list\":[]},\n\"rows\":{}}",
    };
    for (const std::string& text : cases) {
        auto direct = read_as_tree(text);
        auto plain = from_json<Nest>(text);
        ASSERT_FALSE(plain) << text;
        ASSERT_FALSE(direct) << text;
        EXPECT_EQ(direct.error().to_string(), plain.error().to_string()) << text;
    }
}

}  // namespace
}  // namespace orv::serde::testing
