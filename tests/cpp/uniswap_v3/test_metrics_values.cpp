// The pool's metric values and the pool as an observable: the pool metrics of a collector worked
// out by hand, the per-request cache (values computed on the way are kept and reported), the
// errors, the fixed list of every metric, the parsers the pool registers and its description.
#include <gtest/gtest.h>

#include <cmath>

#include "lang/parameters.hpp"
#include "pool_payloads.hpp"
#include "pool_test_support.hpp"
#include "uniswap_v3/metrics/units.hpp"
#include "uniswap_v3/metrics/values.hpp"

namespace orv::univ3 {
namespace {

using namespace test;
using PV = FieldUniswapV3::Variant;
using AV = FieldAgentUniswapV3::Variant;

const Decimal kRich = dec("1000000000000000000000000000");
const sim::SimulationTime kTime{0, std::nullopt, sim::SimulationBlockProvider{}};

// Prices in the numeraire N: A at 3, B at 0.5.
sim::SpotOracle oracle_in_n() {
    std::vector<sim::SpotSource> sources{
        sim::CustomSpotOracle{TokenSymbolPair(sym("A"), sym("N")), {{0, 3.0}}},
        sim::CustomSpotOracle{TokenSymbolPair(sym("B"), sym("N")), {{0, 0.5}}},
    };
    return sim::SpotOracle::build({sym("N"), sim::ExecutionMode::Simulation, {}, std::move(sources)}).value();
}

std::string outcome(const Result<double, PoolMetricError>& r) {
    if (!r) return "error: " + r.error().to_string();
    return std::to_string(*r);
}

TEST(MetricsValues, PoolMetricsOfACollector) {
    UniswapV3MetricsCollector c;
    c.tokens = {sym("A"), sym("B")};
    c.token_decimals = {18, 6};
    c.last_sqrt_price_x96 = U160::ONE << 97;  // 4 raw units of B per raw unit of A
    c.last_liquidity = U128(5'000'000'000'000ULL);
    c.last_tick = I24(-5);
    c.total_volume = {1.5, 2.5};
    c.total_fee = {0.1, 0.2};
    const sim::AddressBook book;
    const sim::SpotOracle oracle = oracle_in_n();
    const MetricContext at{kTime, 7, book, oracle};
    PoolMetricEvaluator e(c, at);
    struct Case {
        FieldUniswapV3 field;
        double want;
    };
    const Case cases[] = {
        {FieldUniswapV3(PV::DexSpot), 4e12},              // 4 · 10^(18 − 6)
        {FieldUniswapV3(PV::Liquidity), 5.0},             // 5 · 10^12 · 10^(−12)
        {FieldUniswapV3(PV::CurrentTick), -5.0},
        {FieldUniswapV3(PV::TotalVolume, WhitelistIndex{1}), 2.5},
        {FieldUniswapV3(PV::TotalFees, WhitelistIndex{0}), 0.1},
        {FieldUniswapV3(PV::TotalVolumeNumeraire), 5.75},  // 1.5 · 3 + 2.5 · 0.5
        {FieldUniswapV3(PV::TotalFees), 0.4},              // 0.1 · 3 + 0.2 · 0.5
        {FieldUniswapV3(PV::TotalValueLocked), 0.0},       // no ticks, no holdings
    };
    for (const Case& k : cases) EXPECT_EQ(e.evaluate(k.field).value(), k.want) << k.field.debug();
    // The per-token parts of the numeraire sums are kept under their own fields.
    EXPECT_EQ(*e.cache().find(UniswapV3FieldKey(FieldUniswapV3(PV::TotalVolume, WhitelistIndex{0}))), 1.5);
    EXPECT_EQ(*e.cache().find(UniswapV3FieldKey(FieldUniswapV3(PV::TotalFees, WhitelistIndex{1}))), 0.2);
    EXPECT_EQ(*e.cache().find(UniswapV3FieldKey(FieldUniswapV3(PV::TotalHoldings, WhitelistIndex{1}))), 0.0);

    EXPECT_EQ(outcome(e.evaluate(FieldUniswapV3(PV::TotalHoldings, WhitelistIndex{2}))),
              "error: Token must be one of (A,B)");
    // A token without a numeraire price fails the numeraire sums only.
    c.tokens = {sym("A"), sym("C")};
    PoolMetricEvaluator missing(c, at);
    EXPECT_EQ(outcome(missing.evaluate(FieldUniswapV3(PV::TotalFees))), "error: Spot error: No data source found for pair C/N");
    EXPECT_EQ(outcome(missing.evaluate(FieldUniswapV3(PV::TotalFees, WhitelistIndex{1}))), std::to_string(0.2));
}

// The tokens held for the mirror's liquidity: both inside the interval holding the price, only
// token0 in intervals above it.
TEST(MetricsValues, HoldingsFromTheMirror) {
    UniswapV3MetricsCollector c = PoolWorld().state().metrics_collector;  // 18 and 18 decimals, price 1
    const I128 l(1'000'000'000'000'000'000LL);
    c.ticks_liquidity_net = {{-60, l}, {60, -l}};
    EXPECT_EQ(pool_holdings_from_mirror(c), (Pair<double>{0.002995354955910412, 0.002995354955910412}));
    c.ticks_liquidity_net = {{600, l}, {1200, -l}};
    EXPECT_EQ(pool_holdings_from_mirror(c), (Pair<double>{0.028679630427111746, 0.0}));
    c.ticks_liquidity_net = {{600, l}};
    EXPECT_EQ(pool_holdings_from_mirror(c), (Pair<double>{0.0, 0.0}));
}

// Numeraire B, A priced at 1 B.
sim::SpotOracle oracle_in_b() {
    return sim::SpotOracle::build({sym("B"), sim::ExecutionMode::Simulation, {},
                                   {sim::CustomSpotOracle{TokenSymbolPair(sym("A"), sym("B")), {{0, 1.0}}}}})
        .value();
}

// A pool with two labeled positions of "lp", fees earned by a swap and partly collected, and the
// parameters of a run that knows the agents "lp" and "idle".
// The actions run at blocks 100, 101 and 102 and the pool is observed at 103, or, with
// `at_block_zero`, everything happens at block 0.
struct ObservedPool : PoolWorld {
    explicit ObservedPool(bool at_block_zero = false) : params(make_params()), block(at_block_zero ? 0 : 100) {
        shared().spot_oracle = oracle_in_b();
        lp = wallet("lp", kRich, kRich);
        wallet("idle", kRich, kRich);
        trader = wallet("trader", kRich, kRich);
        const std::uint64_t step = at_block_zero ? 0 : 1;
        EXPECT_EQ(run(mint(-600, 600, "1000000000000000000", R"(, "token_id": "wide")"), lp, block), std::nullopt);
        EXPECT_EQ(run(mint(-60, 60, "2000000000000000000", R"(, "token_id": "narrow")"), lp, block), std::nullopt);
        EXPECT_EQ(run(mint(-1200, 1200, "1000000000000000000"), lp, block), std::nullopt);  // unlabeled
        block += step;
        EXPECT_EQ(run(swap(true, "10000000000000000"), trader, block), std::nullopt);
        block += step;
        EXPECT_EQ(run(collect(-60, 60, "1000", "0"), lp, block), std::nullopt);
        block += step;
    }
    lang::SealedParameters make_params() {
        lang::Parameters p = lang::parameters_new(kTime.start_time());
        EXPECT_TRUE(p.registry.add_agent("lp"));
        EXPECT_TRUE(p.registry.add_agent("idle"));
        EXPECT_TRUE(pool().register_parameters(p));
        return lang::seal(std::move(p));
    }

