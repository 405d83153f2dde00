// The record descriptions read configuration sections through the shared framework.
#include <gtest/gtest.h>

#include "config/common.hpp"
#include "config/ordered_map.hpp"
#include "config/spot.hpp"
#include "config/uniswap_v3.hpp"
#include "serde/codec.hpp"

namespace orv::config {
namespace {

// The common section is read as an untagged choice: bounds given as timestamps select alternative
// 0, and block numbers select alternative 1. Every omitted optional key reads as false, zero,
// empty or absent.
TEST(ConfigReading, CommonSectionDefaults) {
    auto c = serde::from_json<CommonConfig>(
        R"({"timestamp_start": 1700000000, "timestamp_end": 1700086400, "numeraire": "USDC"})");
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    ASSERT_EQ(c->index(), 0u);
    const auto& t = std::get<0>(*c);
    EXPECT_EQ(t.timestamp_end.secs, 1700086400);
    const CommonConfigParams& p = t.params;
    EXPECT_EQ(p.numeraire.as_str(), "USDC");
    EXPECT_FALSE(p.block_step_metrics);
    EXPECT_FALSE(p.collect_all_observables);
    EXPECT_FALSE(p.use_arbitrageur);
    EXPECT_EQ(p.arbitrage_block_frequency, 0u);
    EXPECT_TRUE(p.mandatory_tokens.empty());
    EXPECT_FALSE(p.gas_fee_ccy);
    EXPECT_TRUE(p.gas_fee.value.is_zero());

    // Block numbers are accepted as an underscore-grouped string and as a float, so 1.81e7 becomes
    // 18100000. A gas fee of "nan" is read as NaN rather than rejected.
    auto b = serde::from_json<CommonConfig>(
        R"({"block_number_start": "18_000_000", "block_number_end": 1.81e7, "numeraire": "ETH",
            "mandatory_tokens": ["ETH", "USDC"], "gas_fee": "nan"})");
    ASSERT_TRUE(b.has_value()) << b.error().to_string();
    ASSERT_EQ(b->index(), 1u);
    EXPECT_EQ(std::get<1>(*b).block_number_start, 18000000u);
    EXPECT_EQ(std::get<1>(*b).block_number_end, 18100000u);
    EXPECT_EQ(std::get<1>(*b).params.mandatory_tokens.size(), 2u);
    EXPECT_TRUE(std::get<1>(*b).params.gas_fee.value.is_nan());

    auto nulls = serde::from_json<CommonConfig>(
        R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "block_step_metrics": null,
            "gas_fee_ccy": null, "collect_all_observables": null, "block_step_metrics": 5})");
    // A repeated key rejects the whole input, even though every other field would be valid.
    ASSERT_FALSE(nulls.has_value());  // a key given twice
    // An explicit null on these optional fields reads as absent, so block_step_metrics comes out
    // false.
    nulls = serde::from_json<CommonConfig>(
        R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "block_step_metrics": null,
            "gas_fee_ccy": null, "collect_all_observables": null})");
    ASSERT_TRUE(nulls.has_value()) << nulls.error().to_string();
    EXPECT_FALSE(common_params(*nulls).block_step_metrics);

    // Each input fails a different way: a null or a string for use_arbitrageur, an array instead
    // of an object, an empty object, a timestamp start mixed with a block end, a pair as
    // numeraire, a misspelled extra key, and a quoted timestamp. Unlike block_step_metrics,
    // use_arbitrageur rejects null.
    for (const char* bad : {R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "use_arbitrageur": null})",
                            R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "use_arbitrageur": "true"})",
                            R"([1, 2, "USDC"])",
                            R"({})",
                            R"({"timestamp_start": 1, "block_number_end": 2, "numeraire": "USDC"})",
                            R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "ETH/USDC"})",
                            R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "numeriare": 1})",
                            R"({"timestamp_start": "1", "timestamp_end": 2, "numeraire": "USDC"})"}) {
        auto r = serde::from_json<CommonConfig>(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        // Whichever rule fails, the error is the one generic untagged-enum message, so the test
        // cannot tell which field caused it.
        EXPECT_EQ(r.error().message, "data did not match any variant of untagged enum CommonConfig") << bad;
    }
}

