// Stored forms of the simulation clock:
//   SimulationTime  {"start_block": n, "stop_block": n | null, "block_provider": provider}
//   provider        {"Simulation": null} or {"Ledra": {"cache": [[block, "RFC 3339 time"], ...]}}
// Block numbers read with saturation (a negative integer is block 0); "stop_block" may be left
// out (no stop block). Times are read with any offset and written in UTC with "Z".
#pragma once

#include <string>
#include <string_view>

#include "serde/describe.hpp"
#include "sim/clock/simulation_time.hpp"

namespace orv::serde {

template <>
struct Serde<sim::SimulationBlockProvider> {
    static Status read(Reader& r, sim::SimulationBlockProvider& out);
    static Status write(Writer& w, const sim::SimulationBlockProvider& v);
};

template <>
struct Serde<sim::LedraBlockProvider> {
    static Status read(Reader& r, sim::LedraBlockProvider& out);
    static Status write(Writer& w, const sim::LedraBlockProvider& v);
};

template <>
struct Serde<sim::BlockProvider> {
    static Status read(Reader& r, sim::BlockProvider& out);
    static Status write(Writer& w, const sim::BlockProvider& v);
};

template <>
struct Serde<sim::SimulationTime> {
    static Status read(Reader& r, sim::SimulationTime& out);
    static Status write(Writer& w, const sim::SimulationTime& v);
};

}  // namespace orv::serde

namespace orv::sim {

// A block number member: saturating when read, a plain integer when written.
serde::Status read_block_u64(serde::Reader& r, std::uint64_t& out);
serde::Status write_block_u64(serde::Writer& w, const std::uint64_t& v);

serde::Res<std::string> simulation_time_to_json(const SimulationTime& time);
serde::Res<SimulationTime> simulation_time_from_json(std::string_view text);

}  // namespace orv::sim
