// Sinks: compact and pretty JSON, MessagePack, round trips, and the Python-made corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "hex_text.hpp"
#include "serde/float_format.hpp"
#include "serde/msgpack_reader.hpp"
#include "test_types.hpp"

namespace orv::serde::testing {
namespace {

using test_bytes::hex;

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
    append_f64_plain(plain, 1e20);
    EXPECT_EQ(plain, "100000000000000000000.0");
    EXPECT_EQ(describe(Found::float_(1e20), Flavor::Json), "floating point `1e20`");
    EXPECT_EQ(describe(Found::float_(2.0), Flavor::Generic), "floating point `2.0`");
    EXPECT_EQ(describe(Found::of(Found::Kind::Unit), Flavor::Generic), "unit value");
}

TEST(JsonWriter, CompactAndPretty) {
    Rec r{5, {1, -2}, "n\"q", 7};
    EXPECT_EQ(*to_json(r), R"({"x":5,"list":[1,-2],"name":"n\"q","d":7})");
    EXPECT_EQ(*to_json(r, true), "{\n  \"x\": 5,\n  \"list\": [\n    1,\n    -2\n  ],\n  \"name\": \"n\\\"q\",\n  \"d\": 7\n}");
    Rec empty{};
    EXPECT_EQ(*to_json(empty, true), "{\n  \"x\": 0,\n  \"list\": [],\n  \"name\": null,\n  \"d\": 7\n}");

    std::vector<Expr> es{SumTag{}, std::string("a"), std::tuple<std::int64_t, std::int64_t>{1, 2}, FieldRef{"f", 9}};
    EXPECT_EQ(*to_json(es), R"(["Sum",{"Named":"a"},{"Sub":[1,2]},{"Field":{"a":"f","n":9}}])");
    EXPECT_EQ(*to_json(es, true),
              "[\n  \"Sum\",\n  {\n    \"Named\": \"a\"\n  },\n  {\n    \"Sub\": [\n      1,\n      2\n    ]\n  },\n"
              "  {\n    \"Field\": {\n      \"a\": \"f\",\n      \"n\": 9\n    }\n  }\n]");

    std::vector<double> fs{1.0, std::nan(""), -std::numeric_limits<double>::infinity(), 2.5e-8};
    EXPECT_EQ(*to_json(fs), "[1.0,null,null,2.5e-8]");
}

TEST(JsonWriter, MapKeys) {
    std::map<std::int32_t, std::string> ticks{{60, "c"}, {-60, "a"}, {0, "b"}};
    EXPECT_EQ(*to_json(ticks), R"({"-60":"a","0":"b","60":"c"})");
    std::map<std::string, int> none;
    EXPECT_EQ(*to_json(none), "{}");
    std::map<FieldRef, int, decltype([](const FieldRef& a, const FieldRef& b) { return a.a < b.a; })> bad{{FieldRef{"x", 1}, 1}};
    auto res = to_json(bad);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().to_string(), "key must be a string");
    std::map<bool, int> bkeys{{true, 1}};
    EXPECT_EQ(to_json(bkeys).error().message, "key must be a string");
}

TEST(JsonWriter, RoundTrips) {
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
    for (std::size_t i = 0; i < ds.size(); ++i) EXPECT_EQ(std::bit_cast<std::uint64_t>((*dback)[i]), std::bit_cast<std::uint64_t>(ds[i]));
}

TEST(MsgpackWriter, ShortestFormsNamedAndPositional) {
    Rec r{5, {1, -2}, std::nullopt, 7};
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
    MsgpackOptions arr;
    arr.bytes_as_bin = false;
    MsgpackWriter w2(out, arr);
    ASSERT_TRUE(w2.write_bytes(bytes));
    ASSERT_TRUE(w2.write_unit_struct("S"));
    EXPECT_EQ(hex(out), "92010290");

    MsgpackOptions shallow;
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
    EXPECT_EQ(hex(*to_msgpack(without, named)), "81a14c81a16e05");
    EXPECT_EQ(hex(*to_msgpack(without)), "81a14c9105");
    const Tagged with{Labelled{5, std::string("x")}};
    EXPECT_EQ(hex(*to_msgpack(with, named)), "81a14c82a16e05a56c6162656ca178");
    auto back = decode_msgpack<Tagged>(*to_msgpack(without, named));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(std::get<0>(*back).n, 5);
}

TEST(MsgpackWriter, WritesNoDeeperThanTheReaderReads) {
    // Each shape nested `levels` deep: written only where the reader reads it back.
    auto nested_arrays = [](int levels) {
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
        for (int i = 1; i < levels; ++i) ORV_TRY_VOID(w.begin_seq(1));
        const std::uint8_t b[] = {1, 2};
        ORV_TRY_VOID(w.write_bytes(b));
        return out;
    };
    for (int levels : {1023, 1024}) {
        const bool fits = levels <= 1023;
        const Chain chain = Chain::of_depth(levels);
        auto chain_bytes = to_msgpack(chain);
        ASSERT_EQ(static_cast<bool>(chain_bytes), fits) << levels;
        if (fits) {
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
        static const StructDesc d{"Flat", {field<&Flat::id>("id"), flatten<&Flat::ref>()}};
        return d;
    }
};

// A record read from named members only.
struct NamedOnly {
    std::uint8_t a = 0;
    friend bool operator==(const NamedOnly&, const NamedOnly&) = default;
    static const StructDesc& serde_desc() {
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
    Res<std::string> out = Error{""};
    Res<T> back = Error{""};
    if (form == "json") {
        out = to_json(v);
        if (out) back = from_json<T>(*out);
    } else {
        MsgpackOptions o;
        o.named = form == "named";
        out = to_msgpack(v, o);
        if (out) back = decode_msgpack<T>(*out);
    }
    if (!out) return "not written: " + out.error().to_string();
    if (!back) return "not read back: " + back.error().to_string();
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
        EXPECT_EQ(cases[i].round_trip("json"), "") << i;
        EXPECT_EQ(cases[i].round_trip("named"), "") << i;
        EXPECT_EQ(cases[i].round_trip("positional"), cases[i].positional) << i;
    }
    // The record's members stand beside the tag, as they are read.
    EXPECT_EQ(*to_json(Shape{FieldRef{"r", 4}}), R"({"type":"Ref","a":"r","n":4})");
    EXPECT_EQ(hex(*to_msgpack(Shape{FieldRef{"r", 4}})), "93a3526566a17204");
}

// ---- the corpus written by scripts/gen_json_corpus.py with Python's json and msgpack ----

struct CorpusCase {
    std::string name, input, compact, pretty, msgpack;
    static const StructDesc& serde_desc() {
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
    std::ifstream f(std::string(ORV_FIXTURES_DIR) + "/serde/json_corpus.json", std::ios::binary);
    ASSERT_TRUE(f) << "run scripts/gen_json_corpus.py";
    std::stringstream ss;
    ss << f.rdbuf();
    auto cases = from_json<std::vector<CorpusCase>>(ss.str());
    ASSERT_TRUE(cases) << cases.error().to_string();
    ASSERT_GT(cases->size(), 10u);
    for (const CorpusCase& c : *cases) {
        auto v = from_json<Value>(c.input);
        ASSERT_TRUE(v) << c.name << ": " << v.error().to_string();
        EXPECT_EQ(*to_json(*v), c.compact) << c.name;
        EXPECT_EQ(*to_json(*v, true), c.pretty) << c.name;
        if (!c.msgpack.empty()) {
            MsgpackOptions named;
            named.named = true;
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
