// Free-form JSON held as its text: read from every source as the tree is read (the same
// text as the tree writes, the same failures), written to every sink as the tree is written, and
// read from as the tree is read.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "serde/codec.hpp"
#include "serde/content.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_text.hpp"
#include "serde/json_writer.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/msgpack_writer.hpp"
#include "serde/value_reader.hpp"
#include "serde/yaml_reader.hpp"

namespace orv::serde {
namespace {

// A document read from some source by `top`.
using Source = std::function<Status(ReadFn top)>;

Source json_source(std::string text) {
    return [text = std::move(text)](ReadFn top) { return read_json_document(text, top); };
}
Source yaml_source(std::string text) {
    return [text = std::move(text)](ReadFn top) { return read_yaml_document(text, top); };
}
Source msgpack_source(std::string bytes) {
    return [bytes = std::move(bytes)](ReadFn top) {
        MsgpackReader r(bytes);
        return top(r);
    };
}
Source value_source(std::string json) {
    return [v = *from_json<Value>(json)](ReadFn top) {
        ValueReader r(v);
        return top(r);
    };
}
// Buffered content taken from a JSON text (document order, repeated keys kept).
Source content_source(std::string json) {
    return [json = std::move(json)](ReadFn top) -> Status {
        Content c;
        ORV_TRY_VOID(read_json_document(json, [&](Reader& r) { return capture(r, c); }));
        ContentReader r(c, Flavor::Json);
        return top(r);
    };
}

std::string failure(const Error& e) { return "error: " + e.to_string(); }

// What reading the tree gives, written as compact JSON, and what reading the text gives.
enum class Shape { Any, Object, ObjectOrNil };

std::string tree_outcome(const Source& source, Shape shape) {
    Value tree;
    Object object;
    Status st = source([&](Reader& r) {
        if (shape == Shape::Any) return read_json_value(r, tree);
        return shape == Shape::Object ? read_value_map(r, object) : read_value_map_nil_is_empty(r, object);
    });
    if (!st) return failure(st.error());
    return shape == Shape::Any ? *to_json(tree) : *to_json(Value(object));
}

std::string text_outcome(const Source& source, Shape shape) {
    JsonText text;
    Status st = source([&](Reader& r) {
        if (shape == Shape::Any) return read_json_text(r, text);
        return shape == Shape::Object ? read_json_object_text(r, text) : read_json_object_text_nil_is_empty(r, text);
    });
    if (!st) return failure(st.error());
    return text.compact_text();
}

// The text read from a JSON text.
JsonText text_of(std::string_view json) {
    JsonText t;
    EXPECT_TRUE(read_json_document(json, [&](Reader& r) { return read_json_text(r, t); }));
    return t;
}

// MessagePack helpers: a fixstr, a fixmap / fixarray header.
std::string str(std::string_view s) { return std::string(1, static_cast<char>(0xa0 | s.size())) + std::string(s); }
std::string map(int n) { return std::string(1, static_cast<char>(0x80 | n)); }
std::string arr(int n) { return std::string(1, static_cast<char>(0x90 | n)); }
std::string bytes(std::initializer_list<int> b) {
    std::string out;
    for (int x : b) out.push_back(static_cast<char>(x));
    return out;
}

const char* const kCanonicalCases[] = {
    // key order, repeated keys
    R"({"b":1,"a":2})",
    R"({"a":1,"a":2})",
    R"({"b":1,"a":2,"b":3,"a":4,"c":5,"a":6})",
    R"({"e":1,"d":2,"c":3,"b":4,"a":5})",
    R"({"a":1,"c":2,"b":3,"d":4,"f":5,"e":6,"h":7,"g":8,"a":9})",
    R"({"ab":1,"a":2,"abc":3,"":4,"b":5})",
    R"({"x":{"b":1,"a":1},"x":{"d":1,"c":1}})",
    // keys whose escapes order otherwise than their texts: '"' is 0x22 but written \" (0x5c 0x22)
    R"({"a#":1,"a\"":2,"a\\":3,"a]":4,"a\n":5,"a\u0001":6,"a\u001f":7,"a ":8,"é":9,"a":10,"a\"":11})",
    R"({"\t":1,"\b":2,"\f":3,"\r":4,"\u0000":5,"\n":6})",
    // nesting, objects out of order at every level
    R"({"z":{"y":[{"b":1,"a":[true,false,null]},{"d":{"f":1,"e":2}}],"x":{}},"a":[],"m":[[[]]]})",
    R"([{"b":[{"d":1,"c":2}],"a":0},[{"b":1,"a":2}]])",
    // number classes
    R"([0,-0,1,-1,18446744073709551615,-9223372036854775808,1.0,-0.0,1e300,1.5e-7,0.1,1E2,-0.0e0,2.5e+3])",
    R"([100000000000000000000,-9223372036854775809,0.000001,123456789012345678])",
    // empty containers and scalars
    "{}", "[]", R"([[],{},[{}],{"a":{}}])", R"("")", "null", "true", "false", "7", "-7", "7.5",
    // strings with escapes and characters past ASCII
    R"("\u00e9\ud83d\ude00\t\"\\\/ \u001f\u007f")",
    R"({"k":"v\"\\\n","k2":"\u2028"})",
};

