// Malformed input never crashes the MessagePack and YAML sources: every cut and every byte
// replaced by an interesting marker ends in a value or an error with a message.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "serde/codec.hpp"
#include "serde/content.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/value.hpp"
#include "serde/yaml_reader.hpp"

namespace orv::serde {
namespace {

// Leaf combines an unsigned byte, an optional text and an integer list, so decoding meets range
// checks, null handling and sequences within one record.
struct Leaf {
    std::uint8_t x = 0;
    std::optional<std::string> s;
    std::vector<std::int64_t> v;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Leaf", {field<&Leaf::x>("x"), field<&Leaf::s>("s"), field<&Leaf::v>("v")}};
        return d;
    }
};

// Tree nests Leaf both under map keys and in a list, beside a float. Cuts and byte swaps therefore
// land inside maps, arrays and nested records.
struct Tree {
    double f = 0;
    std::map<std::string, Leaf> leaves;
    std::vector<Leaf> list;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Tree", {field<&Tree::f>("f"), field<&Tree::leaves>("leaves"), field<&Tree::list>("list")}};
        return d;
    }
};

// Runs decode on the input. A success passes whatever value it gives, and a failure passes only if
// its message is non-empty. A crash would end the test run itself.
template <class T, class Fn>
void expect_no_crash(const std::string& in, Fn&& decode) {
    auto r = decode(in);
    if (!r) {
        EXPECT_FALSE(r.error().message.empty());
    }
}

TEST(MsgpackMutation, CutsAndMarkerSwapsEndInValuesOrErrors) {
    Tree t;
    t.f = 2.5;
    // -300 and 70000 need integer forms longer than one byte, and the 40-character key needs a
    // longer text header than the shortest form. Together they put several header kinds into the
    // input.
    t.leaves["a"] = Leaf{1, "text", {1, -300, 70000}};
    t.leaves[std::string(40, 'k')] = Leaf{255, std::nullopt, {}};
    t.list = {Leaf{3, "x", {-1}}, Leaf{}};
    std::vector<std::string> inputs;
    // Both the positional and the named encoding are mutated, since they give the reader different
    // layouts.
    for (bool named : {false, true}) {
        MsgpackOptions o;
        o.named = named;
        inputs.push_back(*to_msgpack(t, o));
    }
    // Each byte of each base input is replaced in turn by each of these values.
    const std::uint8_t markers[] = {0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xc4, 0xc5,
                                    0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcf, 0xd3, 0xd4, 0xd8, 0xd9, 0xdb, 0xdd, 0xdf, 0xe0, 0xff};
    std::size_t cases = 0;
    for (const std::string& base : inputs) {
        // cut runs up to base.size() inclusive, so both the empty input and the untouched full
        // encoding are decoded.
        for (std::size_t cut = 0; cut <= base.size(); ++cut) {
            const std::string in = base.substr(0, cut);
            expect_no_crash<Tree>(in, [](const std::string& b) { return decode_msgpack<Tree>(b); });
            ++cases;
        }
        for (std::size_t i = 0; i < base.size(); ++i) {
            for (std::uint8_t m : markers) {
                std::string in = base;
                in[i] = static_cast<char>(m);
                expect_no_crash<Tree>(in, [](const std::string& b) { return decode_msgpack<Tree>(b); });
                // The same bytes are also read as a free-form Value. That reader accepts shapes
                // the typed Tree reader refuses, so decoding goes further into the mutated input.
                expect_no_crash<Value>(in, [](const std::string& b) { return decode_msgpack<Value>(b); });
                ++cases;
            }
        }
    }
    // The lower bound checks that the loops really ran over a non-trivial input.
    EXPECT_GT(cases, 1000u);
}

TEST(YamlMutation, CutsAndInsertionsEndInValuesOrErrors) {
    // The base text uses anchors, an alias, a tag, flow and block collections, quoted scalars and
    // a literal block, so cuts and insertions land in each construct.
    const std::string base =
        "a: &x {k: [1, 2.5, ~, \"s\"]}\nb: *x\nc:\n  - !T 1\n  - {d: 'e', f: [g, h]}\n  - |\n    lit\n";
    const char* inserts[] = {"[", "]", "{", "}", "&y ", "*x", "*z", "!", "!!int ", ":", "- ", "\t", "\"", "'", "\n", "? ", "%", "\xff"};
    // Each input goes through from_yaml into a Value, and through read_yaml_document with capture
    // into Content. Either may succeed, but every failure must carry a message.
    auto run = [](const std::string& in) {
        expect_no_crash<Value>(in, [](const std::string& b) { return from_yaml<Value>(b); });
        Content c;
        Status st = read_yaml_document(in, [&](Reader& r) { return capture(r, c); });
        if (!st) {
            EXPECT_FALSE(st.error().message.empty());
        }
    };
    for (std::size_t cut = 0; cut <= base.size(); ++cut) run(base.substr(0, cut));
    // i runs up to base.size() inclusive, so each insertion is also tried after the last
    // character.
    for (std::size_t i = 0; i <= base.size(); ++i)
        for (const char* ins : inserts) run(base.substr(0, i) + ins + base.substr(i));
}

}  // namespace
}  // namespace orv::serde
