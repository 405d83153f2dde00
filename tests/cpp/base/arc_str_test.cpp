/*
 * Tests ArcStr, whose copies share one counted text block. Empty strings and literals live in a
 * permanent block with no count. The tests cover sharing and counting, comparison, hashing and
 * byte ordering, formatting with escaped debug text, the UTF-8 check, and counting under
 * concurrent copies.
 */
#include "base/arc_str.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/value_format.hpp"

namespace orv {
namespace {

TEST(ArcStr, EmptyIsSharedAndPermanent) {
    // Three ways of building an empty string must all end up on the one permanent block.
    const ArcStr a, b(""), c(std::string{});
    EXPECT_TRUE(a.same_block(b));
    EXPECT_TRUE(a.same_block(c));
    EXPECT_TRUE(a.is_permanent());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.str(), "");
    EXPECT_EQ(fmt::format("{}", a), "");
}

TEST(ArcStr, CopiesShareOneBlockAndCount) {
    const ArcStr a("abc");
    EXPECT_EQ(a.use_count(), 1u);
    {
        const ArcStr b = a;
        EXPECT_TRUE(b.same_block(a));
        EXPECT_EQ(a.use_count(), 2u);
    }
    EXPECT_EQ(a.use_count(), 1u);
    // Copy-assigning into target drops its "old" block and shares "xyz", giving a count of 2. The
    // following move leaves target as the only holder.
    ArcStr moved = ArcStr("xyz");
    ArcStr target("old");
    target = moved;
    EXPECT_EQ(moved.use_count(), 2u);
    target = std::move(moved);
    EXPECT_EQ(target.use_count(), 1u);
    EXPECT_EQ(target, "xyz");
}

TEST(ArcStr, SeparateBlocksCompareAndHashByText) {
    const ArcStr a("abc"), b(std::string("abc"));
    EXPECT_FALSE(a.same_block(b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ArcStr>{}(a), std::hash<std::string_view>{}("abc"));
    std::unordered_map<ArcStr, int> m{{a, 1}};
    EXPECT_EQ(m.at(b), 1);
}

TEST(ArcStr, OrdersByBytes) {
    const std::vector<std::pair<const char*, const char*>> less = {
        {"abc", "abcd"}, {"abcd", "abd"}, {"Z", "a"}, {"z", "\xC3\xA9"}, {"", "a"}};
    for (const auto& [x, y] : less) {
        EXPECT_LT(ArcStr(x), ArcStr(y)) << x << " < " << y;
        EXPECT_GT(ArcStr(y), ArcStr(x));
    }
}

TEST(ArcStr, DisplayAndDebug) {
    // Width and precision behave as they do for strings: padding on the right, and truncation to
    // two characters.
    EXPECT_EQ(fmt::format("{:<6}|", ArcStr("abc")), "abc   |");
    EXPECT_EQ(fmt::format("{:.2}", ArcStr("abc")), "ab");
    EXPECT_EQ(ArcStr("a\"b\nc\\").debug(), "ArcStr(\"a\\\"b\\nc\\\\\")");
    EXPECT_EQ(ArcStr("\x01").debug(), "ArcStr(\"\\u{1}\")");
    // C1 controls are escaped as well; letters beyond ASCII stay as they are.
    EXPECT_EQ(ArcStr("a\xC2\x85\xC3\xA9").debug(), "ArcStr(\"a\\u{85}\xC3\xA9\")");
    // DEL is escaped too, in lowercase hex.
    EXPECT_EQ(ArcStr("\x7F").debug(), "ArcStr(\"\\u{7f}\")");
}

TEST(ArcStr, LiteralsArePermanent) {
    const ArcStr a = ORV_ARCSTR_LITERAL("uniswap_v3");
    const ArcStr b = ORV_ARCSTR_LITERAL("uniswap_v3");
    EXPECT_TRUE(a.is_permanent());
    EXPECT_TRUE(a.same_block(b));
    // Permanent blocks report a count of 0.
    EXPECT_EQ(a.use_count(), 0u);
    EXPECT_EQ(a, ArcStr("uniswap_v3"));
    EXPECT_EQ(a.size(), 10u);
}

TEST(ArcStr, Utf8Check) {
    // The result tests true only for valid UTF-8, and a lone 0xFF byte is refused.
    EXPECT_TRUE(ArcStr::from_utf8("abc"));
    EXPECT_FALSE(ArcStr::from_utf8("\xFF"));
}

TEST(ArcStr, ConcurrentCopiesReleaseOnce) {
    // Many threads copy and drop handles of one block; the count must come back to 1.
    const ArcStr shared("concurrent text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ArcStr copy = shared;
                ArcStr second = copy;
                (void)second;
            }
        });
    for (auto& t : threads) t.join();
    // Once every thread has joined, only shared still holds the block.
    EXPECT_EQ(shared.use_count(), 1u);
}

}  // namespace
}  // namespace orv