TEST(JsonText, IsTheTreesCompactTextFromEverySource) {
    for (const char* input : kCanonicalCases) {
        const Source sources[] = {json_source(input), value_source(input), content_source(input)};
        for (const Source& source : sources) {
            const std::string tree = tree_outcome(source, Shape::Any);
            ASSERT_FALSE(tree.starts_with("error")) << input << ": " << tree;
            EXPECT_EQ(text_outcome(source, Shape::Any), tree) << input;
        }
        EXPECT_LE(text_of(input).text().size(), std::string_view(input).size()) << input;
    }
    // The same documents in YAML's flow form and in MessagePack, with keys out of order and
    // repeated, numbers of every width and floats of both sizes.
    const std::string yaml[] = {"{b: 1, a: [2, {d: x, c: -0}], b: 3}", "[.5, -1, 0x10, ~, yes, '']", "a: {z: 1, y: {}}\nb: []\n"};
    for (const std::string& input : yaml) {
        const std::string tree = tree_outcome(yaml_source(input), Shape::Any);
        ASSERT_FALSE(tree.starts_with("error")) << input << ": " << tree;
        EXPECT_EQ(text_outcome(yaml_source(input), Shape::Any), tree) << input;
    }
    const std::string msgpack[] = {
        map(3) + str("b") + "\x01" + str("a") + bytes({0xd0, 0x05}) + str("b") + bytes({0xd3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}),
        arr(4) + bytes({0xca, 0x3f, 0xc0, 0x00, 0x00}) + bytes({0xcb, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0}) + bytes({0xc0}) +
            map(2) + str("y") + map(0) + str("x") + arr(0),
    };
    for (const std::string& input : msgpack) {
        const std::string tree = tree_outcome(msgpack_source(input), Shape::Any);
        ASSERT_FALSE(tree.starts_with("error")) << tree;
        EXPECT_EQ(text_outcome(msgpack_source(input), Shape::Any), tree);
    }
}

// A float is held with an exponent where that is shorter than its compact layout, so that the
// text is never longer than the JSON it was read from; it is written as the tree writes it.
TEST(JsonText, HoldsFloatsNoLongerThanTheirJson) {
    const struct {
        const char* json;
        const char* held;
    } cases[] = {
        {"[1e20,1E15,0.00001,1500.0,1e5,-2e-5,12e3]", "[1e20,1e15,1e-5,15e2,1e5,-2e-5,12e3]"},
        {"[100000000000000000000,1.5,100.0,0.001,1e16,1.5e300,-0.0,-0]", "[1e20,1.5,1e2,1e-3,1e16,15e299,-0,-0]"},
        {R"({"b":[1e15],"a":{"c":2e-5}})", R"({"a":{"c":2e-5},"b":[1e15]})"},
    };
    for (const auto& c : cases) {
        const JsonText text = text_of(c.json);
        EXPECT_EQ(text.text(), c.held) << c.json;
        EXPECT_FALSE(text.is_compact()) << c.json;
        const Value tree = *from_json<Value>(c.json);
        EXPECT_EQ(text.compact_text(), *to_json(tree));
        EXPECT_EQ(*to_json(text), *to_json(tree));
        EXPECT_EQ(JsonText::from_value(tree), text);
        EXPECT_EQ(text.to_value(), tree);
    }
    EXPECT_TRUE(text_of("[1.5,0.5,12.0,1e20,2e-6,0.0]").is_compact());
}

// Large objects in random order with repeated keys, whose sorting takes many merge passes.
TEST(JsonText, PutsLargeObjectsInOrder) {
    std::mt19937 rng(7);
    for (int members : {2, 3, 17, 300, 2000}) {
        std::string input = "{";
        for (int i = 0; i < members; ++i) {
            const int key = static_cast<int>(rng() % static_cast<unsigned>(members / 2 + 1));
            if (i) input += ',';
            input += "\"k" + std::to_string(key) + (key % 3 ? "\\\"" : "") + "\":[" + std::to_string(i) + ",{\"b\":1,\"a\":2}]";
        }
        input += "}";
        EXPECT_EQ(text_outcome(json_source(input), Shape::Any), tree_outcome(json_source(input), Shape::Any)) << members;
    }
}

// Two runs in key order of uneven lengths, the shorter one first or second, whose keys meet and
// repeat across them: of a repeated key the last member counts, whichever run is set aside while
// they merge. Then the same run after run, so that later merges meet uneven runs of many members.
TEST(JsonText, MergesRunsOfUnevenLengths) {
    auto member = [](int key, const std::string& value) {
        char name[24];
        std::snprintf(name, sizeof name, "\"k%04d\":", key);
        return name + value;
    };
    const std::pair<int, int> runs[] = {{1000, 1}, {1000, 7}, {1, 1000}, {7, 1000}, {300, 299}, {299, 300}, {2, 3}};
    for (const auto& [first, second] : runs) {
        std::string input = "{";
        for (int i = 0; i < first; ++i) input += member(i * 1000 / first, "[1," + std::to_string(i) + "]") + ",";
        for (int i = 0; i < second; ++i) input += member(i * 1000 / second, "[2," + std::to_string(i) + "]") + ",";
        for (int i = 0; i < first; ++i) input += member(i * 999 / first, std::to_string(i)) + ",";
        input.back() = '}';
        EXPECT_EQ(text_outcome(json_source(input), Shape::Any), tree_outcome(json_source(input), Shape::Any))
            << first << " then " << second;
    }
}

