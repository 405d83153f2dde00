// Records read from in-memory JSON values, and values built through the generic writer.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "serde/codec.hpp"
#include "serde/content.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/value.hpp"
#include "serde/value_reader.hpp"

namespace orv::serde {
namespace {

// Row3 holds a text, a byte and an optional text. In the array form the elements follow this
// order, as the positional cases below show.
struct Row3 {
    std::string a;
    std::uint8_t b = 0;
    std::optional<std::string> c;
    friend bool operator==(const Row3&, const Row3&) = default;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Row3", {field<&Row3::a>("a"), field<&Row3::b>("b"), field<&Row3::c>("c")}};
        return d;
    }
};

// Every member except f is Defaulted, so an object may leave them out. f is an optional double
// without a presence of its own.
struct Kinds {
    std::int64_t timestamp = 0;
    std::int64_t blockNumber = 0;
    std::uint32_t u32 = 0;
    std::int32_t i32 = 0;
    std::optional<double> f;
    std::vector<std::string> list;
    bool flag = false;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Kinds",
                                  {
                                      field<&Kinds::timestamp>("timestamp", Presence::Defaulted),
                                      field<&Kinds::blockNumber>("blockNumber", Presence::Defaulted),
                                      field<&Kinds::u32>("u32", Presence::Defaulted),
                                      field<&Kinds::i32>("i32", Presence::Defaulted),
                                      field<&Kinds::f>("f"),
                                      field<&Kinds::list>("list", Presence::Defaulted),
                                      field<&Kinds::flag>("flag", Presence::Defaulted),
                                  }};
        return d;
    }
};

// This file's own Closed has two u64 members and refuses unknown keys. Its error message lists the
// accepted names.
struct Closed {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Closed", {field<&Closed::a>("a"), field<&Closed::b>("b")}, UnknownKeys::Refuse};
        return d;
    }
};

// Inner is both the record flattened into the Outer types and the record alternative of Fragment.
struct Inner {
    std::uint8_t x = 0;
    std::string y;
    friend bool operator==(const Inner&, const Inner&) = default;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Inner", {field<&Inner::x>("x"), field<&Inner::y>("y")}};
        return d;
    }
};

// flatten places Inner's x and y at the same level as id, instead of under a key of their own.
struct Outer {
    std::uint64_t id = 0;
    Inner inner;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Outer", {field<&Outer::id>("id"), flatten<&Outer::inner>()}};
        return d;
    }
};

// OuterClosed refuses any key that neither id nor the flattened x and y take.
struct OuterClosed {
    std::uint64_t id = 0;
    Inner inner;
    static const StructDesc& serde_desc() {
        static const StructDesc d{
            "OuterClosed", {field<&OuterClosed::id>("id"), flatten<&OuterClosed::inner>()}, UnknownKeys::Refuse};
        return d;
    }
};

// keep_skipped wraps the descriptor, so keys no member takes are recorded in skipped instead of
// being dropped.
struct OuterKept {
    std::uint64_t id = 0;
    Inner inner;
    SkippedKeys skipped{};
    static const StructDesc& serde_desc() {
        static const StructDesc d =
            keep_skipped<&OuterKept::skipped>({"OuterKept", {field<&OuterKept::id>("id"), flatten<&OuterKept::inner>()}});
        return d;
    }
};

// An untagged choice: an integer, then a text, then a record.
using Fragment = std::variant<std::uint64_t, std::string, Inner>;

