/*
 * Builds a SimulationTime from a run's configuration and turns the clock's optional conversions
 * into error values. A block-number interval, or a timestamp interval in a backtest, first fetches
 * its block list from the market-data source. A timestamp interval outside a backtest uses the
 * synthetic provider and fetches nothing. Lookups before the first row become
 * UnderRangeBlockRetrieve errors, and fetch failures pass through ORV_TRY unchanged.
 */
#include "sim/clock/clock.hpp"

#include "sim/market_data/source_query.hpp"

namespace orv::sim {
namespace {

Result<MappedVector<BlockInfo>, CoreError> fetch_blocks(BlockNumberOrTimestamp first, BlockNumberOrTimestamp last) {
    // A source that cannot be had is a market-data error of the block list, not a generic one.
    return run_source_query([first, last](const MarketDataSource& src) { return src.blocks_from_interval(first, last); },
                            &make_ledra_error);
}

}  // namespace

Result<std::uint64_t, CoreError> block_at_timestamp(const SimulationTime& time, UtcTime t) {
    if (auto b = time.try_block_at_timestamp(t)) return *b;
    return Unexpected(make_under_range_error());
}

Result<UtcTime, CoreError> timestamp_at(const SimulationTime& time, std::uint64_t block) {
    if (auto t = time.try_timestamp_at(block)) return *t;
    return Unexpected(make_under_range_error());
}

Result<SimulationTime, CoreError> make_simulation_time(UtcTime start, std::optional<UtcTime> stop,
                                                       BlockProvider provider) {
    SimulationTime time{0, std::nullopt, std::move(provider)};
    // start_block is set only once the provider is in place, because first_block looks the time up
    // through it; the 0 given above is overwritten.
    time.start_block = time.first_block(start);
    if (stop) time.stop_block = ORV_TRY(block_at_timestamp(time, *stop));
    return time;
}

Result<SimulationTime, CoreError> from_block_numbers(std::uint64_t first, std::uint64_t last) {
    const std::uint64_t from = first == 0 ? 0 : first - 1;
    auto rows = ORV_TRY(fetch_blocks(from, last));
    return SimulationTime{first, last, LedraBlockProvider{std::move(rows)}};
}

Result<SimulationTime, CoreError> from_config(const ClockSettings& settings) {
    if (const auto* blocks = std::get_if<BlockNumberInterval>(&settings.interval))
        return from_block_numbers(blocks->start, blocks->end);
    // The variant holds only the two interval kinds, so once the block-number case has returned,
    // std::get cannot fail.
    const auto& times = std::get<TimestampInterval>(settings.interval);
    if (!settings.backtest) return make_simulation_time(times.start, times.end, SimulationBlockProvider{});
    // In a backtest both interval bounds are turned into blocks through the fetched rows rather
    // than the 12-second synthetic schedule.
    auto rows = ORV_TRY(fetch_blocks(times.start, times.end));
    return make_simulation_time(times.start, times.end, LedraBlockProvider{std::move(rows)});
}

}  // namespace orv::sim