// MessagePack of a JSON text, members in the order they come and repeated keys kept.
void write_content(MsgpackWriter& w, const Content& c) {
    switch (c.kind) {
        case Content::Kind::Map:
            ASSERT_TRUE(w.begin_map(c.map_size()));
            for (const Content& item : c.items) write_content(w, item);
            ASSERT_TRUE(w.end_map());
            return;
        case Content::Kind::Seq:
            ASSERT_TRUE(w.begin_seq(c.items.size()));
            for (const Content& item : c.items) write_content(w, item);
            ASSERT_TRUE(w.end_seq());
            return;
        case Content::Kind::Str: ASSERT_TRUE(w.write_str(c.s)); return;
        case Content::Kind::U64: ASSERT_TRUE(w.write_u64(c.u)); return;
        case Content::Kind::I64: ASSERT_TRUE(w.write_i64(c.i)); return;
        case Content::Kind::F64: ASSERT_TRUE(w.write_f64(c.f)); return;
        case Content::Kind::Bool: ASSERT_TRUE(w.write_bool(c.b)); return;
        default: ASSERT_TRUE(w.write_unit()); return;
    }
}
std::string msgpack_of(std::string_view json) {
    Content c;
    EXPECT_TRUE(read_json_document(json, [&](Reader& r) { return capture(r, c); }));
    std::string out;
    MsgpackWriter w(out);
    write_content(w, c);
    return out;
}

// Reads `input` from every source, as text and as the tree, and compares the two: the text must
// be the one the tree makes (its bytes and its compact flag), not only write the same.
void expect_text_of_tree(const std::string& input, bool every_source) {
    std::vector<Source> sources{json_source(input), value_source(input), content_source(input)};
    if (every_source) {
        sources.push_back(msgpack_source(msgpack_of(input)));
        sources.push_back(yaml_source(input));  // JSON is YAML's flow form
    }
    for (const Source& source : sources) {
        Value tree;
        JsonText text;
        ASSERT_TRUE(source([&](Reader& r) { return read_json_value(r, tree); })) << input.substr(0, 200);
        ASSERT_TRUE(source([&](Reader& r) { return read_json_text(r, text); })) << input.substr(0, 200);
        EXPECT_EQ(text, JsonText::from_value(tree)) << input.substr(0, 200);
        EXPECT_EQ(text.compact_text(), *to_json(tree)) << input.substr(0, 200);
    }
}

// `input` with each "$P" a string long enough to make the objects around it large, and each "$L"
// one several times as long.
std::string with_long_strings(std::string input) {
    const std::pair<std::string, std::string> long_strings[] = {{"$P", '"' + std::string(700, 'p') + '"'},
                                                                {"$L", '"' + std::string(5000, 'l') + '"'}};
    for (const auto& [mark, text] : long_strings)
        for (std::size_t at; (at = input.find(mark)) != std::string::npos;) input.replace(at, mark.size(), text);
    return input;
}

// An object of `width` members in descending key order, the first ("z") holding the same nested
// `depth` deep around a long string.
std::string nested_out_of_order(int depth, int width) {
    std::string others;
    for (int i = 1; i < width; ++i) others += ",\"" + std::string(1, static_cast<char>('z' - i)) + "\":" + std::to_string(i);
    std::string out;
    for (int i = 0; i <= depth; ++i) out += "{\"z\":";
    out += "$P";
    for (int i = 0; i <= depth; ++i) out += others + "}";
    return with_long_strings(out);
}

// Objects out of order around large nested values, which are not sorted where they stand (that
// would move what they hold once per level) but written out once more in order when the whole
// value has been read, beside objects that are sorted in place.
TEST(JsonText, PutsNestedObjectsInOrder) {
    std::vector<std::string> inputs;
    for (int depth : {1, 2, 5, 40})
        for (int width : {2, 25}) inputs.push_back(nested_out_of_order(depth, width));
    const char* const cases[] = {
        R"({"z":{"z":$P,"y":0},"y":{"b":$P,"a":[$P]},"a":0})",
        // repeated keys at the outer and the inner levels: the first "z", which holds objects
        // out of order itself, gives way to the last, and so do the inner ones
        R"({"z":{"z":{"k":$P,"j":0},"k":1,"z":{"q":$P,"p":[$P]},"a":0,"k":2},"m":0,)"
        R"("z":{"y":{"y":$P,"x":0,"y":[$P,1]},"x":0,"x":1},"a":2,"m":3})",
        R"({"b":{"b":[$P],"a":0},"a":0,"b":{"d":{"c":[$P],"a":1},"c":[$P]}})",
        // arrays of objects out of order inside objects out of order
        R"({"b":[{"d":$P,"c":1},{"y":{"q":$P,"p":0},"x":[{"n":$P,"m":{}}]},[]],"a":[{"b":0,"a":1}]})",
        R"({"b":[[[{"b":[$P],"a":0}]],{"b":[$P,{"d":[$P],"c":0}],"a":0}],"a":0})",
        // an object left as it stands beside ones sorted in place
        R"({"c":{"z":{"q":$P,"p":0},"y":0},"b":{"d":$P,"c":0,"b":1,"c":2},"a":{"y":1,"x":2},"d":{"b":[1],"a":$P}})",
        // mostly their own members, but holding such an object: in an object in order, in an array
        R"({"c":$L,"b":{"z":{"y":[$P],"x":0},"a":0},"a":0})",
        R"({"c":$L,"b":[1,[{"z":{"y":[$P],"x":0},"a":0}]],"a":0})",
        R"({"c":$L,"b":{"a":{"z":{"y":[$P],"x":0},"a":0},"b":1},"a":0})",
        // empty objects and arrays
        R"({"z":{"z":{},"y":[$P,{}],"x":{},"":{}},"y":{},"":[],"x":{"b":{},"a":[$P]}})",
        // keys whose escapes order otherwise than their texts
        R"({"a\"":{"z":[$P],"a\\":[$P],"a#":0},"a\\":[$P],"a#":0,"a\n":{"b":[$P],"a":0},"a\u0001":1,"é":{},)"
        R"("a":{"\t":[$P],"\b":0,"\u0000":1},"a\"":{"y":[$P],"x":0}})",
        // at the top, in an array
        R"([{"z":{"y":[$P],"x":0},"a":0},{"b":[$P],"a":0},{"a":0,"b":[$P]}])",
    };
    for (const char* c : cases) inputs.push_back(with_long_strings(c));
    for (const std::string& input : inputs) expect_text_of_tree(input, true);
}