// Parses text into a Value. On bad JSON, EXPECT_TRUE records the failure and a default Value is
// returned.
Value json(std::string_view text) {
    auto v = from_json<Value>(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

// Reads T from the parsed value and returns the error's display text, or "" on success.
template <class T>
std::string value_error(std::string_view text) {
    auto r = from_value<T>(json(text));
    return r ? std::string() : r.error().to_string();
}

}  // namespace

// Untagged means no variant name appears in the data. Index, Key and Inner are the candidates for
// the value's shape: an unsigned integer, a text and a record.
template <>
struct EnumOf<Fragment> {
    static const EnumDesc& desc() {
        static const EnumDesc d{"PathFragment",
                                &variant_index<Fragment>,
                                {newtype<Fragment, 0>("Index"), newtype<Fragment, 1>("Key"), struct_<Fragment, 2>("Inner")},
                                Tagging::Untagged};
        return d;
    }
};

namespace {

// Object members may come in any order, and unknown keys such as "zz" are skipped along with their
// nested content. A missing optional member reads as empty, and an array gives the members by
// position.
TEST(ValueReader, ReadsObjectsInAnyMemberOrderAndArrays) {
    const Row3 want{"t", 7, std::nullopt};
    EXPECT_EQ(*from_value<Row3>(json(R"({"c":null,"b":7,"a":"t","zz":[1,{"q":2}]})")), want);
    EXPECT_EQ(*from_value<Row3>(json(R"({"a":"t","b":7})")), want);
    // The three elements map to a, b and c by position, so a text in third place fills the
    // optional c.
    EXPECT_EQ(*from_value<Row3>(json(R"(["t",7,null])")), want);
    EXPECT_EQ(from_value<Row3>(json(R"(["t",7,"x"])"))->c, std::optional<std::string>("x"));
}

// Each document's error text is compared exactly, and "" means the document must read without
// error.
TEST(ValueReader, FaultTable) {
    struct Case {
        const char* doc;
        const char* want;
    };
    // Each message names what was found (kind, and the value where it has one) and then what was
    // expected.
    const Case row3[] = {
        {R"({"b":7})", "missing field `a`"},
        {R"({"a":null,"b":7})", "invalid type: null, expected a string"},
        {R"({"a":"t","b":256})", "invalid value: integer `256`, expected u8"},
        {R"({"a":"t","b":18.0})", "invalid type: floating point `18.0`, expected u8"},
        {R"({"a":"t","b":"7"})", "invalid type: string \"7\", expected u8"},
        {R"({"a":1,"b":true})", "invalid type: integer `1`, expected a string"},  // "a" sorts first
        {R"(["t",7])", "invalid length 2, expected struct Row3 with 3 elements"},
        {R"(["t",7,null,1])", "invalid length 4, expected fewer elements in array"},
        {R"(5)", "invalid type: integer `5`, expected struct Row3"},
        {R"("x")", "invalid type: string \"x\", expected struct Row3"},
        {R"(null)", "invalid type: null, expected struct Row3"},
        {R"(-1.5)", "invalid type: floating point `-1.5`, expected struct Row3"},
        // A wrong member is reported before a missing one.
        {R"({"b":256})", "invalid value: integer `256`, expected u8"},
        // Found descriptions of every node kind, texts escaped, floats in their shortest form.
        {R"({"a":"t","b":"q\"\n"})", "invalid type: string \"q\\\"\\n\", expected u8"},
        {R"({"a":"t","b":1e-7})", "invalid type: floating point `1e-7`, expected u8"},
        {R"({"a":"t","b":1e20})", "invalid type: floating point `1e20`, expected u8"},
        {R"({"a":"t","b":false})", "invalid type: boolean `false`, expected u8"},
        {R"({"a":"t","b":[]})", "invalid type: sequence, expected u8"},
        {R"({"a":"t","b":{}})", "invalid type: map, expected u8"},
        {R"({"a":"t","b":-3})", "invalid value: integer `-3`, expected u8"},
    };
    for (const Case& c : row3) EXPECT_EQ(value_error<Row3>(c.doc), c.want) << c.doc;

    // With two wrong members, the error names blockNumber's "y", since that key sorts before
    // timestamp. 9223372036854775808 is 2^63, one past the i64 maximum. 4294967296 is 2^32, one
    // past the u32 maximum. 2147483648 is 2^31, one past the i32 maximum.
    const Case kinds[] = {
        {R"({"timestamp":"x","blockNumber":"y"})", "invalid type: string \"y\", expected i64"},
        {R"({"timestamp":"17"})", "invalid type: string \"17\", expected i64"},
        {R"({"timestamp":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"u32":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"f":"1.5"})", "invalid type: string \"1.5\", expected f64"},
        {R"({"list":null})", "invalid type: null, expected a sequence"},
        {R"({"list":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"flag":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"flag":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"f":true})", "invalid type: boolean `true`, expected f64"},
        // Positional: an optional member must be there; defaulted members may be left out.
        {R"([1,2,3,4])", "invalid length 4, expected struct Kinds with 7 elements"},
        {R"([1,2,3,4,null])", ""},
        {R"([1,2,3,4,null,[],true,0])", "invalid length 8, expected fewer elements in array"},
    };
    for (const Case& c : kinds) EXPECT_EQ(value_error<Kinds>(c.doc), c.want) << c.doc;

    // Closed refuses "c", and the message lists "a" and "b" as the names it accepts.
    EXPECT_EQ(value_error<Closed>(R"({"a":1,"b":2,"c":3})"), "unknown field `c`, expected `a` or `b`");
    // A map target given an array is refused as a sequence.
    EXPECT_EQ(value_error<Object>(R"([1])"), "invalid type: sequence, expected a map");
}

