/*
 * Builds a pool ready for simulation in three stages, each called by the one before it.
 * uniswap_v3_from_data_source picks a block and loads the pool's market data.
 * uniswap_v3_from_pool_data narrows that data to the pool's widths (24-bit fee pips, tick and
 * spacing, 160-bit price) and fills a PoolSetup. set_up_pool_state checks the set-up and builds a
 * fresh UniswapV3State from it. Each stage returns the first error it meets and builds nothing
 * further. The state's containers are written through change logs held in single blocks, so no log
 * outlives its block.
 */
#include "uniswap_v3/pool/setup.hpp"

#include <exception>
#include <limits>

#include "sim/revertible/revertible.hpp"
#include "uniswap_v3/generators/pool_data.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace orv::univ3 {
namespace {

// Fees are counted in millionths: 3000 pips is 0.3 %, and 1'000'000 pips would take the whole
// input.
constexpr std::uint32_t kFeeDenominator = 1'000'000;  // 100 % in pips

// A value of the market data as a signed 24-bit tick or spacing, or an error naming it.
Result<I24, Error> narrow24(std::int64_t v, const char* what) {
    // The signed 24-bit range is -8388608 to 8388607: 8388607 passes, 8388608 fails with the named
    // value in the text.
    if (v < -(std::int64_t{1} << 23) || v >= (std::int64_t{1} << 23))
        return Error(std::string(what) + " " + std::to_string(v) + " does not fit 24 bits");
    return I24(v);
}

}  // namespace

Result<UniswapV3, Error> set_up_pool_state(PoolSetup s) {
    // A fee of 100 % leaves nothing to swap (the swap step divides by what remains of 100 %),
    // and the tick map and bitmap are indexed by multiples of the spacing.
    if (s.fee >= kFeeDenominator)
        return Error("fee of " + std::to_string(s.fee) + " pips is 100 % or more");
    // A spacing of 0 would make tick_spacing_to_max_liquidity fail with division by zero, and a
    // negative one would give its wrapped count; both are refused here with a message naming the
    // spacing.
    if (s.tick_spacing < I24(1)) return Error("tick spacing " + s.tick_spacing.to_string() + " is not positive");
    // The tick comes from the price, not from the data; a price outside the range of ticks fails
    // here and no pool is built.
    const I24 tick = ORV_TRY(get_tick_at_sqrt_ratio(s.sqrt_price_x96));
    // The pool keeps time as U32 seconds, so a start time before 1970 or past 2^32 - 1 seconds is
    // refused with the text of a failed 32-bit narrowing.
    if (s.time.secs < 0 || s.time.secs > std::numeric_limits<std::uint32_t>::max())
        return Error(uint_conversion_error_text(32, false));
    const U32 time(static_cast<std::uint32_t>(s.time.secs));

    // The containers are new: what their logs record is dropped with the logs.
    UniswapV3State state;
    state.liquidity = s.liquidity;
    // Set inside the block below; its cardinality and next cardinality go into slot0 at the end.
    ObservationCardinality cardinality;
    {
        sim::ChangeLog<ObservationArray> log(state.observations);
        cardinality = initialize_observations(log.access(), time);
    }
    // Called while s.ticks still holds the ticks; they are moved into the state only afterwards.
    state.metrics_collector = create_metrics_collector(CollectorSetup{ArcStr(s.id.as_str()), s.token,
                                                                      s.token_decimals, s.fee, s.tick_spacing, tick,
                                                                      s.liquidity, s.sqrt_price_x96, &s.ticks, s.block});
    {
        sim::ChangeLog<TickBitmap> log(state.tick_bitmap);
        // Only ticks with gross liquidity get a bitmap bit; map keys are unique, so each tick is
        // flipped at most once and ends up set.
        for (const auto& [t, info] : s.ticks)
            if (!info.liquidity_gross.is_zero()) ORV_TRY_VOID(flip_tick(log.access(), I24(t), s.tick_spacing));
    }
    const U128 max_liquidity = ORV_TRY(tick_spacing_to_max_liquidity(s.tick_spacing));
    state.ticks = std::move(s.ticks);
    // Observation index 0 points at the single observation just written, fee_protocol 0 takes no
    // protocol share of fees, and the pool starts unlocked.
    state.slot0 = Slot0{s.sqrt_price_x96, tick, U16(0), cardinality.cardinality, cardinality.cardinality_next, U8(0), true};
    return UniswapV3(std::move(s.id), std::move(s.token), s.token_decimals, s.fee, s.tick_spacing, max_liquidity,
                     std::move(state));
}