// Texts of several MiB, which are made in a mapping of their own and kept there: a long string,
// objects out of order sorted where they stand or written again in order around one, an object
// that shrinks to a few bytes once its repeated key is dropped; a copy shares the text.
TEST(JsonText, KeepsLongTextsAsTheTreeDoes) {
    const std::string long_string = '"' + std::string(3 << 20, 'x') + '"';
    std::string descending = "{";
    for (int i = 0; i < 200000; ++i) descending += (i ? ",\"k" : "\"k") + std::to_string(999999 - i) + "\":" + std::to_string(i);
    descending += '}';
    std::string nested;
    for (int i = 0; i < 30; ++i) nested += R"({"z":)";
    nested += long_string;
    for (int i = 0; i < 30; ++i) nested += R"(,"y":[1,{"b":0,"a":1}],"a":0})";
    const std::string inputs[] = {
        long_string,
        "[" + long_string + "," + long_string + "]",
        R"({"c":)" + long_string + R"(,"b":0,"a":)" + long_string + "}",
        descending,
        nested,
        R"({"a":)" + long_string + R"(,"b":0,"a":1})",
        R"({"a":)" + nested + R"(,"b":0,"a":{"d":1,"c":2}})",
    };
    for (const std::string& input : inputs) {
        expect_text_of_tree(input, false);
        JsonText copy;
        {
            const JsonText text = text_of(input);
            copy = text;
            EXPECT_EQ(copy, text);
        }
        EXPECT_EQ(copy.compact_text(), tree_outcome(json_source(input), Shape::Any));
    }
}

// A list of JSON zeros, 2n + 1 bytes long.
std::string zeros(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += i ? ",0" : "0";
    return out + "]";
}

// {"w":[c,c,...]} of `count` items, each `depth` objects opened by `open` and closed by `close`
// around `inner`: chains of objects each holding the next.
std::string chains(const std::string& open, const std::string& inner, const std::string& close, int depth, int count) {
    std::string chain;
    for (int i = 0; i < depth; ++i) chain += open;
    chain += inner;
    for (int i = 0; i < depth; ++i) chain += close;
    std::string out = R"({"w":[)";
    for (int i = 0; i < count; ++i) {
        if (i) out += ',';
        out += chain;
    }
    return out + "]}";
}