TEST(ConfigReading, GenerationParamsAndSpotEntries) {
    // A null tick_spacing is read as absent, and a quoted "2.5" is accepted where a number is
    // expected.
    auto p = serde::from_json<TransactionGenerationParams>(
        R"({"frequency": {"poisson": {"nb_of_users_to_simulate": 3}}, "tick_spacing": null,
            "values": {"amount": {"uniform": {"min": 1, "max": "2.5"}}}})");
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    EXPECT_FALSE(p->tick_spacing);
    ASSERT_EQ(p->values.size(), 1u);
    EXPECT_EQ(p->values.begin()->first.as_str(), "amount");

    auto s = serde::from_json<SpotList>(
        R"({"spot_list": [{"name": "ETH/USDC", "gbm": {"s0": 1, "mu": 0.1, "vol": 0.2}},
                          {"name": "BTC/USDC", "wgn": {"calibrate": true}},
                          {"name": "A/B", "custom": {"timestamps": [1, 2], "path": [1, "2.5"]}},
                          {"name": "C/D"}]})");
    ASSERT_TRUE(s.has_value()) << s.error().to_string();
    ASSERT_EQ(s->spot_list.size(), 4u);
    // The indexes follow the order of the spot entry's alternatives rather than the order of the
    // list. gbm reads as 1, wgn as 0 and custom as 3. An entry with only a name reads as 4, with
    // historical false.
    EXPECT_EQ(s->spot_list[0].index(), 1u);
    EXPECT_EQ(s->spot_list[1].index(), 0u);
    EXPECT_EQ(s->spot_list[2].index(), 3u);
    EXPECT_EQ(s->spot_list[3].index(), 4u);
    EXPECT_FALSE(std::get<4>(s->spot_list[3]).historical);
    // An omitted correlation reads as empty.
    EXPECT_TRUE(s->correlation.empty());
}

// Keys of the configuration's maps: first position kept, last value taken, however many entries
// stand between the two occurrences; lookups by the key type and by its text agree.
TEST(ConfigReading, OrderedMapRepeatedKeys) {
    OrderedMap<TokenSymbol, int> m;
    auto sym = [](const std::string& s) { return *TokenSymbol::create(std::string_view(s)); };
    // The keys T0 to T999 are inserted in order with values equal to their number.
    for (int i = 0; i < 1000; ++i) m.insert_or_assign(sym(std::string("T").append(std::to_string(i))), i);
    m.insert_or_assign(sym("T0"), -1);
    m.insert_or_assign(sym("T999"), -2);
    // Reassigning T0 and T999 adds no entries.
    ASSERT_EQ(m.size(), 1000u);
    // T0 stays first and takes the last value it was given.
    EXPECT_EQ(m.begin()->first.as_str(), "T0");
    EXPECT_EQ(m.begin()->second, -1);
    // Iteration follows first insertion, so position 999 still holds T999, now with -2.
    EXPECT_EQ((m.begin() + 999)->second, -2);
    ASSERT_NE(m.find(sym("T500")), nullptr);
    EXPECT_EQ(*m.find(sym("T500")), 500);
    // find returns a pointer to the value, or nullptr for an absent key.
    EXPECT_EQ(m.find(sym("T1000")), nullptr);

    OrderedMap<TokenSymbol, int> a, b;
    a.insert_or_assign(sym("A"), 1);
    a.insert_or_assign(sym("B"), 2);
    b.insert_or_assign(sym("B"), 2);
    b.insert_or_assign(sym("A"), 1);
    // Equality compares entries in their stored order, so the same pairs inserted in a different
    // order are unequal.
    EXPECT_FALSE(a == b);  // same entries, other order
    b = OrderedMap<TokenSymbol, int>{};
    b.insert_or_assign(sym("A"), 0);
    b.insert_or_assign(sym("B"), 2);
    // Reassigning A keeps it in its first position, so b now matches a both in order and in
    // values.
    b.insert_or_assign(sym("A"), 1);
    EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace orv::config
