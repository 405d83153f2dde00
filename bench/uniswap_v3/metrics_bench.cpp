// The pool's metrics with 100 positions of one agent (each labeled, each with open entries and
// fees): one metrics request per block for all 23 fields (8 of the pool, 15 of the agent), the
// request for every metric, and a single field read once and read again from the request's
// cache. The engine side: a swap whose price passes every position, with the positions tracked by
// the collector (their owner has a wallet) against the same swap with untracked positions (the
// reference: the pool without the collector's position work).
#include <benchmark/benchmark.h>

#include <string>

#include "lang/parameters.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/metrics/values.hpp"
#include "uniswap_v3/pool/protocol.hpp"
#include "uniswap_v3/pool/setup.hpp"

namespace orv::univ3 {
namespace {

// Every symbol here is a fixed literal, so the creation result is unwrapped at once.
TokenSymbol sym(std::string_view s) { return TokenSymbol::create(s).value(); }
const Decimal kRich = Decimal::parse("10000000000000000000000000000").value();  // 1e28
// Sets both the mint loop and the swap limit: position i spans ±60·(i+1), so with 100 the widest
// is [-6000, 6000] and the down swap stops at tick -6030, just past it.
constexpr int kPositions = 100;

struct World {
    // Builds a pool at price 1 (tick 0), spacing 60, fee 3000, with a spot oracle fixed at 1.0 for
    // A/B. `params` is first sealed from an empty set only so the member is initialised; the body
    // replaces it once the agent and the pool's metrics are registered.
    explicit World(bool tracked)
        : shared(sim::StateRuntime::instance().value(), nullptr, nullptr,
                 sim::SpotOracle::build({sym("B"), sim::ExecutionMode::Simulation, {},
                                         {sim::CustomSpotOracle{TokenSymbolPair(sym("A"), sym("B")), {{0, 1.0}}}}})
                     .value()),
          params(lang::seal(lang::parameters_new(time.start_time()))) {
        auto pool = set_up_pool_state(PoolSetup{id, {sym("A"), sym("B")}, {18, 18}, 3000, I24(60), U160::ONE << 96,
                                                U128{}, {}, sim::kGenesisTime, 0});
        std::vector<sim::BoxedProtocol> ps;
        ps.push_back(std::make_unique<UniswapV3>(std::move(*pool)));
        (void)sim::add_protocols(shared, std::move(ps));
        trader = wallet("trader");
        // Only a tracked world gives the owner a wallet and labels the positions "p0" to "p99";
        // the untracked owner is a bare address.
        lp = tracked ? wallet("lp") : *sim::EthAddr::parse("0x00000000000000000000000000000000000000aa");
        for (int i = 0; i < kPositions; ++i) {
            const std::string label = R"(, "token_id": "p)" + std::to_string(i) + "\"";
            // All mints land in block 100 with 1e18 liquidity each; for example, i = 0 gives [-60,
            // 60] labeled "p0", which the position fields in fields23 read.
            run(lp, RawMint{lp, {{I24(-60 * (i + 1))}, {I24(60 * (i + 1))}}, {*U128::parse("1000000000000000000")},
                            tracked ? std::optional<ArcStr>(ArcStr("p" + std::to_string(i))) : std::nullopt},
                100);
        }
        // Swaps over twenty blocks give every position fees, entries and accrued loss.
        for (int b = 0; b < 20; ++b) run(trader, swap(b % 2 == 0), 101 + static_cast<std::uint64_t>(b));

        // Registering agent "lp" and the pool's parameters is what lets str_to_metric in fields23
        // resolve the "lp.pool.*" names, so a World must be fully built before fields23 is called.
        lang::Parameters p = lang::parameters_new(time.start_time());
        (void)p.registry.add_agent("lp");
        (void)pool_object().register_parameters(p);
        params = lang::seal(std::move(p));
    }

    // Each wallet holds kRich of both tokens, so swaps and mints are not limited by balances.
    sim::EthAddr wallet(const char* name) {
        sim::Wallet w(SimpleIdentifier::create(name).value());
        w.set_holding(sym("A"), sim::UnscaledAmount{kRich});
        w.set_holding(sym("B"), sim::UnscaledAmount{kRich});
        return sim::address_book_register(shared.address_book, SimpleIdentifier::create(name).value(), std::move(w))
            .value();
    }
    // Throws with the error text, so a failed setup step stops the benchmark instead of silently
    // leaving fewer positions or fees.
    void run(const sim::EthAddr& sender, RawAction action, std::uint64_t block) {
        auto done = sim::execute_transaction(shared, request(sender, std::move(action)), sim::SimulationClock(time, block));
        if (!done) throw std::runtime_error(done.error().alternate());
    }
    sim::TxRequest request(const sim::EthAddr& sender, RawAction action) const {
        return sim::TxRequest(id, ArcStr("bench"), sender, 0.0, std::make_unique<RawUniswapV3Action>(std::move(action)));
    }
    // Across the ticks of every position and back.
    RawAction swap(bool down) const {
        // Down limit: -60·100 - 30 = -6030, half a spacing below the widest position; the up limit
        // is the start price, so each pair of swaps returns the price to tick 0.
        const U160 limit = down ? *get_sqrt_ratio_at_tick(I24(-60 * kPositions - 30)) : U160::ONE << 96;
        return RawSwap{std::nullopt, down, {*I256::parse("1000000000000000000000000")}, config::SimUint<160>{limit}};
    }
    // The cast relies on the protocol under `id` being the UniswapV3 added in the constructor.
    const UniswapV3& pool_object() const { return static_cast<const UniswapV3&>(*shared.protocols.at(id)); }