// Chains of small objects out of key order, each holding the next and adding a few bytes of text
// to it: every one is left as it stands. A list of them of 2 MiB (a text in a mapping, given back
// as it is written in order), chains whose large member is written first, between the small ones
// or last, through lists, a repeated key whose member that counts is the large one or a small one
// (dropping the chain inside it), chains around 18 KiB, whose closes lie a group of blocks or more
// away; chains of small objects alone, around a number, out of key order and in order, each
// sorted where it stands past the one it holds (the 118 deep left as they stand but for their
// innermost levels), and with smaller containers before and after that one; and a chain a
// thousand deep, as MessagePack may nest it.
TEST(JsonText, PutsChainsOfSmallObjectsInOrder) {
    const std::string base = R"({"b":)" + zeros(250) + R"(,"":0})";  // 512 bytes, out of order
    struct Case {
        const char* open;
        const char* close;
        std::string inner;
        int depth;
        int count;
    };
    const Case cases[] = {
        {R"({"b":)", R"(,"":0})", base, 118, 1200},
        {R"({"b":)", R"(,"":0})", base, 1, 3},
        {R"({"b":)", R"(,"":0})", base, 2, 3},
        {R"({"z":0,"m":)", R"(,"a":0})", base, 40, 5},
        {R"({"z":)", R"(,"b":0,"a":1})", base, 40, 5},
        {R"({"b":[)", R"(],"":0})", base, 60, 5},
        {R"({"b":0,"":0,"b":)", "}", base, 40, 5},
        {R"({"b":)", R"(,"":0,"b":1})", base, 40, 5},
        {R"({"b":)", R"(,"":0})", R"({"b":)" + zeros(9000) + R"(,"":0})", 118, 2},
        {R"({"b":1,"a":)", "}", "0", 10, 3000},
        {R"({"b":1,"a":)", "}", "0", 118, 300},
        {R"({"a":)", R"(,"b":1})", "0", 118, 300},
        {R"({"b":[0],"a":)", R"(,"":[1,{"y":0,"x":0}]})", "0", 30, 5},
        {R"({"z":{"b":0,"a":0},"m":[)", R"(],"a":0})", "0", 30, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.open) + " " + std::to_string(c.depth));
        expect_text_of_tree(chains(c.open, c.inner, c.close, c.depth, c.count), c.depth <= 40 && c.count <= 5);
    }

    std::string bytes;
    {
        MsgpackWriter w(bytes);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(w.begin_map(2));
            ASSERT_TRUE(w.write_str("b"));
        }
        ASSERT_TRUE(w.begin_map(2));
        ASSERT_TRUE(w.write_str("b"));
        ASSERT_TRUE(w.begin_seq(250));
        for (int i = 0; i < 250; ++i) ASSERT_TRUE(w.write_u64(0));
        ASSERT_TRUE(w.end_seq());
        for (int i = 0; i <= 1000; ++i) {
            ASSERT_TRUE(w.write_str(""));
            ASSERT_TRUE(w.write_u64(0));
            ASSERT_TRUE(w.end_map());
        }
    }
    Value tree;
    JsonText text;
    const Source source = msgpack_source(bytes);
    ASSERT_TRUE(source([&](Reader& r) { return read_json_value(r, tree); }));
    ASSERT_TRUE(source([&](Reader& r) { return read_json_text(r, text); }));
    EXPECT_EQ(text, JsonText::from_value(tree));
    EXPECT_TRUE(text.text().starts_with(R"({"":0,"b":{"":0,"b":{)"));
}

// A key that comes again at once, the member before it dropped as it is read, whatever that one
// held and told of its object: the widest container of a small object, a large member of an object
// of large members, an object left as it stands (or the member kept holds one), a key three times
// over and once more later; and one key over and over after another member, as one member.
TEST(JsonText, DropsAMemberWhoseKeyComesAgainAtOnce) {
    const std::string list = zeros(300);
    const std::string chain = R"({"b":{"b":{"b":)" + zeros(250) + R"(,"":0},"":0},"":0})";
    const std::string inputs[] = {
        R"({"b":0,"a":[1,2,3],"a":0})",
        R"({"b":0,"a":[1,2,3],"a":[4],"c":[5]})",
        R"({"c":)" + list + R"(,"b":0,"a":)" + list + R"(,"a":1})",
        R"({"c":)" + list + R"(,"a":)" + list + R"(,"a":)" + list + R"(,"b":[1]})",
        R"({"b":0,"a":)" + chain + R"(,"a":0})",
        R"({"b":0,"a":0,"a":)" + chain + "}",
        R"({"z":)" + chain + R"(,"b":0,"a":)" + chain + R"(,"a":)" + chain + "}",
        R"({"b":0,"a":1,"a":2,"a":3,"c":4,"a":5})",
    };
    for (const std::string& input : inputs) expect_text_of_tree(input, true);

    std::string many = R"({"b":0)";
    for (int i = 0; i < 2000; ++i) many += R"(,"a":)" + list;
    many += "}";
    expect_text_of_tree(many, false);
    EXPECT_EQ(text_of(many).text(), R"({"a":)" + list + R"(,"b":0})");
}

