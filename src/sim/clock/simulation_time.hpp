// The simulation clock: which blocks a run covers and how block numbers map to UTC time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/time/utc_time.hpp"
#include "sim/market_data/block_info.hpp"

namespace orv::sim {

// 2015-07-30 15:26:13 UTC, the time of block 0 on the synthetic clock.
inline constexpr UtcTime kGenesisTime{1438269973, 0};
inline constexpr std::int64_t kBlockTimeSecs = 12;
inline constexpr std::int64_t kBlockTimeMillis = kBlockTimeSecs * 1000;

// Synthetic blocks, one every 12 seconds from the genesis time.
struct SimulationBlockProvider {
    std::optional<std::uint64_t> try_block_at_timestamp(UtcTime t) const;
    std::optional<UtcTime> try_timestamp_at(std::uint64_t block) const;
    UtcTime first_time() const { return kGenesisTime; }
    std::optional<std::uint64_t> try_first_fetched_block() const { return 0; }
    friend bool operator==(const SimulationBlockProvider&, const SimulationBlockProvider&) = default;
};

// Real blocks fetched once for the run, ascending by number and time; lookups outside the list
// are extrapolated at 12 seconds a block. An empty list behaves like the synthetic provider.
struct LedraBlockProvider {
    MappedVector<BlockInfo> cache;

    // Both absent (nullopt) only before the first row: the under-range case.
    std::optional<std::uint64_t> try_block_at_timestamp(UtcTime t) const;
    std::optional<UtcTime> try_timestamp_at(std::uint64_t block) const;
    UtcTime first_time() const;
    std::optional<std::uint64_t> try_first_fetched_block() const;
    friend bool operator==(const LedraBlockProvider&, const LedraBlockProvider&) = default;
};

using BlockProvider = std::variant<SimulationBlockProvider, LedraBlockProvider>;

struct SimulationTime {
    std::uint64_t start_block = 0;
    std::optional<std::uint64_t> stop_block;
    BlockProvider block_provider;

    // The under-range conversions report absence; the Result forms live in clock.hpp.
    std::optional<std::uint64_t> try_block_at_timestamp(UtcTime t) const;
    std::optional<UtcTime> try_timestamp_at(std::uint64_t block) const;

    // Never fail: fall back to the provider's first block / first time.
    std::uint64_t first_block(UtcTime t) const;
    UtcTime first_time() const;
    UtcTime timestamp_at_block(std::uint64_t block) const;
    UtcTime start_time() const { return timestamp_at_block(start_block); }

    // SimulationTime { start_block: n, stop_block: Some(n) | None, block_provider:
    // Simulation(SimulationBlockProvider) | Ledra(LedraBlockProvider { cache: [(n, time), ..] }) }
    std::string debug() const;

    friend bool operator==(const SimulationTime&, const SimulationTime&) = default;
};

// The clock view the run loop hands around: the run's time and the current block.
struct SimulationClock {
    const SimulationTime* time = nullptr;
    std::uint64_t current_block = 0;

    SimulationClock(const SimulationTime& t, std::uint64_t block) : time(&t), current_block(block) {}

    UtcTime timestamp() const { return time->timestamp_at_block(current_block); }
    TimeDelta elapsed_time() const { return timestamp() - time->start_time(); }
    bool is_finished() const;
};

}  // namespace orv::sim