    // Eight pool fields followed by fifteen fields of agent "lp"; each name is parsed with
    // value(), so a name that does not resolve fails here, before timing.
    lang::FieldSet fields23() const {
        lang::FieldSet set;
        for (const char* text :
             {"pool.dex_spot", "pool.liquidity", "pool.total_volume_numeraire", "pool.total_volume:{token=\"A\"}",
              "pool.total_holdings:{token=\"A\"}", "pool.total_fees", "pool.total_value_locked", "pool.current_tick",
              "lp.pool.active_liquidity", "lp.pool.liquidity:{position=\"p0\"}", "lp.pool.token_amount:{token=\"A\"}",
              "lp.pool.net_position", "lp.pool.total_fees", "lp.pool.fees_not_collected", "lp.pool.fees_collected",
              "lp.pool.abs_impermanent_loss", "lp.pool.perc_impermanent_loss", "lp.pool.static_ptf_value",
              "lp.pool.permanent_loss", "lp.pool.loss_versus_rebalancing", "lp.pool.total_fees_relative_to_lvr",
              "lp.pool.lower_bound_price:{position=\"p0\"}", "lp.pool.upper_bound_price:{position=\"p0\"}"})
            set.insert(params.str_to_metric(text).value());
        return set;
    }

    // `id` and `time` come before `shared` and `params` because the initialisers and the
    // constructor body read them.
    IdentifierOrAddr id = SimpleIdentifier::create("pool").value();
    sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
    sim::SharedState shared;
    lang::SealedParameters params;
    sim::EthAddr trader, lp;
};

// Built once on first call and shared by the four read benchmarks, so the costly setup is not
// repeated.
World& tracked_world() {
    static World w(true);
    return w;
}

void BM_Observe23Fields(benchmark::State& state) {
    World& w = tracked_world();
    const lang::FieldSet fields = w.fields23();
    const sim::RefSharedState view(w.shared);
    std::size_t reported = 0;
    for (auto _ : state) {
        // Block 130 lies after the setup swaps in blocks 101 to 120; "values" reports how many
        // values the last request returned.
        auto got = w.pool_object().observe(&fields, sim::SimulationClock(w.time, 130), view, w.params);
        reported = got->size();
        benchmark::DoNotOptimize(got);
    }
    state.counters["values"] = static_cast<double>(reported);
}
BENCHMARK(BM_Observe23Fields)->Unit(benchmark::kMicrosecond);

void BM_ObserveEverything(benchmark::State& state) {
    World& w = tracked_world();
    const sim::RefSharedState view(w.shared);
    std::size_t reported = 0;
    for (auto _ : state) {
        // A null field set asks for every metric the pool offers.
        auto got = w.pool_object().observe(nullptr, sim::SimulationClock(w.time, 130), view, w.params);
        reported = got->size();
        benchmark::DoNotOptimize(got);
    }
    state.counters["values"] = static_cast<double>(reported);
}
BENCHMARK(BM_ObserveEverything)->Unit(benchmark::kMicrosecond);

// One portfolio field (impermanent loss in percent over the 100 positions): computed, then read
// again within the same request.
void BM_FieldFirstRead(benchmark::State& state) {
    World& w = tracked_world();
    const MetricContext at{w.time, 130, w.shared.address_book, w.shared.spot_oracle};
    const auto& collector = w.shared.protocol_states.at(w.id)->as<UniswapV3State>()->metrics_collector;
    const FieldAgentUniswapV3 field(FieldAgentUniswapV3::Variant::PercImpermanentLoss);
    for (auto _ : state) {
        // The evaluator is built inside the loop, so every iteration starts with an empty cache
        // and pays the full computation over the 100 positions.
        PoolMetricEvaluator e(collector, at);
        benchmark::DoNotOptimize(e.evaluate(ArcStr("lp"), field));
    }
}
BENCHMARK(BM_FieldFirstRead)->Unit(benchmark::kMicrosecond);

void BM_FieldSecondRead(benchmark::State& state) {
    World& w = tracked_world();
    const MetricContext at{w.time, 130, w.shared.address_book, w.shared.spot_oracle};
    const auto& collector = w.shared.protocol_states.at(w.id)->as<UniswapV3State>()->metrics_collector;
    const FieldAgentUniswapV3 field(FieldAgentUniswapV3::Variant::PercImpermanentLoss);
    // One evaluation before the loop fills the cache; the loop then reads by key, timing only the
    // cached lookup.
    PoolMetricEvaluator e(collector, at);
    (void)e.evaluate(ArcStr("lp"), field);
    const UniswapV3FieldKey key(ArcStr("lp"), field);
    for (auto _ : state) benchmark::DoNotOptimize(e.evaluate(key));
}
BENCHMARK(BM_FieldSecondRead);

// A swap across the ticks of all 100 positions (and back, alternately).
void BM_SwapAcross100Positions(benchmark::State& state) {
    // Each run gets its own World, since the swaps change the pool; argument 1 makes the positions
    // tracked, 0 untracked.
    World w(state.range(0) != 0);
    bool down = true;
    std::uint64_t block = 200;
    for (auto _ : state) {
        // The direction flips and the block advances each iteration, so the price keeps crossing
        // all position ticks between tick 0 and -6030.
        auto done = sim::execute_transaction(w.shared, w.request(w.trader, w.swap(down)), sim::SimulationClock(w.time, block));
        benchmark::DoNotOptimize(done);
        down = !down;
        ++block;
    }
    state.SetLabel(state.range(0) != 0 ? "positions tracked" : "positions untracked (reference)");
}
BENCHMARK(BM_SwapAcross100Positions)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orv::univ3
