/*
 * Builds the starting state of a simulated pool from market data at one block. load_pool_data
 * first reads the pool's description, whose token decimals give the liquidity exponent (d0 + d1) /
 * 2 and whose tick spacing is used to check the positions. It then fetches the block's time and
 * the pool's slot0 in two concurrent runtime tasks, and reads the liquidity positions as of that
 * time. The positions, scaled to raw integers by scaled_integer, are summed into gross and net
 * liquidity per tick and into the liquidity active at slot0's tick. Any row that fails scaling or
 * the tick checks fails the whole load.
 */
#include "uniswap_v3/generators/pool_data.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "sim/market_data/source_query.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace orv::univ3 {
namespace {

// This lets digit strings that are too long be refused before parsing.
constexpr std::size_t kU128Digits = 39;  // 2^128 − 1 has 39 decimal digits

// Produces, for example, "liquidity position 42 [-60, 60)"; the id and its trailing space are left
// out when the row has none.
std::string position_name(const sim::UniswapV3PositionRow& row) {
    std::string out = "liquidity position ";
    if (row.token_id) out += std::to_string(*row.token_id) + " ";
    return out + "[" + std::to_string(row.tick_lower) + ", " + std::to_string(row.tick_upper) + ")";
}

// A failure becomes a generic error naming the position, the raw lp_amount and the exponent, for
// example "… liquidity 1.5 × 10^12 is negative".
Result<U128, sim::SimulatorError> position_liquidity(const sim::UniswapV3PositionRow& row, std::uint32_t exponent) {
    auto l = scaled_integer(row.lp_amount, exponent);
    if (l) return *l;
    const std::string what = l.error() == ScaledIntegerError::Negative ? " is negative" : " does not fit 128 bits";
    return Unexpected(sim::make_generic_error(position_name(row) + ": liquidity " + row.lp_amount.to_string() +
                                              " × 10^" + std::to_string(exponent) + what));
}

Result<void, sim::SimulatorError> check_tick(const sim::UniswapV3PositionRow& row, std::int32_t tick,
                                             std::int64_t spacing) {
    // The range is checked before the spacing. A tick of -30 with spacing 60 leaves remainder -30
    // and is refused, while -60 leaves 0; the C++ remainder keeps the dividend's sign, but only
    // the test against zero matters.
    if (tick < MIN_TICK || tick > MAX_TICK)
        return Unexpected(sim::make_generic_error(position_name(row) + ": tick " + std::to_string(tick) +
                                                  " is outside " + std::to_string(MIN_TICK) + " … " +
                                                  std::to_string(MAX_TICK)));
    // A pool without a positive spacing is refused by the engine itself.
    if (spacing > 0 && tick % spacing != 0)
        return Unexpected(sim::make_generic_error(position_name(row) + ": tick " + std::to_string(tick) +
                                                  " is not a multiple of the tick spacing " + std::to_string(spacing)));
    return {};
}

// The per-tick accumulators. net is signed because the upper tick of a position subtracts its
// liquidity.
struct TickSums {
    U256 gross;  // wide enough for any number of 128-bit liquidities the rows can hold
    I256 net;
};

}  // namespace

// Integer division truncates. Decimals 6 and 18 give 12, while 6 and 9 give 7, so an odd sum is
// rounded down here rather than refused.
std::uint32_t liquidity_scale_exponent(std::uint8_t decimals0, std::uint8_t decimals1) {
    return (std::uint32_t{decimals0} + std::uint32_t{decimals1}) / 2;
}

Result<U128, ScaledIntegerError> scaled_integer(const sim::BigDecimal& value, std::uint32_t exponent) {
    const sim::BigUint& magnitude = value.digits.magnitude;
    // Zero is handled before the sign, so a negative zero yields 0 rather than Negative.
    if (magnitude.is_zero()) return U128{};
    if (value.digits.negative) return Unexpected(ScaledIntegerError::Negative);
    // The decimal point moves by exponent − scale places; the digits are exact, so the integer
    // part is a prefix of them followed by zeros.
    std::string digits = magnitude.to_string();
    // The difference is taken in __int128 so that it can go negative without wrapping. For
    // example, 123.45 (digits 12345, scale 2) with exponent 3 gives shift 1 and "123450"; with
    // exponent 0 it gives shift -2 and "123".
    const __int128 shift = static_cast<__int128>(exponent) - static_cast<__int128>(value.scale);
    if (shift >= 0) {
        // The length checks refuse anything over 39 digits before parsing. A 39-digit string above
        // 2^128 − 1 is left for from_str_radix to refuse.
        if (static_cast<__int128>(digits.size()) + shift > static_cast<__int128>(kU128Digits))
            return Unexpected(ScaledIntegerError::TooLarge);
        digits.append(static_cast<std::size_t>(shift), '0');
    } else {
        const __int128 dropped = -shift;
        // When every digit is dropped, the scaled value is below 1. For example, 0.05 (digits 5,
        // scale 2) at exponent 0 gives 0.
        if (dropped >= static_cast<__int128>(digits.size())) return U128{};
        digits.resize(digits.size() - static_cast<std::size_t>(dropped));
        if (digits.size() > kU128Digits) return Unexpected(ScaledIntegerError::TooLarge);
    }
    auto v = U128::from_str_radix(digits, 10);
    if (!v) return Unexpected(ScaledIntegerError::TooLarge);
    return *v;
}