// Objects out of key order with many large members and runs of small members between them,
// whose keys interleave and repeat across runs and large members (of a repeated key the member
// that came last counts, small or large); runs of thousands of members in descending order,
// which are put in order piece by piece and merged; an object of small lists alone, put in
// order whole the same way, its repeated keys across pieces; objects of large members alone, in
// descending key order (pieces each reversed, then swapped), in ascending order but for each two
// neighbours (pieces each sorted, then left as they follow), all of one key, or of lists of 511
// and 513 bytes in turn; and one of many tiny lists under a few keys, whose pieces are short
// enough to be joined two by two before the last ones.
TEST(JsonText, PutsObjectsOfManyLargeMembersInOrder) {
    auto key = [](int k) {
        char name[24];
        std::snprintf(name, sizeof name, "\"k%05d\":", k);
        return std::string(name);
    };
    const std::string large_list = zeros(300);
    const std::string large_object = chains(R"({"b":)", R"({"b":)" + zeros(250) + R"(,"":0})", R"(,"":0})", 3, 1);
    std::mt19937 rng(5);
    std::vector<std::string> inputs;
    for (const auto& [members, one_in, keys] : {std::tuple{60, 3, 40}, std::tuple{3000, 20, 2000}, std::tuple{3000, 2, 100}}) {
        std::string input = "{";
        for (int i = 0; i < members; ++i) {
            if (i) input += ',';
            input += key(static_cast<int>(rng() % static_cast<unsigned>(keys)));
            if (rng() % static_cast<unsigned>(one_in)) {
                input += std::to_string(i);
            } else {
                input += rng() % 2 ? large_list : large_object;
            }
        }
        inputs.push_back(input + "}");
    }
    std::string runs = "{";
    for (int l = 0; l < 3; ++l) {
        runs += key(3 * l + 1) + large_object + ",";
        for (int i = 0; i < 10000; ++i) runs += key(9999 - i) + std::to_string(l) + ",";
    }
    runs += key(5000) + large_list + "}";
    inputs.push_back(runs);
    std::string lists = "{";
    for (int i = 0; i < 60000; ++i) {
        if (i) lists += ',';
        lists += key(59999 - i / 2) + "[" + std::to_string(i) + ",0,0,0,0]";
    }
    inputs.push_back(lists + "}");
    // A list of one text, `bytes` long, that begins with `i`.
    auto text_list = [](std::size_t bytes, int i) {
        std::string out = R"([")" + std::to_string(i);
        out.append(bytes - 2 - out.size(), 's');
        return out += R"("])";
    };
    std::string descending = "{", pairs = "{", one_key = "{", alternating = "{";
    for (int i = 0; i < 1200; ++i) {
        const char* comma = i ? "," : "";
        descending.append(comma).append(key(99999 - i)).append(text_list(600, i));
        pairs.append(comma).append(key(i ^ 1)).append(text_list(600, i));
        one_key.append(comma).append(i % 500 == 5 ? key(i) : R"("k":)").append(text_list(600, i));
        alternating.append(comma).append(key(99999 - i)).append(text_list(i % 2 ? 513 : 511, i));
    }
    inputs.push_back(descending + "}");
    inputs.push_back(pairs + "}");
    inputs.push_back(one_key + "}");
    inputs.push_back(alternating + "}");
    std::string tiny = "{";
    for (int i = 0; i < 60000; ++i) {
        if (i) tiny += ',';
        tiny.append(1, '"').append(1, static_cast<char>('a' + rng() % 26)).append(R"(":[0,)");
        tiny.append(std::to_string(rng() % 100)).append(1, ']');
    }
    inputs.push_back(tiny + "}");
    for (const std::string& input : inputs) expect_text_of_tree(input, input.size() < 100000);
}

// Objects left as they stand, one large member more than half of each, with members before it
// and after it that are put in order each where they stand and merged with it as the text is
// written again: small ones, large lists, chains of small objects out of key order and lists
// of them, under keys that repeat across the three (so that the one that is most of its object
// may give way to a later member, or a later one to it), objects of this kind nested in the one
// that is most of another. Texts of several MiB, so that what has been written of each is given
// back as the text is written while the rest of it and the large member being written are still
// to be read.
TEST(JsonText, PutsObjectsMostlyOfOneMemberInOrder) {
    std::mt19937 rng(23);
    auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
    const char* const keys[] = {R"("a")", R"("b")", R"("m")", R"("z")", R"("a\"")", R"("é")", R"("k1")", R"("k2")"};
    // One of those, or one of a few thousand more (so that most of the members are kept).
    auto key = [&]() -> std::string {
        if (pick(4) == 0) return keys[pick(std::size(keys))];
        return "\"k" + std::to_string(pick(5000)) + "\"";
    };
    const std::string text = R"([")" + std::string(700, 's') + R"("])";
    std::string chain;
    for (int i = 0; i < 3; ++i) chain += R"({"b":)";
    chain += text;
    for (int i = 0; i < 3; ++i) chain += R"(,"":0})";
    auto value = [&]() -> std::string {
        switch (pick(6)) {
            case 0: return std::to_string(pick(1000));
            case 1: return text;
            case 2: return chain;
            case 3: {
                // a list of chains, up to some 50 KiB: mostly being written when a MiB more is
                std::string out = "[" + chain;
                for (int i = pick(25); i > 0; --i) out.append(1, ',').append(chain);
                return out + "]";
            }
            default: return R"({"y":1,"x":)" + text + "}";
        }
    };
    // Members under random keys, about `bytes` of them, each followed by a comma.
    auto members = [&](std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) out.append(key()).append(1, ':').append(value()).append(1, ',');
        return out;
    };
    // A list of values, about `bytes` of them.
    auto values = [&](std::size_t bytes) {
        std::string out = "[0";
        while (out.size() < bytes) out.append(1, ',').append(value());
        return out + "]";
    };
    // An object of `bytes` or so, the member nested `depth` levels most of it.
    std::function<std::string(int, std::size_t)> object = [&](int depth, std::size_t bytes) {
        const std::size_t others = bytes / 5 + static_cast<std::size_t>(pick(static_cast<unsigned>(bytes / 5)));
        const std::size_t before = others * static_cast<std::size_t>(pick(11)) / 10;
        std::string most = depth == 0 ? values(bytes - others) : object(depth - 1, bytes - others);
        std::string out = "{" + members(before) + key() + ":" + most;
        const std::string after = members(others - before);
        if (!after.empty()) out += "," + after.substr(0, after.size() - 1);
        return out + "}";
    };
    for (int i = 0; i < 6; ++i) expect_text_of_tree(object(pick(3), (2 + static_cast<std::size_t>(pick(5))) << 20), false);
}