// blockNumber at the i64 maximum reads exactly, and f accepts the integer 3 as 3.0. A missing f
// and a null f both give an empty optional.
TEST(ValueReader, NumbersKeepTheirClass) {
    auto k = from_value<Kinds>(json(R"({"timestamp":-5,"blockNumber":9223372036854775807,"f":3,"list":[]})"));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->timestamp, -5);
    EXPECT_EQ(k->blockNumber, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(k->f, 3.0);  // integers convert to the nearest float
    EXPECT_FALSE(from_value<Kinds>(json(R"({})"))->f.has_value());
    EXPECT_FALSE(from_value<Kinds>(json(R"({"f":null})"))->f.has_value());
}

TEST(ValueReader, SignedSourcesGiveTheClassesOfJsonText) {
    // MessagePack int 8/64 holding 5 and 0, and a negative one: the value is the one "5", "0" and
    // "-2" give as JSON text.
    auto v = decode_msgpack<Value>(std::string_view("\x93\xd0\x05\xd3\0\0\0\0\0\0\0\0\xfe", 14));
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(*v, json("[5, 0, -2]"));
    // The first element must hold an unsigned integer, as the JSON text "5" gives, even though the
    // bytes used a signed form.
    EXPECT_NE(v->get<Array>()->at(0).get<std::uint64_t>(), nullptr);
}

TEST(ValueReader, UntaggedChoicesKeepTheNumberClass) {
    // read_buffered_enum is called on a ValueReader over the parsed document and writes into f
    // only through the descriptor. The error comes back through ORV_TRY_VOID.
    auto read = [](std::string_view text) -> Res<Fragment> {
        Fragment f;
        Value v = json(text);
        ValueReader r(v);
        ORV_TRY_VOID(read_buffered_enum(r, EnumOf<Fragment>::desc(), &f));
        return f;
    };
    EXPECT_EQ(std::get<0>(*read("12")), 12u);
    EXPECT_EQ(std::get<1>(*read(R"("k")")), "k");
    EXPECT_EQ(std::get<2>(*read(R"({"y":"s","x":3})")), (Inner{3, "s"}));
    // "1.0" is a float and "-1" is signed, so neither fits Index's u64. null and [1] fit no
    // alternative, and {"x":3} lacks y for Inner. Each gives the one untagged message.
    for (const char* bad : {"1.0", "-1", "null", "[1]", R"({"x":3})"})
        EXPECT_EQ(read(bad).error().to_string(), "data did not match any variant of untagged enum PathFragment") << bad;
}

TEST(ValueReader, FlattenedMembersTakeTheirKeysFromTheRest) {
    // read_flattened_struct reads the struct straight from the reader, so flattened members take
    // their keys from those the outer record leaves.
    auto read = [](const StructDesc& d, void* obj, std::string_view text) -> std::string {
        Value v = json(text);
        ValueReader r(v);
        Status st = read_flattened_struct(r, d, obj);
        return st ? std::string() : st.error().to_string();
    };
    Outer o;
    // "other" takes no member and Outer does not refuse unknown keys, so it is skipped. id takes
    // 4, and the flattened Inner takes x and y.
    EXPECT_EQ(read(Outer::serde_desc(), &o, R"({"y":"s","other":[1,2],"id":4,"x":9})"), "");
    EXPECT_EQ(o.id, 4u);
    EXPECT_EQ(o.inner, (Inner{9, "s"}));

    // A record that keeps what it skips keeps the keys no flattened member took.
    OuterKept kept;
    // "more" and "other" are the keys nothing took. They are listed in key order, not in document
    // order.
    EXPECT_EQ(read(OuterKept::serde_desc(), &kept, R"({"y":"s","other":[1,2],"id":4,"x":9,"more":1})"), "");
    EXPECT_EQ(kept.skipped.keys, (std::vector<std::string>{"more", "other"}));

    Outer o2;
    // A key missing from the flattened record is reported by its own name, just like a missing key
    // of the outer record.
    EXPECT_EQ(read(Outer::serde_desc(), &o2, R"({"id":4,"x":9})"), "missing field `y`");
    Outer o3;
    EXPECT_EQ(read(Outer::serde_desc(), &o3, R"({"x":9,"y":"s"})"), "missing field `id`");
    Outer o4;
    // A record with a flattened member cannot be read from the positional array form.
    EXPECT_EQ(read(Outer::serde_desc(), &o4, R"([4,9,"s"])"), "invalid type: sequence, expected struct Outer");
    Outer o5;
    // A wrong type in a flattened member gives the same message as in an ordinary one.
    EXPECT_EQ(read(Outer::serde_desc(), &o5, R"({"id":4,"x":"9","y":"s"})"), "invalid type: string \"9\", expected u8");

    OuterClosed c;
    EXPECT_EQ(read(OuterClosed::serde_desc(), &c, R"({"id":1,"x":2,"y":"s"})"), "");
    OuterClosed c2;
    // Of the two unknown keys, "aa" is reported, the first in key order. Unlike the plain Closed
    // message, no expected names are listed.
    EXPECT_EQ(read(OuterClosed::serde_desc(), &c2, R"({"id":1,"x":2,"y":"s","zz":0,"aa":0})"), "unknown field `aa`");
}