std::optional<U160> big_uint_to_u160(const sim::BigUint& value) {
    const auto& digits = value.digits();
    // The elements are read as 32-bit words, with the last one the most significant. More than
    // eight cannot fit the 256-bit accumulator, and checked_cast then refuses anything above 160
    // bits.
    if (digits.size() > 8) return std::nullopt;
    U256 wide;
    for (std::size_t i = digits.size(); i-- > 0;) wide = (wide << 32u) | U256(digits[i]);
    return checked_cast<U160>(wide);
}

Result<std::vector<InitialTick>, sim::SimulatorError> ticks_from_liquidity_positions(
    std::span<const sim::UniswapV3PositionRow> rows, std::uint32_t scale_exponent, std::int64_t tick_spacing) {
    // std::map keeps the ticks ascending, so the output is sorted by tick and each tick appears
    // once, however many positions share it.
    std::map<std::int32_t, TickSums> sums;
    for (const auto& row : rows) {
        // All checks on a row run before it is added, so the first failing row ends the whole
        // conversion.
        const U128 l = ORV_TRY(position_liquidity(row, scale_exponent));
        ORV_TRY_VOID(check_tick(row, row.tick_lower, tick_spacing));
        ORV_TRY_VOID(check_tick(row, row.tick_upper, tick_spacing));
        const U256 wide(l);
        // For example, positions [-60, 60) with L 100 and [0, 120) with L 50 give tick -60 (gross
        // 100, net +100), tick 0 (50, +50), tick 60 (100, -100) and tick 120 (50, -50).
        TickSums& lower = sums[row.tick_lower];
        lower.gross += wide;
        lower.net += wide.as_signed();
        TickSums& upper = sums[row.tick_upper];
        upper.gross += wide;
        upper.net -= wide.as_signed();
    }
    std::vector<InitialTick> out;
    out.reserve(sums.size());
    for (const auto& [tick, s] : sums) {
        // Each row fits 128 bits, but their sum can pass 2^128. The 256-bit sums hold such a
        // total, and it is refused only here, once all rows are added.
        const auto gross = checked_cast<U128>(s.gross);
        if (!gross)
            return Unexpected(sim::make_generic_error("liquidity_gross of tick " + std::to_string(tick) + " is " +
                                                      s.gross.to_string() + ", beyond 128 bits"));
        // Crossing a tick negates its net liquidity, so its magnitude must stay below 2^127.
        const I256 limit = (U256::ONE << 127).as_signed();
        // Keeping net inside the open interval (-2^127, 2^127) makes the wrapping cast below
        // exact.
        if (!(s.net < limit) || !(-limit < s.net))
            return Unexpected(sim::make_generic_error("liquidity_net of tick " + std::to_string(tick) + " is " +
                                                      s.net.to_string() + ", beyond 127 bits of magnitude"));
        // The first field is left at zero for every tick.
        out.push_back(InitialTick{Pair<U256>{}, *gross, wrapping_cast<I128>(s.net), tick});
    }
    return out;
}

Result<U128, sim::SimulatorError> active_liquidity_at_tick(std::int32_t tick,
                                                           std::span<const sim::UniswapV3PositionRow> rows,
                                                           std::uint32_t scale_exponent) {
    U256 sum;
    for (const auto& row : rows) {
        // The range is half-open. With the example positions above at tick 60, the first position
        // is excluded and the second included, so the active liquidity is 50.
        if (!(row.tick_lower <= tick && tick < row.tick_upper)) continue;
        // Only rows covering the tick are scaled here, so a row that fails scaling elsewhere is
        // not reported by this function.
        sum += U256(ORV_TRY(position_liquidity(row, scale_exponent)));
    }
    const auto active = checked_cast<U128>(sum);
    if (!active)
        return Unexpected(sim::make_generic_error("the liquidity active at tick " + std::to_string(tick) + " is " +
                                                  sum.to_string() + ", beyond 128 bits"));
    return *active;
}

namespace {

using sim::CoreError;

// The time of `block`: the first row of its one-block list.
Result<UtcTime, CoreError> block_time(const sim::MarketDataSource& source, std::uint64_t block) {
    // The interval [block, block] asks for the one block.
    const auto blocks = ORV_TRY(source.blocks_from_interval(block, block));
    if (blocks.empty()) return Unexpected(sim::make_ledra_error("No block for this BlockNumber"));
    return blocks.front().timestamp;
}

Result<sim::UniswapV3Slot0, CoreError> pool_slot0(const sim::MarketDataSource& source, const sim::EthAddr& pool,
                                                  std::uint64_t block) {
    auto slot0 = ORV_TRY(source.uniswap_v3_slot0(pool, block));
    // A missing slot0 is turned into an error naming the block, not into an empty result.
    if (!slot0) return Unexpected(sim::make_ledra_error("No slot0 data found for block_number " + std::to_string(block)));
    return std::move(*slot0);
}

// The two loads in flight together. A failed block load ends the wait at once; a failed slot0
// load ends it when the block load has finished too, so that when both fail the block load's
// error is the one reported, whatever order they fail in. A load still running when the wait
// ends (or is interrupted) is asked to stop and ends on its own; its result is dropped.
struct JoinedLoads {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<UtcTime, CoreError>> time;
    std::optional<Result<sim::UniswapV3Slot0, CoreError>> slot0;

