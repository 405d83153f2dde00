// Rule checks of the configuration sections: paths, messages and order of the report lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/common.hpp"
#include "config/rules.hpp"
#include "config/spot.hpp"
#include "config/uniswap_v3.hpp"
#include "serde/json_schema_validate.hpp"
#include "serde/value_reader.hpp"

namespace orv::config {
namespace {

// The helpers dereference the results without checking, so each argument must be valid for its
// type.
Decimal dec(const char* text) { return *Decimal::parse(text); }
Amount amt(const char* text) { return Amount{dec(text)}; }
TokenSymbol sym(const char* s) { return *TokenSymbol::create(std::string_view(s)); }
SimpleIdentifier ident(const char* s) { return *SimpleIdentifier::create(std::string_view(s)); }
TokenSymbolPair pair(const char* s) { return *TokenSymbolPair::from_str(s); }

// Runs the check on a fresh report and returns its text, one line per problem.
template <class F>
std::string report_of(F&& check) {
    ValidationReport r;
    check(r);
    return r.to_string();
}

// Each negative weight gets its own indexed line, then the sum line; a zero weight is allowed and
// a NaN sum is written "NaN". E.g. {-1, -1} gives weights[0], weights[1], then a sum of -2.
TEST(DistributionRules, Weights) {
    struct Case {
        std::vector<const char*> weights;
        std::string report;
    };
    const Case cases[] = {
        {{"0.2", "0.8"}, ""},
        {{"0.5", "0.5", "0"}, ""},
        {{"0.5", "0.4"}, "weights: sum of array must equal to 1, is equal to 0.9\n"},
        {{}, "weights: array cannot be empty\n"},
        {{"1.5", "-0.5"}, "weights[1]: lower than 0\n"},
        {{"0.5", "nan"}, "weights: sum of array must equal to 1, is equal to NaN\n"},
        {{"-1", "-1"}, "weights[0]: lower than 0\nweights[1]: lower than 0\n"
                       "weights: sum of array must equal to 1, is equal to -2\n"},
    };
    for (const Case& c : cases) {
        Discrete d;
        for (const char* w : c.weights) d.weights.push_back(amt(w));
        // An empty path makes the lines start at "weights".
        EXPECT_EQ(report_of([&](ValidationReport& r) { d.validate({}, r); }), c.report);
        // two_dim_discrete is checked exactly like discrete, below the variant's [0].
        ValueDistribution two_dim{std::in_place_index<3>, d};
        // Only the first line of each report is expected, with the path prefix values.x[0].; an
        // empty report expects an empty first line.
        const std::string expected = c.report.empty() ? "" : "values.x[0]." + c.report.substr(0, c.report.find('\n')) + "\n";
        std::string got = report_of([&](ValidationReport& r) {
            validate_value_distribution(two_dim, ValidationPath{}.key("values").key("x"), r);
        });
        // find returns npos on an empty report, and npos plus one wraps to 0, so got yields "" in
        // that case.
        EXPECT_EQ(got.substr(0, got.find('\n') + 1), expected);
    }
}

// Reversed bounds give two lines, max then min; equal bounds give none; with NaN in either bound
// nothing is reported.
TEST(DistributionRules, RangesAndNaNBounds) {
    struct Case {
        const char* min;
        const char* max;
        std::string report;
    };
    const Case cases[] = {
        {"5", "3", "max: lower than 5\nmin: greater than 3\n"},
        {"2.5", "2.5", ""},
        {"2.5", "1", "max: lower than 2.5\nmin: greater than 1\n"},
        {"nan", "-3", ""},
        {"1", "nan", ""},
    };
    for (const Case& c : cases) {
        UniformDistribution u{amt(c.min), amt(c.max)};
        EXPECT_EQ(report_of([&](ValidationReport& r) { u.validate({}, r); }), c.report) << c.min << " " << c.max;
    }
    // nb_of_users_to_simulate may be 0 but not -1, and NaN reports nothing; the path carries the
    // variant index, frequency[0].
    for (const auto& [nb, report] : std::vector<std::pair<const char*, std::string>>{
             {"-1", "frequency[0].nb_of_users_to_simulate: lower than 0\n"}, {"0", ""}, {"nan", ""}}) {
        FrequencyDistribution f{LinearDistribution{amt(nb)}};
        EXPECT_EQ(report_of([&](ValidationReport& r) { validate_frequency(f, ValidationPath{}.key("frequency"), r); }),
                  report);
    }
    // NaN mean with a -5 second field reports nothing.
    ValueDistribution normal{std::in_place_index<1>, NormalDistribution{amt("nan"), amt("-5")}};
    EXPECT_EQ(report_of([&](ValidationReport& r) { validate_value_distribution(normal, {}, r); }), "");
}

// The Poisson frequency with 3 and no values add no lines, so only tick_spacing decides the
// report.
TransactionGenerationParams params_with_tick(std::optional<std::uint64_t> tick) {
    TransactionGenerationParams p;
    p.tick_spacing = tick;
    p.frequency = PoissonDistribution{amt("3")};
    return p;
}

TEST(UniswapV3Rules, TickSpacing) {
    // An absent tick spacing passes; the lowest accepted value is 10, so 9 and 0 are reported.
    for (const auto& [tick, report] : std::vector<std::pair<std::optional<std::uint64_t>, std::string>>{
             {std::nullopt, ""}, {10, ""}, {200, ""}, {9, "p.tick_spacing: lower than 10\n"}, {0, "p.tick_spacing: lower than 10\n"}}) {
        auto p = params_with_tick(tick);
        EXPECT_EQ(report_of([&](ValidationReport& r) { p.validate(ValidationPath{}.key("p"), r); }), report);
    }
}

TEST(UniswapV3Rules, FoldedMapEntriesAndPaths) {
    // Two custom-state fields are negative, the historical pool is default, and the generation
    // pool has three actions of which mint is valid.
    UniswapV3Protocol proto;
    Pool<UniswapV3CustomState> custom;
    custom.pool_name = IdentifierOrAddr(ident("pool_a"));
    custom.data.symbol_token0 = sym("ETH");
    custom.data.symbol_token1 = sym("USDC");
    custom.data.fee_tier = amt("-1");
    custom.data.initial_balance = {amt("-2"), BalanceUnit::Token1};
    proto.initial_state.custom_state = Pools<UniswapV3CustomState>{{custom}};
    // A default historical pool adds no line.
    proto.initial_state.historical_state = Pools<UniswapV3HistoricalState>{{Pool<UniswapV3HistoricalState>{}}};

    Pool<TransactionGeneration> gen;
    gen.pool_name = IdentifierOrAddr(ident("pool_a"));
    auto swap = params_with_tick(5);
    swap.values.insert_or_assign(ident("amount"), ValueDistribution{std::in_place_index<2>, Discrete{{amt("0.5")}}});
    gen.data.entries.insert_or_assign(ident("swap"), swap);
    gen.data.entries.insert_or_assign(ident("mint"), params_with_tick(10));
    gen.data.entries.insert_or_assign(ident("burn"), params_with_tick(1));
    proto.random_generation_params = Pools<TransactionGeneration>{{gen}};

    ValidationReport report;
    proto.validate(ValidationPath{}.key("uniswap_v3"), report);
    // The generation pool's problems fold into one entry under data[0]: each action's lines follow
    // its name, a blank line closes each action, and the values map folds the same way one level
    // down.
    EXPECT_EQ(report.to_string(),
              "uniswap_v3.initial_state.custom_state.pools[0].data.fee_tier: lower than 0\n"
              "uniswap_v3.initial_state.custom_state.pools[0].data.initial_balance.amount: lower than 0\n"
              "uniswap_v3.random_generation_params.pools[0].data[0]: "
              "swap.tick_spacing: lower than 10\n"
              "swap.values: amount[0].weights: sum of array must equal to 1, is equal to 0.5\n\n"
              "burn.tick_spacing: lower than 10\n\n");
    // Three entries: two field lines and the single folded entry, however many text lines it
    // prints.
    ASSERT_EQ(report.size(), 3u);
}

TEST(UniswapV3Rules, ValidSectionReportsNothing) {
    UniswapV3Protocol proto;
    Pool<UniswapV3CustomState> custom;
    custom.data.fee_tier = amt("0");
    // A zero fee and a NaN balance amount both pass the checks.
    custom.data.initial_balance.amount = amt("nan");
    proto.initial_state.custom_state = Pools<UniswapV3CustomState>{{custom}};
    EXPECT_EQ(report_of([&](ValidationReport& r) { proto.validate({}, r); }), "");
}

TEST(CommonRules, ReadSymbolsPass) {
    CommonConfigBlockNumber c;
    c.params.numeraire = sym("USDC");
    c.params.mandatory_tokens = {sym("ETH"), sym("USDC")};
    c.params.gas_fee_ccy = sym("ETH");
    EXPECT_EQ(report_of([&](ValidationReport& r) { validate_common(CommonConfig{c}, ValidationPath{}.key("common"), r); }),
              "");
    // The debug text lists every field of the params in declaration order, unset ones with their
    // defaults, e.g. gas_fee as Amount(Normal(0)).
    EXPECT_EQ(c.params.debug(),
              "CommonConfigParams { numeraire: TokenSymbol(ArcStr(\"USDC\")), block_step_metrics: None, "
              "collect_all_observables: None, use_arbitrageur: false, arbitrage_block_frequency: 0, mandatory_tokens: "
              "[TokenSymbol(ArcStr(\"ETH\")), TokenSymbol(ArcStr(\"USDC\"))], plot_output: false, save_metrics: false, "
              "gas_fee_ccy: Some(TokenSymbol(ArcStr(\"ETH\"))), gas_fee: Amount(Normal(0)) }");
}

// The factories check the section's written form against its schema before building: a NaN
// gas fee reads, but is written "NaN", which the schema refuses. The rule check refuses it
// first, so that a configuration that validates also builds.
TEST(CommonRules, NaNGasFeeIsRefused) {
    // The gas fee is given as the string "nan", which reads as a NaN amount.
    serde::Value section(serde::Object{{"block_number_start", 1}, {"block_number_end", 2}, {"numeraire", "USDC"},
                                       {"gas_fee", "nan"}});
    auto c = serde::from_value<CommonConfig>(section);
    ASSERT_TRUE(c) << c.error().to_string();
    // The written form of the read section fails the schema.
    EXPECT_FALSE(serde::validate_json_against_schema(common_config_to_value(*c), json_schema_common_config()));
    // The rule check names the field with its full path.
    EXPECT_EQ(report_of([&](ValidationReport& r) { validate_common(*c, ValidationPath{}.key("common"), r); }),
              "common.gas_fee: not a number\n");

    // A finite fee passes both.
    section.get<serde::Object>()->insert_or_assign("gas_fee", "0.5");
    // Re-read after replacing the fee, so c holds the finite value.
    c = serde::from_value<CommonConfig>(section);
    ASSERT_TRUE(c);
    EXPECT_TRUE(serde::validate_json_against_schema(common_config_to_value(*c), json_schema_common_config()));
    EXPECT_EQ(report_of([&](ValidationReport& r) { validate_common(*c, ValidationPath{}.key("common"), r); }), "");
}

// Only four lines come out: the negative first gbm field, the negative wgn vol under variant [0],
// and for E/F both the length mismatch and the timestamp 20 after 30. Calibrated, NaN, historical,
// equal timestamps in G/H, and "-0" add nothing.
TEST(SpotRules, RangesPathsAndCustomLists) {
    SpotList spot;
    spot.spot_list.push_back(GbmSpot{pair("ETH/USDC"), SpotMuProps{dec("-1"), dec("-3"), dec("0.2")}});
    spot.spot_list.push_back(WgnSpot{pair("BTC/USDC"), WhiteGaussianNoise{SpotMeanProps{dec("1"), dec("0"), dec("-0.5")}}});
    spot.spot_list.push_back(WgnSpot{pair("BTC/ETH"), WhiteGaussianNoise{Calibrated{false}}});
    spot.spot_list.push_back(OuSpot{pair("A/B"), SpotMeanProps{dec("nan"), dec("-1"), dec("0")}});
    spot.spot_list.push_back(HistoricalSpotEntry{pair("C/D"), std::nullopt});
    spot.spot_list.push_back(CustomSpotEntry{pair("E/F"), CustomSpot{{{10}, {30}, {20}, {20}}, {dec("1"), dec("2")}}});
    spot.spot_list.push_back(CustomSpotEntry{pair("G/H"), CustomSpot{{{10}, {10}, {20}}, {dec("1"), dec("2"), dec("3")}}});
    spot.spot_list.push_back(GbmSpot{pair("I/J"), SpotMuProps{dec("0"), dec("0"), dec("-0")}});

    EXPECT_EQ(report_of([&](ValidationReport& r) { spot.validate(ValidationPath{}.key("spot"), r); }),
              "spot.spot_list[0].gbm.s0: lower than 0\n"
              "spot.spot_list[1].wgn[0].vol: lower than 0\n"
              "spot.spot_list[5].custom.path: Timestamps length (4) and path length (2) do not match\n"
              "spot.spot_list[5].custom.timestamps[2]: lower than 30\n");
}

// A repeat frequency must be at least 1; 1 itself passes.
TEST(RepeatFrequency, ZeroIsRefused) {
    EXPECT_EQ(report_of([](ValidationReport& r) { check_repeat_frequency(0, ValidationPath{}.key("frequency"), r); }),
              "frequency: lower than 1\n");
    EXPECT_EQ(report_of([](ValidationReport& r) { check_repeat_frequency(1, ValidationPath{}.key("frequency"), r); }), "");
}

}  // namespace
}  // namespace orv::config