TEST(ValueReader, ExternallyTaggedEnumsFromValues) {
    struct Case {
        const char* doc;
        const char* want;
    };
    using E = std::variant<std::monostate, std::uint64_t>;
    struct Desc {
        static const EnumDesc& get() {
            // "U" is the unit variant on std::monostate, and "N" is the newtype variant on u64.
            static const EnumDesc d{"E", &variant_index<E>, {unit<E, 0>("U"), newtype<E, 1>("N")}};
            return d;
        }
    };
    // A unit variant reads from its bare name, or from a single-key map whose value is null. A
    // newtype variant needs the map form. A map with two keys, a number and an unknown name are
    // all refused.
    const Case cases[] = {
        {R"("U")", ""},
        {R"({"N":5})", ""},
        {R"({"U":null})", ""},
        {R"("N")", "invalid type: unit variant, expected newtype variant"},
        {R"({"N":5,"U":null})", "invalid value: map, expected map with a single key"},
        {R"(5)", "invalid type: integer `5`, expected string or map"},
        {R"("X")", "unknown variant `X`, expected `U` or `N`"},
        {R"({"N":"5"})", "invalid type: string \"5\", expected u64"},
    };
    for (const Case& c : cases) {
        // Each case reads into a fresh E through read_enum, over a ValueReader of the parsed
        // document.
        E e;
        Value v = json(c.doc);
        ValueReader r(v);
        Status st = read_enum(r, Desc::get(), &e);
        EXPECT_EQ(st ? std::string() : st.error().to_string(), c.want) << c.doc;
    }
}

TEST(ValueReader, NumericKeysOfMaps) {
    // Map keys arrive as texts and are parsed as the key type. "10" and "2" become integers, so
    // the std::map orders them 2, then 10.
    auto m = from_value<std::map<std::uint64_t, std::int64_t>>(json(R"({"10":1,"2":-1})"));
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (std::map<std::uint64_t, std::int64_t>{{2, -1}, {10, 1}}));
    using U64Map = std::map<std::uint64_t, int>;
    using U8Map = std::map<std::uint8_t, int>;
    // "x" is not an integer, and "-1" parses but is outside u8's range.
    EXPECT_EQ(value_error<U64Map>(R"({"x":1})"), "invalid type: string \"x\", expected u64");
    EXPECT_EQ(value_error<U8Map>(R"({"-1":1})"), "invalid value: integer `-1`, expected u8");
}

