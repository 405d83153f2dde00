#include "base/ordered_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// Hashes that collide a lot (a handful of values) or differ only in their high bits: the index
// must still find every key and keep them apart.
struct FewHashes {
    std::size_t operator()(int k) const { return static_cast<std::size_t>(k % 3); }
};
struct HighBits {
    std::size_t operator()(int k) const { return static_cast<std::size_t>(k) << 40; }
};

template <class Map>
void fill_and_check(Map& m, int n) {
    for (int k = n - 1; k >= 0; --k) m.insert_or_assign(k, k * 10);
    for (int k = 0; k < n; k += 2) m.insert_or_assign(k, -k);  // replaced in place
    ASSERT_EQ(m.size(), static_cast<std::size_t>(n));
    int expected_key = n - 1;
    for (const auto& [k, v] : m) {
        EXPECT_EQ(k, expected_key);
        EXPECT_EQ(v, k % 2 == 0 ? -k : k * 10);
        --expected_key;
    }
    for (int k = 0; k < n; ++k) ASSERT_TRUE(m.contains(k)) << k;
    EXPECT_FALSE(m.contains(n));
    EXPECT_EQ(m.find(n), nullptr);
}

TEST(OrderedMap, KeepsFirstInsertionOrderWhateverTheHashes) {
    OrderedMap<int, int> plain;
    fill_and_check(plain, 5000);
    OrderedMap<int, int, FewHashes> colliding;
    fill_and_check(colliding, 500);
    OrderedMap<int, int, HighBits> high;
    fill_and_check(high, 5000);
}

TEST(OrderedMap, InsertionForms) {
    OrderedMap<std::string, int> m{{"b", 1}, {"a", 2}, {"b", 3}};
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(*m.find(std::string("b")), 3);
    EXPECT_FALSE(m.try_emplace("a", 9));
    EXPECT_EQ(*m.find(std::string("a")), 2);
    EXPECT_TRUE(m.try_emplace("c", 4));
    auto [held, added] = m.emplace_or_find("c", 5);
    EXPECT_FALSE(added);
    EXPECT_EQ(*held, 4);
    *held = 6;
    m["d"] += 7;
    m["a"] += 1;
    *m.find_mut("b") = 0;
    // Another key type is looked up by a walk over the entries.
    EXPECT_EQ(*m.find(std::string_view("c")), 6);
    std::vector<std::pair<std::string, int>> entries(m.begin(), m.end());
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, int>>{{"b", 0}, {"a", 3}, {"c", 6}, {"d", 7}}));

    // Copies are independent and equal by entries in order; a cleared map starts again.
    OrderedMap<std::string, int> copy = m;
    EXPECT_EQ(copy, m);
    copy.insert_or_assign("e", 1);
    EXPECT_FALSE(copy == m);
    EXPECT_FALSE(m.contains("e"));
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_FALSE(copy.contains("a"));
    copy.reserve(100);
    copy.insert_or_assign("z", 1);
    EXPECT_EQ(*copy.find(std::string("z")), 1);

    // A map moved from starts again empty.
    OrderedMap<std::string, int> moved = std::move(copy);
    EXPECT_EQ(*moved.find(std::string("z")), 1);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from map is empty
    copy.insert_or_assign("y", 2);
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_EQ(*copy.find(std::string("y")), 2);
    EXPECT_FALSE(copy.contains("z"));
}

TEST(OrderedSet, KeepsFirstInsertionOrder) {
    OrderedSet<int, FewHashes> s;
    for (int k : {5, 1, 5, 9, 1, 0}) s.insert(k);
    EXPECT_EQ(s.items(), (std::vector<int>{5, 1, 9, 0}));
    EXPECT_TRUE(s.contains(9));
    EXPECT_FALSE(s.contains(2));
    OrderedSet<int, HighBits> many;
    for (int k = 0; k < 3000; ++k) EXPECT_TRUE(many.insert(k));
    for (int k = 0; k < 3000; ++k) EXPECT_FALSE(many.insert(k));
    EXPECT_EQ(many.size(), 3000u);
}

}  // namespace
}  // namespace orv
