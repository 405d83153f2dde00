// The collector against what the pool itself did on the same run:
// - the fee of every swap, computed again on the collector's mirror, equals the fee the pool took
//   (with the protocol share set to the whole fee, the pool's protocol fees grow by exactly the
//   fee of each step), over every swap of the recorded contract scenarios;
// - volumes and fees of a multi-block run equal sums taken from its requests (what the traders
//   paid, what the pool took), and the fees the positions earned add up to them;
// - impermanent loss and the position values of a price move equal the closed form of a
//   concentrated position's token amounts.
#include <gtest/gtest.h>

#include <cmath>

#include "metrics_test_support.hpp"
#include "pool_payloads.hpp"
#include "pool_scenario_fixture.hpp"
#include "pool_test_support.hpp"
#include "uniswap_v3/metrics/fee_simulation.hpp"
#include "uniswap_v3/metrics/units.hpp"
#include "uniswap_v3/metrics/values.hpp"

namespace orv::univ3 {
namespace {

using namespace test;

const U8 kWholeFeeToProtocol = U8(0x11);  // a protocol share of 1/1 in both directions

// The mirror agrees with the pool: price, tick, active liquidity and the net liquidity of every
// tick the pool holds (ticks the pool dropped are kept with a net of 0).
void expect_mirror_matches(const UniswapV3State& s, const std::string& where) {
    const UniswapV3MetricsCollector& c = s.metrics_collector;
    EXPECT_EQ(c.last_tick, s.slot0.tick) << where;
    EXPECT_EQ(c.last_sqrt_price_x96, s.slot0.sqrt_price_x96) << where;
    EXPECT_EQ(c.last_liquidity, s.liquidity) << where;
    for (const auto& [tick, net] : c.ticks_liquidity_net) {
        auto found = s.ticks.find(tick);
        EXPECT_EQ(net, found == s.ticks.end() ? I128{} : found->second.liquidity_net) << where << " tick " << tick;
    }
    for (const auto& [tick, info] : s.ticks) EXPECT_TRUE(c.ticks_liquidity_net.contains(tick)) << where << " tick " << tick;
}

TEST(MetricsOracles, SwapFeesEqualWhatTheRecordedScenariosPoolTook) {
    const json doc = test::load_math_fixture("pool_scenarios.json");
    const sim::EthAddr outsider = *sim::EthAddr::parse("0x00000000000000000000000000000000000000ee");
    for (const auto& sc : doc.at("scenarios")) {
        const std::string sid = text(sc, "id");
        const IdentifierOrAddr id = SimpleIdentifier::create("pool").value();
        sim::SharedState shared(sim::StateRuntime::instance().value(), nullptr, nullptr,
                                sim::SpotOracle::build({sym("T1"), sim::ExecutionMode::Simulation, {}, {}}).value());
        const std::uint32_t fee = num<U32>(sc, "fee").as<std::uint32_t>();
        const I24 spacing = num<I24>(sc, "tickSpacing");
        UniswapV3State initial = state_of(initial_mirror(sc.at("initialState")));
        initial.slot0.fee_protocol = kWholeFeeToProtocol;
        initial.metrics_collector = collector_for(initial, {sym("T0"), sym("T1")}, {18, 18}, fee, spacing,
                                                  std::stoull(text(sc.at("initialize"), "block")));
        std::vector<sim::BoxedProtocol> ps;
        ps.push_back(std::make_unique<UniswapV3>(id, Pair<TokenSymbol>{sym("T0"), sym("T1")}, Pair<std::uint8_t>{18, 18},
                                                 fee, spacing, num<U128>(sc, "maxLiquidityPerTick"), std::move(initial)));
        ASSERT_TRUE(sim::add_protocols(shared, std::move(ps)));
        auto& state = *shared.protocol_states.at(id)->as<UniswapV3State>();
        const UniswapV3& pool = static_cast<const UniswapV3&>(*shared.protocols.at(id));
        const sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};

        Pair<double> expected_fee = state.metrics_collector.total_fee;
        const double factor = Decimals({18, 18}).token_factor(0);
        int ai = 0;
        for (const auto& a : sc.at("actions")) {
            const std::string where = sid + " action " + std::to_string(ai++);
            const std::string kind = text(a, "action");
            if (kind == "setFeeProtocol") continue;
            // Everything acts for an address without wallet: no amount is too large to settle.
            auto request = pool.build_tx_payload(shared, ArcStr("replay"), outsider, payload(a, &outsider));
            if (!request) continue;
            const UniswapV3MetricsCollector before = state.metrics_collector;
            const Pair<U128> protocol_before = state.protocol_fees;
            const sim::SimulationClock clock(time, std::stoull(text(a, "block")));
            if (!sim::execute_transaction(shared, std::move(*request), clock)) {
                EXPECT_EQ(state.metrics_collector, before) << where;
                continue;
            }
            expect_mirror_matches(state, where);
            if (kind != "swap") continue;
            const bool zero_for_one = a.at("zeroForOne").get<bool>();
            const U128 taken = zero_for_one ? state.protocol_fees.first - protocol_before.first
                                            : state.protocol_fees.second - protocol_before.second;
            const auto again = simulate_swap_fees(SwapMirror::of(before), num<I256>(a, "amountSpecified"),
                                                  num<U160>(a, "sqrtPriceLimitX96"), zero_for_one);
            ASSERT_TRUE(again) << where << ": " << again.error().to_string();
            EXPECT_EQ(*again, U256(taken)) << where;
            (zero_for_one ? expected_fee.first : expected_fee.second) += u128_to_f64(taken) * factor;
            EXPECT_EQ(state.metrics_collector.total_fee, expected_fee) << where;
        }
    }
}

// The pool's swap hands the collector its own fee only while its steps are the mirror's; where the
// mirror parts from the pool (its state was put in by hand), the fee is the re-run's on the mirror
// as it was, as before.
TEST(MetricsOracles, SwapFeeIsTheMirrorsWhereTheMirrorPartsFromThePool) {
    struct Case {
        const char* name;
        void (*part)(UniswapV3MetricsCollector&);
    };
    const Case cases[] = {
        {"in step", [](UniswapV3MetricsCollector&) {}},
        {"start liquidity", [](UniswapV3MetricsCollector& c) { c.last_liquidity = c.last_liquidity + U128(123456789); }},
        {"net of a crossed tick", [](UniswapV3MetricsCollector& c) { c.ticks_liquidity_net[-600] = I128(1000); }},
        {"a tick the pool lacks", [](UniswapV3MetricsCollector& c) { c.ticks_liquidity_net[-300] = I128{}; }},
    };
    for (const Case& k : cases) {
        PoolWorld w;
        const sim::EthAddr lp = w.wallet("lp", dec("1000000000000000000000000000"), dec("1000000000000000000000000000"));
        const sim::EthAddr trader = w.wallet("t", dec("1000000000000000000000000000"), dec("1000000000000000000000000000"));
        ASSERT_EQ(w.run(mint(-600, 600, "1000000000000000000"), lp), std::nullopt);
        ASSERT_EQ(w.run(mint(-60000, 60000, "1000000000000000000"), lp), std::nullopt);
        k.part(w.state().metrics_collector);
        const UniswapV3MetricsCollector before = w.state().metrics_collector;
        const I256 amount = *I256::parse("100000000000000000000");
        const auto again = simulate_swap_fees(SwapMirror::of(before), amount, MIN_SQRT_RATIO + U160(1), true);
        ASSERT_TRUE(again) << k.name;
        ASSERT_EQ(w.run(swap(true, amount.to_string()), trader), std::nullopt) << k.name;
        const double factor = Decimals({18, 18}).token_factor(0);
        EXPECT_EQ(w.state().metrics_collector.total_fee.first, before.total_fee.first + u256_to_f64(*again) * factor)
            << k.name;
    }
}

// ---- a multi-block run ----------------------------------------------------------------------------

const Decimal kRich = dec("1000000000000000000000000000");  // 1e27

struct RunOutcome {
    UniswapV3MetricsCollector collector;
    std::vector<U256> fees;  // per swap: what the pool's protocol share took (the whole fee when 1/1)
    std::vector<U256> paid;  // per swap: what the trader paid of the input token
    std::vector<bool> zero_for_one;
};

// Three liquidity providers and two traders over 60 blocks: a swap every block (exact input and
// exact output, both directions), mints, partial and full burns and collects in between.
RunOutcome multi_block_run(const U8& fee_protocol) {
    PoolWorld w;
    w.state().slot0.fee_protocol = fee_protocol;
    const sim::EthAddr lp[3] = {w.wallet("lp0", kRich, kRich), w.wallet("lp1", kRich, kRich),
                                w.wallet("lp2", kRich, kRich)};
    const sim::EthAddr trader[2] = {w.wallet("t0", kRich, kRich), w.wallet("t1", kRich, kRich)};
    const std::string all = U128::MAX.to_string();
    auto ok = [&](const std::string& payload, const sim::EthAddr& who, std::uint64_t block) {
        EXPECT_EQ(w.run(payload, who, block), std::nullopt) << payload;
    };
    RunOutcome out;
    for (std::uint64_t i = 0; i < 60; ++i) {
        const std::uint64_t block = 100 + i;
        switch (i) {
            case 0:
                ok(mint(-600, 600, "1000000000000000000", R"(, "token_id": "a")"), lp[0], block);
                ok(mint(-1200, 0, "500000000000000000", R"(, "token_id": "b")"), lp[1], block);
                ok(mint(0, 1800, "700000000000000000"), lp[2], block);
                break;
            case 10: ok(burn(-600, 600, "500000000000000000"), lp[0], block); break;
            case 20: ok(collect(-1200, 0, all, all), lp[1], block); break;
            case 25: ok(mint(-600, 600, "100000000000000000", R"(, "token_id": "a")"), lp[0], block); break;
            case 30: ok(burn(0, 1800, "700000000000000000"), lp[2], block); break;
            case 40: ok(collect(-600, 600, "1000000000000", all), lp[0], block); break;
            case 45:
                ok(burn(-1200, 0, "500000000000000000"), lp[1], block);
                ok(collect(-1200, 0, all, all), lp[1], block);
                break;
            default: break;
        }
        const bool zero_for_one = i % 2 == 0;
        const std::string amount = std::to_string(1 + i % 5) + "000000000000000";
        const sim::EthAddr& t = trader[(i / 2) % 2];
        const char* in = zero_for_one ? "A" : "B";
        const Decimal held = w.balance(t, in);
        const Pair<U128> protocol_before = w.state().protocol_fees;
        ok(swap(zero_for_one, i % 7 == 0 ? "-" + amount : amount), t, block);
        const Pair<U128> protocol = w.state().protocol_fees;
        out.fees.push_back(U256(zero_for_one ? protocol.first - protocol_before.first
                                             : protocol.second - protocol_before.second));
        out.paid.push_back(U256(*decimal_to_u128(held - w.balance(t, in))));
        out.zero_for_one.push_back(zero_for_one);
        expect_mirror_matches(w.state(), "block " + std::to_string(block));
    }
    out.collector = w.state().metrics_collector;
    return out;
}

TEST(MetricsOracles, VolumesAndFeesOfAMultiBlockRun) {
    // The protocol taking every fee tells the fee of each swap; the same requests without a
    // protocol share are the run whose positions earn the fees.
    const RunOutcome measured = multi_block_run(kWholeFeeToProtocol);
    const RunOutcome run = multi_block_run(U8(0));
    ASSERT_EQ(run.paid, measured.paid);

    const double factor = Decimals({18, 18}).token_factor(0);
    Pair<double> volume{0.0, 0.0}, fee{0.0, 0.0};
    Pair<U256> fee_raw;
    for (std::size_t k = 0; k < run.paid.size(); ++k) {
        const U256& f = measured.fees[k];
        ASSERT_FALSE(f.is_zero());
        (run.zero_for_one[k] ? volume.first : volume.second) += u256_to_f64(run.paid[k] - f) * factor;
        (run.zero_for_one[k] ? fee.first : fee.second) += u256_to_f64(f) * factor;
        (run.zero_for_one[k] ? fee_raw.first : fee_raw.second) += f;
    }
    EXPECT_EQ(run.collector.total_volume, volume);
    EXPECT_EQ(run.collector.total_fee, fee);
    EXPECT_EQ(measured.collector.total_fee, fee);

    // What the positions earned is what the traders paid in fees, less the rounding of the pool's
    // fee accounting (below one unit per step and per position update).
    Pair<U256> earned;
    for (const auto& [owner, records] : run.collector.positions) {
        for (const auto& [range, m] : records) {
            earned.first += U256(m.fees_owed.first) + U256(m.fees_collected.first);
            earned.second += U256(m.fees_owed.second) + U256(m.fees_collected.second);
        }
    }
    const U256 dust(60 * 3 * 4);
    for (const auto& [paid, got] : {std::pair{fee_raw.first, earned.first}, std::pair{fee_raw.second, earned.second}}) {
        EXPECT_LE(got, paid);
        EXPECT_LE(paid - got, dust) << paid.to_string() << " " << got.to_string();
    }
}

// ---- impermanent loss ----------------------------------------------------------------------------

// A concentrated position's tokens at price P (both tokens decimal-adjusted, liquidity 1).
Pair<double> tokens_at(double p, double sqrt_a, double sqrt_b) {
    const double s = std::sqrt(p);
    return {1.0 / s - 1.0 / sqrt_b, s - sqrt_a};
}

TEST(MetricsOracles, ImpermanentLossMatchesTheClosedForm) {
    PoolWorld w;  // numeraire B: t1 = 1
    const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
    const sim::EthAddr trader = w.wallet("trader", kRich, kRich);
    ASSERT_EQ(w.run(mint(-6000, 6000, "1000000000000000000", R"(, "token_id": "p")"), lp, 100), std::nullopt);

    auto value = [&](FieldAgentUniswapV3::Variant v, std::optional<WhitelistIndex> token = std::nullopt) {
        const MetricContext at{w.time(), 101, w.shared().address_book, w.shared().spot_oracle};
        PoolMetricEvaluator e(w.state().metrics_collector, at);
        auto got = e.evaluate(ArcStr("lp"), FieldAgentUniswapV3(v, token, ArcStr("p")));
        EXPECT_TRUE(got) << got.error().to_string();
        return got ? *got : std::nan("");
    };
    using AV = FieldAgentUniswapV3::Variant;
    // Bought at the current price: nothing lost yet.
    EXPECT_NEAR(value(AV::PercImpermanentLoss), 0.0, 1e-12);
    EXPECT_NEAR(value(AV::AbsImpermanentLoss), 0.0, 1e-12);

    ASSERT_EQ(w.run(swap(false, "300000000000000000"), trader, 101), std::nullopt);
    const double p1 = Decimals({18, 18}).price(w.state().slot0.sqrt_price_x96);
    ASSERT_GT(p1, 1.2);
    const double sqrt_a = std::sqrt(std::pow(1.0001, -6000.0)), sqrt_b = std::sqrt(std::pow(1.0001, 6000.0));
    const Pair<double> held = tokens_at(1.0, sqrt_a, sqrt_b);
    const Pair<double> now = tokens_at(p1, sqrt_a, sqrt_b);
    const double v_hold = held.first * p1 + held.second;
    const double v_lp = now.first * p1 + now.second;
    ASSERT_LT(v_lp, v_hold);

    struct Case {
        AV variant;
        std::optional<WhitelistIndex> token;
        double want;
    };
    const Case cases[] = {
        {AV::AbsImpermanentLoss, std::nullopt, v_lp - v_hold},
        {AV::PercImpermanentLoss, std::nullopt, (v_lp / v_hold - 1.0) * 100.0},
        {AV::StaticPtfValue, std::nullopt, v_hold},
        // The position's tokens and what the pool owes it: the whole fee of the swap (0.3 %).
        {AV::NetPosition, std::nullopt, v_lp + 0.3 * 0.003},
        {AV::TokenAmount, WhitelistIndex{0}, now.first},
        {AV::TokenAmount, WhitelistIndex{1}, now.second},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(value(c.variant, c.token), c.want, std::abs(c.want) * 1e-9)
            << FieldAgentUniswapV3::symbol(c.variant);
    }

    // Burning it all realises the loss.
    ASSERT_EQ(w.run(burn(-6000, 6000, "1000000000000000000"), lp, 102), std::nullopt);
    EXPECT_NEAR(value(AV::PermanentLoss), v_lp - v_hold, std::abs(v_lp - v_hold) * 1e-9);
    EXPECT_EQ(value(AV::AbsImpermanentLoss), 0.0);
}

}  // namespace
}  // namespace orv::univ3