TEST(ValueWriter, BuildsTheValueOfAnyWrittenRecord) {
    Row3 r{"t", 7, std::nullopt};
    // to_value writes a record as an object by member names, with an empty optional as null.
    // Reading it back gives the record again.
    auto v = to_value(r);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, json(R"({"a":"t","b":7,"c":null})"));
    EXPECT_EQ(*from_value<Row3>(*v), r);

    // Integer keys are written as texts, and the NaN value becomes null because a JSON value
    // cannot hold it.
    std::map<std::uint64_t, double> m{{2, 1.5}, {10, std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_EQ(*to_value(m), json(R"({"10":null,"2":1.5})"));

    // A std::pair is written as a two-element array.
    std::vector<std::pair<std::int64_t, std::string>> t{{-1, "a"}};
    EXPECT_EQ(*to_value(t), json(R"([[-1,"a"]])"));

    // A key that is a sequence cannot become an object key, so the whole write fails.
    std::map<std::vector<int>, int> bad{{{1}, 1}};
    EXPECT_EQ(to_value(bad).error().to_string(), "key must be a string");
}

// glibc's allocator, whose counts tell what the heap holds; AddressSanitizer's (either compiler's)
// keeps none.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define ORV_GLIBC_HEAP 1
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#undef ORV_GLIBC_HEAP
#endif
#endif
#endif

#ifdef ORV_GLIBC_HEAP
// The bytes the allocator has handed out, from its heap and in mappings of their own.
std::size_t heap_in_use() {
    // mallinfo2 reports its counts as size_t, so a heap past 4 GiB does not wrap the sum.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
#endif

// A tree read within a budget: the same tree as without one, the memory it takes counted as the
// heap sees it, and a budget one byte short of that refused as soon as it is passed.
TEST(ValueBudget, CountsWhatTheTreeTakesAndRefusesPastIt) {
    // Joins n copies of item with commas, between head and tail; repeated("[", "0", 3, "]") gives
    // "[0,0,0]".
    auto repeated = [](std::string head, const std::string& item, std::size_t n, std::string tail) {
        for (std::size_t i = 0; i < n; ++i) head += (i ? "," : "") + item;
        return head + tail;
    };
    // Keys are written from k5000 down to k1, so the reader receives them against key order.
    std::string keys_out_of_order = "{";
    for (int i = 5000; i > 0; --i) {
        if (i < 5000) keys_out_of_order += ',';
        const std::string n = std::to_string(i);
        keys_out_of_order.append("\"k").append(n).append("\":").append(n);
    }
    keys_out_of_order += "}";
    // 1 << 20 is 1048576, so this is a single text far larger than any other item.
    const std::string long_text(std::size_t{1} << 20, 'y');
    const std::string quoted_100 = std::string(1, '"').append(100, 'x').append(1, '"');
    // The documents vary what the tree holds: many small numbers, many empty objects, nested
    // mixtures, many 100-character texts, one very long text, keys out of order, and many repeats
    // of one long key.
    const std::string documents[] = {
        repeated("[", "0", 20000, "]"),
        repeated("[", "{}", 20000, "]"),
        repeated("[", "[[1,2],{\"a\":[]}]", 3000, "]"),
        repeated("{\"s\":[", quoted_100, 2000, "]}"),
        repeated("[\"", long_text, 1, "\"]"),
        keys_out_of_order,
        repeated("[", "{\"a key longer than the text itself holds\":null}", 3000, "]"),
    };
    for (const std::string& doc : documents) {
        SCOPED_TRACE(doc.substr(0, 40));
        // plain is the tree read without a budget, and the budgeted read must give an equal tree.
        const Value plain = *from_json<Value>(doc);
        ValueBudget budget;
        // 1 << 40 bytes is expected not to be reached, which the check on exceeded confirms. This
        // first read measures budget.used for the document.
        budget.bytes = std::size_t{1} << 40;
#ifdef ORV_GLIBC_HEAP
        // The heap is sampled just before the read, so its growth afterwards is set against what
        // the budget counted.
        const std::size_t heap_before = heap_in_use();
#endif
        Value tree;
        ASSERT_TRUE(read_json_document(doc, [&](Reader& r) { return read_json_value(r, tree, budget); }));
        EXPECT_EQ(tree, plain);
        EXPECT_FALSE(budget.exceeded);
#ifdef ORV_GLIBC_HEAP
        // What the allocator holds for the tree, against what was counted for it.
        const double held = static_cast<double>(heap_in_use() - heap_before);
        // The heap's growth must lie strictly between 0.8 and 1.25 times the counted bytes; a
        // count of 100000 allows a growth between 80000 and 125000.
        EXPECT_GT(held, 0.8 * static_cast<double>(budget.used));
        EXPECT_LT(held, 1.25 * static_cast<double>(budget.used));
#endif
        ValueBudget short_of_it;
        // A budget one byte smaller than the full tree's count must be refused.
        short_of_it.bytes = budget.used - 1;
        Value partial;
        auto refused = read_json_document(doc, [&](Reader& r) { return read_json_value(r, partial, short_of_it); });
        ASSERT_FALSE(refused);
        EXPECT_TRUE(short_of_it.exceeded);
        // The message carries the budget's byte count. used stays within bytes, so nothing is
        // counted past the limit.
        EXPECT_EQ(refused.error().message, "parsed form larger than " + std::to_string(budget.used - 1) + " bytes");
        EXPECT_LE(short_of_it.used, short_of_it.bytes);
    }
}

}  // namespace
}  // namespace orv::serde