Result<UniswapV3, Error> uniswap_v3_from_pool_data(const IdentifierOrAddr& id, const PoolSetupData& data,
                                                  const sim::SimulationTime& time) {
    const sim::UniswapV3PoolDescription& info = data.pool_info;
    // A missing symbol, or one that TokenSymbol::create refuses, fails the whole load; the first
    // message names the protocol id.
    auto symbol = [&](const std::optional<std::string>& text, const char* which) -> Result<TokenSymbol, Error> {
        if (!text) return Error("Protocol " + id.to_string() + " info has no " + which + " symbol");
        auto made = TokenSymbol::create(*text);
        if (!made) return Error(made.error().to_string());
        return std::move(*made);
    };
    TokenSymbol token0 = ORV_TRY(symbol(info.token0_symbol, "token0"));
    TokenSymbol token1 = ORV_TRY(symbol(info.token1_symbol, "token1"));

    // The tier is in percent: pips are its integer part after multiplying by 10000, exactly.
    std::optional<std::uint32_t> fee;
    // A tier of 0.3 becomes 3000 pips; an empty result, or one of 2^24 pips or more, leaves fee
    // empty and the load fails.
    if (auto pips = scaled_integer(info.fee_tier, 4); pips && *pips < (U128::ONE << 24))
        fee = pips->as<std::uint32_t>();
    if (!fee) return Error("fee tier " + info.fee_tier.to_string() + " % does not fit 24 bits of pips");
    const I24 spacing = ORV_TRY(narrow24(info.tick_spacing, "tick spacing"));
    const auto sqrt_price = big_uint_to_u160(data.sqrt_price_x96);
    if (!sqrt_price) return Error("square-root price " + data.sqrt_price_x96.to_string() + " does not fit 160 bits");

    TicksMap ticks;
    // Only liquidity and fee growth come from the data: the oracle accumulators start at zero and
    // every tick is marked initialised. A repeated tick replaces the earlier entry.
    for (const InitialTick& t : data.ticks) {
        const I24 at = ORV_TRY(narrow24(t.tick, "tick"));
        ticks.insert_or_assign(at.as<int32_t>(), Tick{t.liquidity_gross, t.liquidity_net, t.fee_growth_outside_x128,
                                                      I56{}, U160{}, U32{}, true});
    }
    return set_up_pool_state(PoolSetup{id, Pair<TokenSymbol>{std::move(token0), std::move(token1)},
                                       Pair<std::uint8_t>{info.token0_decimals, info.token1_decimals},
                                       *fee, spacing, *sqrt_price, data.active_liquidity,
                                       std::move(ticks), time.timestamp_at_block(time.start_block), time.start_block});
}

Result<UniswapV3, Error> uniswap_v3_from_data_source(const IdentifierOrAddr& id, const EthAddress& address,
                                                    const sim::SimulationTime& time, const MarketDataAccess& access) {
    if (!access.client) return Error("Ledra client is unavailable");
    // One block before the start; at 0 the unsigned subtraction would wrap, so block 0 itself is
    // read.
    const std::uint64_t block = time.start_block == 0 ? 0 : time.start_block - 1;
    const sim::EthAddr pool(address.to_bytes());
    auto loaded = load_pool_data(access.client, block, pool, access.runtime);
    // A loading failure is returned as its error text and nothing is built.
    if (!loaded) return Error(sim::error_text(loaded.error()));
    return uniswap_v3_from_pool_data(id, *loaded, time);
}

}  // namespace orv::univ3
