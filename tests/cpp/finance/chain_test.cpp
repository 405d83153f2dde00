/*
 * Checks three chain helpers: a blockchain name converts only when it matches exactly, block
 * numbers and UTC timestamps have a fixed text form, and block arithmetic on u64 saturates instead
 * of wrapping.
 */
#include "finance/chain.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orv::finance {
namespace {

TEST(Blockchain, OnlyTheExactNameConverts) {
    ASSERT_TRUE(blockchain_from_str("Ethereum"));
    EXPECT_EQ(to_string(*blockchain_from_str("Ethereum")), "Ethereum");
    // Case, leading or trailing spaces and the empty string are all refused, and the message
    // quotes the input exactly as it was given.
    for (const char* text : {"ethereum", " Ethereum", "Ethereum ", "", "ETHEREUM"})
        EXPECT_EQ(blockchain_from_str(text).error(),
                  std::string("Cannot convert string '") + text + "' into Blockchain id");
}

TEST(PointInTimeText, BlockNumbersAndTimestamps) {
    const UtcTime new_year = UtcTime::from_civil(2024, 1, 1, 0, 0, 0);
    // The cases show how fractions of a second are printed: whole seconds get no fraction,
    // 500000000 ns prints as .500, 1000 ns as .000001 and 1500 ns as .000001500. So the fraction
    // comes in groups of three digits and trailing all-zero groups are dropped.
    struct Case {
        BlockNumberOrTimestamp point;
        const char* text;
    } cases[] = {
        {std::uint64_t{17000000}, "BlockNumber(17000000)"},
        {std::numeric_limits<std::uint64_t>::max(), "BlockNumber(18446744073709551615)"},
        {new_year, "Timestamp(2024-01-01T00:00:00Z)"},
        {UtcTime{new_year.secs, 500000000}, "Timestamp(2024-01-01T00:00:00.500Z)"},
        {UtcTime{new_year.secs, 1500}, "Timestamp(2024-01-01T00:00:00.000001500Z)"},
        {UtcTime{new_year.secs, 1000}, "Timestamp(2024-01-01T00:00:00.000001Z)"},
        {UtcTime::from_civil(2023, 5, 1, 12, 0, 0), "Timestamp(2023-05-01T12:00:00Z)"},
    };
    for (const auto& c : cases) EXPECT_EQ(block_number_or_timestamp_text(c.point), c.text);
}

// Decrementing 0 stays at 0, and any sum past the u64 maximum is clamped to the maximum. The
// assign form clamps in place: kMax - 2 plus 5 becomes kMax.
TEST(BlockArithmetic, Saturates) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_decrement(0), 0u);
    EXPECT_EQ(saturating_decrement(10), 9u);
    EXPECT_EQ(saturating_add_u64(kMax, 1), kMax);
    EXPECT_EQ(saturating_add_u64(kMax - 1, 1), kMax);
    EXPECT_EQ(saturating_add_u64(5, 7), 12u);
    std::uint64_t b = kMax - 2;
    saturating_add_assign_u64(b, 5);
    EXPECT_EQ(b, kMax);
}

}  // namespace
}  // namespace orv::finance