// Keys that share long beginnings and differ, or end, at every place around sixteen bytes in (the
// keys are compared that many bytes at a time): by a byte, by one whose escape orders otherwise
// than the byte ('"' before '#', a control character before a blank), one key ending where the
// other goes on. Put in order as the tree orders them, in an object sorted where it stands and
// in one of large members.
TEST(JsonText, OrdersKeysThatShareLongBeginnings) {
    const std::pair<const char*, const char*> differences[] = {
        {"a", "b"}, {R"(\")", "#"}, {R"(\\)", "]"}, {R"(\n)", " "}, {R"(\u0001)", R"(\t)"}, {"é", "z"}, {"", "a"},
    };
    std::vector<std::string> inputs;
    for (std::size_t shared : {0, 1, 14, 15, 16, 17, 30, 31, 32, 33, 47, 48, 1000}) {
        for (const auto& [low, high] : differences) {
            const std::string begin(shared, 'p');
            const std::string lower = '"' + begin + low + '"', higher = '"' + begin + high + '"';
            inputs.push_back("{" + higher + ":1," + lower + ":2," + higher + ":3}");
            inputs.push_back("{" + higher + ":" + zeros(300) + "," + lower + ":" + zeros(300) + "}");
            // a run of them, the escape coming after the first sixteen bytes as well
            const std::string escaped = '"' + begin + "\\\"" + begin + low + '"';
            inputs.push_back("{" + escaped + ":0," + higher + ":1," + lower + ":2," + escaped + ":3}");
        }
    }
    for (const std::string& input : inputs) expect_text_of_tree(input, input.size() < 3000);
}

// Random documents whose objects are left as they stand at every level: chains of small objects,
// objects of several large members among small ones, lists of them, repeated keys, long strings
// and long lists, so that the closes of large members are found within a block of the text, a
// few blocks away or groups of blocks away.
TEST(JsonText, PutsRandomObjectsLeftAsTheyStandInOrder) {
    std::mt19937 rng(17);
    const char* const keys[] = {R"("a")", R"("b")", R"("c")", R"("a\"")", R"("é")", R"("")"};
    auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        // Containers only in the outer levels.
        switch (depth == 0 ? pick(3) : depth >= 3 ? 3 + pick(5) : pick(8)) {
            case 0: return std::to_string(pick(100));
            case 1: return '"' + std::string(pick(8) ? pick(20) : 1000 + pick(20000), 's') + '"';
            case 2: return zeros(pick(4) ? pick(20) : 200 + pick(3000));
            case 3: {
                std::string out = "[";
                for (int i = 0, n = pick(4); i < n; ++i) {
                    if (i) out += ',';
                    out += value(depth - 1);
                }
                return out + "]";
            }
            case 4:
            case 5: {
                std::string out = "{";
                for (int i = 0, n = 2 + pick(5); i < n; ++i) {
                    if (i) out += ',';
                    out += keys[pick(std::size(keys))];
                    out += ':' + value(depth - 1);
                }
                return out + "}";
            }
            default: {
                const int n = 1 + pick(25);
                std::string out;
                for (int i = 0; i < n; ++i) out += pick(2) ? R"({"b":)" : R"({"z":1,"b":)";
                out += value(depth - 1);
                for (int i = 0; i < n; ++i) out += pick(2) ? R"(,"":0})" : R"(,"a":[0],"b":2})";
                return out;
            }
        }
    };
    for (int i = 0; i < 300; ++i) expect_text_of_tree(value(4), false);
}

// Random documents: objects of a few keys in any order, repeated, around long strings or not,
// in arrays or not, nested a few deep.
TEST(JsonText, PutsRandomNestedObjectsInOrder) {
    std::mt19937 rng(11);
    const char* const keys[] = {R"("a")", R"("b")", R"("c")", R"("a\"")", R"("a\\")", R"("é")", R"("")"};
    auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        const int kind = depth == 0 ? pick(2) : pick(6);
        if (kind == 0) return std::to_string(pick(100));
        if (kind == 1) return pick(4) ? "\"s\"" : '"' + std::string(300 + pick(900), 'p') + '"';
        std::string out(1, kind == 2 ? '[' : '{');
        const int n = pick(5);
        for (int i = 0; i < n; ++i) {
            if (i) out += ',';
            if (kind != 2) out += std::string(keys[pick(std::size(keys))]) + ':';
            out += value(depth - 1);
        }
        return out + (kind == 2 ? ']' : '}');
    };
    for (int i = 0; i < 300; ++i) expect_text_of_tree(value(6), i % 10 == 0);
}