    // This makes time always present once settled, and slot0 present whenever time succeeded. A
    // slot0 failure alone therefore keeps the wait going until the block load ends.
    bool settled() const { return time && (!*time || slot0); }
};

template <class T, class F>
void run_into(const std::shared_ptr<JoinedLoads>& joined, std::optional<Result<T, CoreError>> JoinedLoads::*slot,
              F load) {
    // The load runs outside the lock, so a slow query never holds the mutex. Storing the result
    // and notifying under the lock keeps the waiter from missing the wake-up.
    Result<T, CoreError> r = sim::guarded_task(load);
    std::lock_guard lock(joined->mutex);
    (*joined).*slot = std::move(r);
    joined->done.notify_all();
}

Result<std::pair<UtcTime, sim::UniswapV3Slot0>, CoreError> join_pool_queries(const sim::SharedDataSource& source,
                                                                             const sim::EthAddr& pool, std::uint64_t block,
                                                                             const sim::StateRuntime& runtime) {
    // The shared join lets each spawned task write its result even after this call has returned.
    auto joined = std::make_shared<JoinedLoads>();
    // Both spawns get this flag. Once this call returns, a load still running is asked to stop.
    const sim::CancelOnDrop stop{sim::CancelFlag()};
    // The tasks hold the source and the join: either may outlive this call.
    auto started = sim::guarded_task([&]() -> Result<void, CoreError> {
        (void)runtime.spawn(
            [joined, source, block] {
                // The inner [&] refers to the task's own copies of source and block, not to this
                // call's frame.
                run_into<UtcTime>(joined, &JoinedLoads::time, [&] { return block_time(*source, block); });
            },
            stop.flag());
        (void)runtime.spawn(
            [joined, source, pool, block] {
                run_into<sim::UniswapV3Slot0>(joined, &JoinedLoads::slot0,
                                              [&] { return pool_slot0(*source, pool, block); });
            },
            stop.flag());
        return {};
    });
    // A load that could not be started would never be waited for.
    if (!started) return Unexpected(std::move(started).error());
    // The predicate is polled with a timeout under the lock; a false result means the wait was
    // interrupted.
    const bool settled = sim::wait_until([&](std::chrono::milliseconds timeout) {
        std::unique_lock lock(joined->mutex);
        return joined->done.wait_for(lock, timeout, [&] { return joined->settled(); });
    });
    if (!settled) return Unexpected(sim::make_async_error(sim::kWaitInterrupted));
    std::lock_guard lock(joined->mutex);
    // Being settled guarantees the dereferences below see values. Time is checked first, so the
    // block load's error wins when both fail.
    if (!*joined->time) return Unexpected(std::move(*joined->time).error());
    if (!*joined->slot0) return Unexpected(std::move(*joined->slot0).error());
    return std::pair{std::move(**joined->time), std::move(**joined->slot0)};
}

}  // namespace

Result<PoolSetupData, sim::SimulatorError> load_pool_data(const sim::SharedDataSource& source, std::uint64_t block,
                                                          const sim::EthAddr& pool, const sim::StateRuntime& runtime) {
    // The tasks own copies of what they use: an interrupted wait leaves them to end on their own.
    auto description =
        ORV_TRY(sim::block_on_guarded(runtime, [source, pool] { return source->uniswap_v3_pool_description(pool); }));
    // A missing description ends the load before any other query is made, naming the pool's
    // address.
    if (!description) return Unexpected(sim::SimulatorError::pool_not_found(sim::Asset{pool}));
    const std::uint32_t exponent =
        liquidity_scale_exponent(description->token0_decimals, description->token1_decimals);

    // The description is read first because its decimals and spacing are needed to interpret the
    // positions.
    auto joined = ORV_TRY(join_pool_queries(source, pool, block, runtime));
    const UtcTime time = joined.first;
    sim::UniswapV3Slot0& slot0 = joined.second;

    // The positions are asked for at the block's time rather than its number, which is why this
    // query waits for the joined loads.
    const auto rows =
        ORV_TRY(sim::block_on_guarded(runtime, [source, pool, time] { return source->uniswap_v3_liquidity_positions(pool, time); }));
    PoolSetupData out;
    out.ticks = ORV_TRY(ticks_from_liquidity_positions(rows, exponent, description->tick_spacing));
    // The same rows feed both the tick table and the active liquidity, so the two agree.
    out.active_liquidity = ORV_TRY(active_liquidity_at_tick(slot0.tick, rows, exponent));
    out.pool_info = std::move(*description);
    out.sqrt_price_x96 = std::move(slot0.sqrt_price_ratio_x96);
    out.tick = slot0.tick;
    return out;
}

}  // namespace orv::univ3