    fields::SimulationField field(std::string_view text) const { return params.str_to_metric(text).value(); }
    Result<lang::Observations, sim::ContextError> observe(std::initializer_list<std::string_view> texts) const {
        lang::FieldSet set;
        for (auto t : texts) set.insert(field(t));
        return pool().observe(&set, sim::SimulationClock(time(), block), sim::RefSharedState(shared_const()),
                              params);
    }
    Result<lang::Observations, sim::ContextError> observe_all() const {
        return pool().observe(nullptr, sim::SimulationClock(time(), block), sim::RefSharedState(shared_const()), params);
    }
    const sim::SharedState& shared_const() const { return const_cast<ObservedPool*>(this)->shared(); }
    // The metric texts of the result, each with its value ("none" for an absent one).
    std::map<std::string, std::string> texts(const lang::Observations& o) const {
        std::map<std::string, std::string> out;
        for (const auto& [f, v] : o) out[params.metric_to_str(f).value()] = v.is_nan() ? "none" : v.to_string();
        return out;
    }

    lang::SealedParameters params;
    std::uint64_t block;  // the block observed
    sim::EthAddr lp, trader;
};

TEST(MetricsValues, ValuesComputedOnTheWayAreReported) {
    ObservedPool w;
    auto got = w.observe({"lp.pool.total_fees_relative_to_lvr", "lp.pool.perc_impermanent_loss"});
    ASSERT_TRUE(got) << got.error().alternate();
    const auto t = w.texts(*got);
    for (const char* kept : {"lp.pool.total_fees", "lp.pool.fees_collected", "lp.pool.fees_not_collected",
                             "lp.pool.loss_versus_rebalancing", "lp.pool.perc_impermanent_loss:{position=\"wide\"}",
                             "lp.pool.perc_impermanent_loss:{position=\"narrow\"}",
                             "lp.pool.fees_not_collected:{token=\"A\"}", "lp.pool.fees_collected:{token=\"B\"}",
                             "lp.pool.fees_not_collected:{position=\"narrow\", token=\"A\"}"})
        EXPECT_TRUE(t.contains(kept)) << kept;
    // The portfolio is the sum of its positions, the labeled ones taken from the cache.
    auto all = w.observe({"lp.pool.active_liquidity", "lp.pool.active_liquidity:{position=\"wide\"}",
                          "lp.pool.active_liquidity:{position=\"narrow\"}"});
    ASSERT_TRUE(all);
    const auto a = w.texts(*all);
    EXPECT_EQ(a.at("lp.pool.active_liquidity"), "4");  // 1 + 2 + the unlabeled 1
    EXPECT_EQ(a.at("lp.pool.active_liquidity:{position=\"narrow\"}"), "2");
}

// The per-token fee amounts of one position are kept under that position: a later request for the
// agent's total of a token still computes the total.
TEST(MetricsValues, FeeSideValuesKeepTheirPosition) {
    ObservedPool w;
    const MetricContext at{w.time(), w.block, w.shared().address_book, w.shared().spot_oracle};
    PoolMetricEvaluator e(w.state().metrics_collector, at);
    const ArcStr lp("lp");
    const double narrow = e.evaluate(lp, FieldAgentUniswapV3(AV::FeesNotCollected, std::nullopt, ArcStr("narrow"))).value();
    const double narrow_a =
        *e.cache().find(UniswapV3FieldKey(lp, FieldAgentUniswapV3(AV::FeesNotCollected, WhitelistIndex{0}, ArcStr("narrow"))));
    EXPECT_EQ(narrow, narrow_a);  // B earned nothing, B prices at 1
    const double total_a = e.evaluate(lp, FieldAgentUniswapV3(AV::FeesNotCollected, WhitelistIndex{0})).value();
    const double wide_a =
        e.evaluate(lp, FieldAgentUniswapV3(AV::FeesNotCollected, WhitelistIndex{0}, ArcStr("wide"))).value();
    EXPECT_GT(total_a, narrow_a + wide_a);  // the unlabeled position earned too
    double sum = 0.0;
    for (const auto& [range, m] : w.state().metrics_collector.positions.at(w.lp))
        sum += u128_to_f64(m.fees_owed.first) * 1e-18;
    EXPECT_NEAR(total_a, sum, 1e-18);
}

TEST(MetricsValues, ErrorsOfARequest) {
    ObservedPool w;
    // A label that names no position leaves that field out; the others are reported.
    auto got = w.observe({"lp.pool.liquidity:{position=\"nope\"}", "lp.pool.liquidity:{position=\"wide\"}",
                          "pool.dex_spot", "common.market_spot:{pair=\"A/B\"}"});
    ASSERT_TRUE(got) << got.error().alternate();
    const auto t = w.texts(*got);
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.at("lp.pool.liquidity:{position=\"wide\"}"), "1");
    EXPECT_TRUE(t.contains("pool.dex_spot"));
    // An agent the address book does not know ends the request.
    const MetricContext at{w.time(), w.block, w.shared().address_book, w.shared().spot_oracle};
    PoolMetricEvaluator e(w.state().metrics_collector, at);
    EXPECT_EQ(outcome(e.evaluate(ArcStr("ghost"), FieldAgentUniswapV3(AV::NetPosition))), "error: Unknown agent: ghost");
    EXPECT_EQ(outcome(e.evaluate(ArcStr("lp"), FieldAgentUniswapV3(AV::UpperBoundPrice, std::nullopt, ArcStr("x")))),
              "error: Unknown Position x");
    EXPECT_EQ(outcome(e.evaluate(ArcStr("lp"), FieldAgentUniswapV3(AV::TokenAmount, WhitelistIndex{2}))),
              "error: Token must be one of (A,B)");
    // A failed spot query ends it too.
    w.shared().spot_oracle = sim::SpotOracle::build({sym("B"), sim::ExecutionMode::Simulation, {}, {}}).value();
    auto unpriced = w.observe({"pool.total_value_locked"});
    ASSERT_FALSE(unpriced);
    EXPECT_EQ(unpriced.error().to_string(), "Spot error: No data source found for pair A/B");
}

// Without requested fields: every agent of the registry (also one without positions, whose sums
// are 0), each labeled position's liquidity and bounds, then the pool's metrics.
TEST(MetricsValues, EveryMetric) {
    ObservedPool w;
    auto got = w.observe_all();
    ASSERT_TRUE(got) << got.error().alternate();
    const auto t = w.texts(*got);
    for (const char* metric : {"active_liquidity", "token_amount:{token=\"A\"}", "token_amount:{token=\"B\"}",
                               "net_position", "abs_impermanent_loss", "perc_impermanent_loss", "static_ptf_value",
                               "permanent_loss", "total_fees_relative_to_lvr", "total_fees", "fees_collected",
                               "fees_not_collected", "loss_versus_rebalancing"}) {
        EXPECT_EQ(t.at(std::string("idle.pool.") + metric), "0") << metric;
        EXPECT_TRUE(t.contains(std::string("lp.pool.") + metric)) << metric;
    }
    for (const char* label : {"wide", "narrow"}) {
        for (const char* metric : {"liquidity", "lower_bound_price", "upper_bound_price"})
            EXPECT_TRUE(t.contains(std::string("lp.pool.") + metric + ":{position=\"" + label + "\"}")) << metric;
    }
    for (const char* metric : {"dex_spot", "liquidity", "total_volume_numeraire", "total_value_locked", "total_fees",
                               "current_tick", "total_volume:{token=\"A\"}", "total_volume:{token=\"B\"}",
                               "total_holdings:{token=\"A\"}", "total_holdings:{token=\"B\"}",
                               "total_fees:{token=\"A\"}", "total_fees:{token=\"B\"}"})
        EXPECT_TRUE(t.contains(std::string("pool.") + metric)) << metric;
    EXPECT_NE(t.at("lp.pool.total_fees_relative_to_lvr"), "none");
}

// At block 0 no time has passed: fees are earned but no loss versus rebalancing, and their ratio,
// a division by 0, is reported without a value.
TEST(MetricsValues, RatioOverNoLossHasNoValue) {
    ObservedPool w(true);
    auto got = w.observe({"lp.pool.total_fees_relative_to_lvr"});
    ASSERT_TRUE(got) << got.error().alternate();
    const auto t = w.texts(*got);
    EXPECT_EQ(t.at("lp.pool.loss_versus_rebalancing"), "0");
    EXPECT_NE(t.at("lp.pool.total_fees"), "0");
    EXPECT_EQ(t.at("lp.pool.total_fees_relative_to_lvr"), "none");
}

TEST(MetricsValues, RegisteredParsersAndDescription) {
    ObservedPool w;
    const auto& registry = w.params.registry();
    ASSERT_NE(registry.find_protocol("pool"), nullptr);
    EXPECT_EQ(registry.find_protocol("pool")->parsers.protocol->debug(),
              "UniswapV3Parser { whitelist: Whitelist([TokenSymbol(ArcStr(\"A\")), TokenSymbol(ArcStr(\"B\"))]) }");
    // The common parsers take the pool's tokens.
    EXPECT_TRUE(w.params.str_to_metric("common.market_spot:{pair=\"A/B\"}"));
    auto description = w.pool().describe(w.params);
    ASSERT_TRUE(description) << description.error().alternate();
    ASSERT_EQ(description->protocol_ids.size(), 1u);
    EXPECT_EQ(description->protocol_ids[0].to_string(), "pool");
    EXPECT_TRUE(description->aggregation_targets.empty());
    ASSERT_EQ(description->aggregation_outputs.size(), 2u);
    EXPECT_EQ(description->aggregation_outputs[0].first.field->debug(), "TotalFees { position: None }");
    EXPECT_TRUE(description->aggregation_outputs[0].first.every_agent);
    EXPECT_EQ(description->aggregation_outputs[1].first.field->debug(), "NetPosition { position: None }");

    // Registering twice, or under a reserved name, is refused.
    lang::Parameters again = w.params.internal();
    EXPECT_EQ(w.pool().register_parameters(again).error().to_string(), "Protocol already exists pool");
    UniswapV3 all(SimpleIdentifier::create("all").value(), {sym("A"), sym("A")}, {18, 18}, 3000, I24(60), U128(1),
                  UniswapV3State{});
    lang::Parameters fresh = lang::parameters_new(kTime.start_time());
    EXPECT_EQ(all.register_parameters(fresh).error().to_string(), "Cannot add all protocol with reserved word 'all'");
    // Two tokens of one symbol give a whitelist of one.
    UniswapV3 same(SimpleIdentifier::create("same").value(), {sym("A"), sym("A")}, {18, 18}, 3000, I24(60), U128(1),
                   UniswapV3State{});
    ASSERT_TRUE(same.register_parameters(fresh));
    EXPECT_EQ(fresh.registry.find_protocol("same")->parsers.agent->debug(),
              "AgentUniswapV3Parser { whitelist: Whitelist([TokenSymbol(ArcStr(\"A\"))]) }");
}

}  // namespace
}  // namespace orv::univ3
