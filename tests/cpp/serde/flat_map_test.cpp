// The in-memory object: keys held once in ascending byte order whatever order they are read or
// put in, a repeated key keeping its last value.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "serde/codec.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/value.hpp"

namespace orv::serde {
namespace {

// Collects the keys in iteration order, so comparing the vector checks their order as well as
// their content.
std::vector<std::string> keys(const Object& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o) out.push_back(k);
    return out;
}

// Nested objects are ordered and deduplicated too. Ordering is by bytes: "" comes first, and "é"
// comes after "z" because its first UTF-8 byte, 0xC3, exceeds 'z' at 0x7A.
TEST(FlatObject, ReadKeysInAnyOrderComeOutSortedAndTheLastRepeatWins) {
    struct Case {
        const char* doc;
        const char* want;  // written back compact
    };
    const Case cases[] = {
        {R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":2,"c":3})"},
        {R"({"c":1,"b":2,"a":3})", R"({"a":3,"b":2,"c":1})"},
        {R"({"b":1,"a":2,"b":3,"c":4,"a":5})", R"({"a":5,"b":3,"c":4})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"a":1,"b":2,"a":3,"b":4,"a":5})", R"({"a":5,"b":4})"},
        {R"({"z":{"y":1,"x":2,"y":3},"":0,"\u00e9":1,"e":2})", R"({"":0,"e":2,"z":{"x":2,"y":3},"é":1})"},
    };
    for (const auto& c : cases) {
        auto v = from_json<Value>(c.doc);
        ASSERT_TRUE(v) << c.doc;
        EXPECT_EQ(*to_json(*v), c.want) << c.doc;
    }
}

// Reading merges into the existing entries: "d" goes from 2 to 9, "b" is kept, and "a" is added in
// order.
TEST(FlatObject, AMapReadIntoAFilledObjectReplacesRepeatedKeys) {
    Object o{{"b", 1}, {"d", 2}};
    auto bytes = to_msgpack(Value(Object{{"d", 9}, {"a", 8}}));
    ASSERT_TRUE(bytes);
    // Written in key order; read into an object that already holds "b" and "d".
    MsgpackReader r(*bytes);
    ASSERT_TRUE(read_value_map(r, o));
    EXPECT_EQ(o, (Object{{"a", 8}, {"b", 1}, {"d", 9}}));
}

TEST(FlatObject, LookupInsertAndEraseKeepTheOrder) {
    Object o;
    o["m"] = Value(1);
    o["c"] = Value(2);
    o["x"] = Value(3);
    o["c"] = Value(4);
    EXPECT_EQ(keys(o), (std::vector<std::string>{"c", "m", "x"}));
    EXPECT_EQ(*o.at("c").get<std::uint64_t>(), 4u);

    // emplace and try_emplace never overwrite an existing key, while insert_or_assign does. The
    // bool in each returned pair is true only when a new key was inserted.
    EXPECT_FALSE(o.emplace("m", Value(7)).second);  // an existing key is left as it is
    EXPECT_EQ(*o.at("m").get<std::uint64_t>(), 1u);
    EXPECT_FALSE(o.insert_or_assign("m", Value(7)).second);
    EXPECT_EQ(*o.at("m").get<std::uint64_t>(), 7u);
    EXPECT_TRUE(o.try_emplace(std::string("a"), 5).second);
    EXPECT_EQ(keys(o), (std::vector<std::string>{"a", "c", "m", "x"}));

    EXPECT_NE(o.find(std::string_view("x")), o.end());
    EXPECT_EQ(o.find("b"), o.end());
    EXPECT_TRUE(o.contains("a"));
    EXPECT_EQ(o.count("zz"), 0u);
    // lower_bound gives the first key not less than "d". With keys a, c, m and x, that is "m".
    EXPECT_EQ(o.lower_bound("d")->first, "m");

    // Erasing by key returns the number of entries removed, so a second erase of the same key
    // gives 0. extract of an absent key gives an empty node.
    EXPECT_EQ(o.erase("c"), 1u);
    EXPECT_EQ(o.erase("c"), 0u);
    auto node = o.extract("x");
    ASSERT_FALSE(node.empty());
    EXPECT_EQ(node.key(), "x");
    EXPECT_EQ(*node.mapped().get<std::uint64_t>(), 3u);
    EXPECT_TRUE(o.extract("x").empty());
    EXPECT_EQ(keys(o), (std::vector<std::string>{"a", "m"}));

    // erase(it) returns the iterator after the removed entry, so the loop only advances with
    // std::next when it keeps an entry.
    for (auto it = o.begin(); it != o.end();) it = it->first == "a" ? o.erase(it) : std::next(it);
    EXPECT_EQ(keys(o), (std::vector<std::string>{"m"}));
}

}  // namespace
}  // namespace orv::serde
