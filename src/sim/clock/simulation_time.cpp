#include "sim/clock/simulation_time.hpp"

#include <algorithm>
#include <limits>
#include "base/saturating.hpp"
#include "sim/errors/debug.hpp"
#include "sim/errors/fault.hpp"

namespace orv::sim {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Whole 12-second blocks from `from` to `to` (to >= from), rounded down.
std::uint64_t blocks_between(UtcTime from, UtcTime to) {
    const std::int64_t ms = (to - from).num_milliseconds();
    return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms / kBlockTimeMillis);
}

// The time of a block at or after a known row, at 12 seconds a block.
UtcTime extrapolate(const BlockInfo& row, std::uint64_t block) {
    return row.timestamp.plus_seconds(static_cast<__int128>(block - row.number) * kBlockTimeSecs);
}

}  // namespace

std::optional<std::uint64_t> SimulationBlockProvider::try_block_at_timestamp(UtcTime t) const {
    // Only date and whole seconds decide "before genesis"; the fraction is not compared.
    if (t.secs < kGenesisTime.secs) return 0;
    return blocks_between(kGenesisTime, t);
}

std::optional<UtcTime> SimulationBlockProvider::try_timestamp_at(std::uint64_t block) const {
    // Beyond 2^31 - 1 blocks the result is outside the supported range; it saturates.
    return kGenesisTime.plus_seconds(static_cast<__int128>(block) * kBlockTimeSecs);
}

std::optional<std::uint64_t> LedraBlockProvider::try_block_at_timestamp(UtcTime t) const {
    if (cache.empty()) return SimulationBlockProvider{}.try_block_at_timestamp(t);
    // First row strictly later than t; the row before it is the block current at t.
    auto it = std::upper_bound(cache.begin(), cache.end(), t,
                               [](const UtcTime& v, const BlockInfo& row) { return v < row.timestamp; });
    if (it == cache.begin()) return std::nullopt;
    const BlockInfo& row = *(it - 1);
    if (it != cache.end()) return row.number;
    return saturating_add(row.number, blocks_between(row.timestamp, t));
}

std::optional<UtcTime> LedraBlockProvider::try_timestamp_at(std::uint64_t block) const {
    if (cache.empty()) return SimulationBlockProvider{}.try_timestamp_at(block);
    if (block < cache.front().number) return std::nullopt;
    const BlockInfo& last = cache.back();
    if (block > last.number) return extrapolate(last, block);
    auto it = std::lower_bound(cache.begin(), cache.end(), block,
                               [](const BlockInfo& row, std::uint64_t b) { return row.number < b; });
    // A gap inside the list (not produced by the market data for a run's own interval): the
    // latest row before the block, extrapolated.
    if (it->number != block) return extrapolate(*(it - 1), block);
    return it->timestamp;
}

UtcTime LedraBlockProvider::first_time() const {
    return cache.empty() ? kGenesisTime : cache.front().timestamp;
}

std::optional<std::uint64_t> LedraBlockProvider::try_first_fetched_block() const {
    if (cache.empty()) return std::nullopt;
    return cache.front().number;
}

std::optional<std::uint64_t> SimulationTime::try_block_at_timestamp(UtcTime t) const {
    return std::visit([&](const auto& p) { return p.try_block_at_timestamp(t); }, block_provider);
}

std::optional<UtcTime> SimulationTime::try_timestamp_at(std::uint64_t block) const {
    return std::visit([&](const auto& p) { return p.try_timestamp_at(block); }, block_provider);
}

std::uint64_t SimulationTime::first_block(UtcTime t) const {
    if (auto b = try_block_at_timestamp(t)) return *b;
    auto first = std::visit([](const auto& p) { return p.try_first_fetched_block(); }, block_provider);
    if (!first) internal_fault("Cannot get the first block");
    return *first;
}

UtcTime SimulationTime::first_time() const {
    return std::visit([](const auto& p) { return p.first_time(); }, block_provider);
}

UtcTime SimulationTime::timestamp_at_block(std::uint64_t block) const {
    if (auto t = try_timestamp_at(block)) return *t;
    return first_time();
}

bool SimulationClock::is_finished() const {
    if (time->stop_block) return current_block > *time->stop_block;
    return current_block == kU64Max;
}

std::string SimulationTime::debug() const {
    std::string provider = "Simulation(SimulationBlockProvider)";
    if (const auto* fetched = std::get_if<LedraBlockProvider>(&block_provider)) {
        std::vector<std::string> rows;
        rows.reserve(fetched->cache.size());
        for (const auto& b : fetched->cache) rows.push_back(debug_tuple("", {std::to_string(b.number), b.timestamp.to_rfc3339()}));
        provider = "Ledra(" + debug_record("LedraBlockProvider", {{"cache", debug_list(rows)}}) + ")";
    }
    return debug_record("SimulationTime",
                        {{"start_block", std::to_string(start_block)},
                         {"stop_block", stop_block ? "Some(" + std::to_string(*stop_block) + ")" : std::string("None")},
                         {"block_provider", provider}});
}

}  // namespace orv::sim
