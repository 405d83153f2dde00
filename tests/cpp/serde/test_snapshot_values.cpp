// Free-form values (request arguments, protocol sections) hold what a JSON value can: a text
// document that writes a number JSON has none for is told where, instead of getting a value that
// could not be written back (or silently means something else).
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "serde/codec.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/value.hpp"
#include "serde/value_reader.hpp"
#include "serde/yaml_reader.hpp"

namespace orv::serde {
namespace {

std::string yaml_outcome(std::string_view text) {
    auto v = from_yaml<Value>(text);
    if (!v) return v.error().to_string();
    auto json = to_json(*v);
    return json ? *json : json.error().to_string();
}

TEST(SnapshotValues, NonFiniteYamlNumbersInFreeFormValuesAreNamed) {
    struct Case {
        const char* yaml;
        const char* outcome;
    };
    const Case cases[] = {
        {"amount: .nan\n", "amount: .nan is not a number a JSON value can hold at line 1 column 9"},
        {"args:\n  amounts: [1, -.inf]\n", "args.amounts[1]: -.inf is not a number a JSON value can hold at line 2 column 16"},
        {"- {a: [{b: .Inf}]}\n", ".[0].a[0].b: .inf is not a number a JSON value can hold at line 1 column 12"},
        {".NaN\n", ".nan is not a number a JSON value can hold"},
        // Finite numbers, and texts that only look like these, stay as they are.
        {"a: [1.5, '.nan', nan]\n", R"({"a":[1.5,".nan","nan"]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(yaml_outcome(c.yaml), c.outcome) << c.yaml;
}

TEST(SnapshotValues, BufferedContentNamesThePlaceItself) {
    // A source without places of its own (here an in-memory value standing for buffered
    // content): the caller's place, then the steps inside the value.
    Object inner;
    inner.emplace("amounts", Array{Value(1.0), Value(std::numeric_limits<double>::infinity())});
    const Value doc(std::move(inner));
    ValueReader r(doc);
    Value out;
    auto st = read_json_value(r, out, "args");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "args.amounts[1]: .inf is not a number a JSON value can hold");
}

TEST(SnapshotValues, BinarySourcesKeepTheirNullForNonFiniteFloats) {
    // MessagePack carries NaN as a float of its own; a JSON value holds it as null.
    const std::string bytes(
        "\x82\xa1" "a\xcb\x7f\xf8\x00\x00\x00\x00\x00\x00\xa1" "b\x91\xcb\x7f\xf0\x00\x00\x00\x00\x00\x00", 24);
    MsgpackReader r(bytes);
    Value v;
    ASSERT_TRUE(read_json_value(r, v));
    EXPECT_EQ(*to_json(v), R"({"a":null,"b":[null]})");
}

}  // namespace
}  // namespace orv::serde