// Where the tree fails, with the same message (and where it reads, with the same text).
TEST(JsonText, FailsAsTheTreeFails) {
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const struct {
        Source source;
        Shape shape;
    } cases[] = {
        {json_source("[1,2"), Shape::Any},
        {json_source(R"({"a":1,})"), Shape::Any},
        {json_source(R"({"a":1 "b":2})"), Shape::Any},
        {json_source(R"({"b":{"y":1,"x":[1e400]}})"), Shape::Any},
        {json_source(R"(["\ud800"])"), Shape::Any},
        {json_source(R"({"a":)" + deep + "}"), Shape::Any},
        {json_source("[1]"), Shape::Object},
        {json_source("null"), Shape::Object},
        {json_source("null"), Shape::ObjectOrNil},
        {json_source(R"({"b":1,"a":[tru]})"), Shape::Object},
        {yaml_source("{b: 1, a: [2, .nan]}"), Shape::Any},
        {yaml_source("a: {b: -.inf}"), Shape::Object},
        {yaml_source("[1, *x]"), Shape::Any},
        {content_source(R"(["a",{"b":[1,{"c":2}]}])"), Shape::Object},
        // MessagePack: a nested object's first key that is no text, a top-level one, a truncated
        // document, nil where an object belongs (empty when nil may stand for it), NaN.
        {msgpack_source(map(1) + str("a") + map(1) + "\x01" + "\x02"), Shape::Any},
        {msgpack_source(map(1) + "\x01" + "\x02"), Shape::Object},
        {msgpack_source(map(2) + str("a") + arr(3) + "\x01"), Shape::Any},
        {msgpack_source(bytes({0xc0})), Shape::Object},
        {msgpack_source(bytes({0xc0})), Shape::ObjectOrNil},
        {msgpack_source(arr(1) + bytes({0xcb, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0})), Shape::Any},
        {msgpack_source(std::string(1100, '\x91') + "\x01"), Shape::Any},
        // A key given as bytes (UTF-8 ones) is a text but where a nested object's first key stands.
        {msgpack_source(map(2) + bytes({0xc4, 0x01}) + "k" + str("v") + bytes({0xc4, 0x01}) + "j" + "\x01"), Shape::Object},
        {msgpack_source(map(1) + bytes({0xc4, 0x01}) + "k" + str("v")), Shape::Any},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome(c.source, c.shape), tree_outcome(c.source, c.shape));
}

TEST(JsonText, WritesAsTheTreeToEverySink) {
    for (const char* input : kCanonicalCases) {
        const JsonText text = text_of(input);
        const Value tree = *from_json<Value>(input);
        // Inside a list, where the compact sink puts separators around it.
        const std::vector<JsonText> texts{text, text};
        const std::vector<Value> trees{tree, tree};
        EXPECT_EQ(*to_json(texts), *to_json(trees)) << input;
        EXPECT_EQ(*to_json(texts, true), *to_json(trees, true)) << input;
        for (bool named : {false, true})
            for (bool human : {false, true}) {
                MsgpackOptions opts;
                opts.named = named;
                opts.human_readable = human;
                EXPECT_EQ(*to_msgpack(texts, opts), *to_msgpack(trees, opts)) << input;
            }
        EXPECT_EQ(*to_value(text), tree) << input;
        EXPECT_EQ(text.to_value(), tree) << input;
        EXPECT_EQ(JsonText::from_value(tree), text) << input;
    }
    // A sink that keeps only the head of its text cuts a text it takes whole as any other.
    std::string list = "[1";
    for (int i = 0; i < 20000; ++i) list += ",1";
    const JsonText longer = text_of(list + "]");
    for (std::size_t keep : {0, 5, 20000, 50000}) {
        std::string a, b;
        std::size_t a_size = 0, b_size = 0;
        {
            JsonWriter w(a, false, 0, keep);
            ASSERT_TRUE(w.write_json_text(longer));
            a_size = w.size_written();
        }
        {
            JsonWriter w(b, false, 0, keep);
            ASSERT_TRUE(w.write_value_tree(longer.to_value()));
            b_size = w.size_written();
        }
        EXPECT_EQ(a, b) << keep;
        EXPECT_EQ(a_size, b_size) << keep;
    }
    // Where a key belongs only a text will do, as for the tree.
    std::string out;
    JsonWriter w(out);
    ASSERT_TRUE(w.begin_map(1));
    EXPECT_EQ(w.write_json_text(text_of("[1]")).error().to_string(), "key must be a string");
}

struct Arguments {
    std::string a;
    std::uint8_t b = 0;
    std::optional<bool> c;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Arguments", {field<&Arguments::a>("a"), field<&Arguments::b>("b"), field<&Arguments::c>("c")}};
        return d;
    }
};

TEST(JsonText, ReadsAsTheTreeInMemory) {
    for (const char* input : {R"({"b":7,"a":"x","c":null})", R"({"a":"x","b":300})", R"({"a":1,"b":1})",
                              R"({"b":1,"a":"x","c":"no"})", R"({"b":1})", R"(["x",1,true])",
                              R"("x")", R"({"a":"x","b":1,"c":true,"d":[{"e":{}}]})"}) {
        Arguments from_text, from_tree;
        Status text_read = read_from_json_text(text_of(input), [&](Reader& r) { return Serde<Arguments>::read(r, from_text); });
        const Value tree = *from_json<Value>(input);
        ValueReader tree_reader(tree);
        Status tree_read = Serde<Arguments>::read(tree_reader, from_tree);
        ASSERT_EQ(text_read.has_value(), tree_read.has_value()) << input;
        if (!tree_read) {
            EXPECT_EQ(text_read.error().to_string(), tree_read.error().to_string()) << input;  // no place either
            continue;
        }
        EXPECT_EQ(from_text.a, from_tree.a);
        EXPECT_EQ(from_text.b, from_tree.b);
        EXPECT_EQ(from_text.c, from_tree.c);
    }
}

}  // namespace
}  // namespace orv::serde
