// Stored forms of the spot oracle and its price sources, parts of every simulator snapshot:
//   SpotOracle            {"numeraire", "execution_mode": "Simulation" | "Backtest", "tokens": [..],
//                          "processes": {"A/B": source}, "paths": {"A/C": ["A", "B", "C"]}}
//   source                {"Custom": {"tokens", "spots_data": [[t, spot], ..]}}
//                         {"Historical": {"cache", "rates": [[block, time, rate], ..], "info",
//                                         "runtime": "StateRuntime"}}
//                         {"Stochastic": {"info", "runtime", "process", "normal_process"}}
//   Cache                 {"ignore_past", "chunk_size", "max_cache", "cached_up_to",
//                          "gen": {"data_source": "LedraDataSource", "pool_address"}}
// Pair keys are read as "base/quote"; a key given twice keeps the later value. Floats are written
// as null when not finite and null reads back as NaN, so every written oracle reads back. The
// runtime and the market-data source are bound to the reading process's own (handles_serde.hpp);
// a cache read back has no fetch in flight.
#pragma once

#include <string>
#include <string_view>

#include "serde/describe.hpp"
#include "sim/spot/spot_oracle.hpp"

namespace orv::serde {

template <>
struct EnumOf<sim::ExecutionMode> {
    static const EnumDesc& desc();
};

template <>
inline constexpr bool kReadsNew<sim::RateCache> = true;
template <>
struct Serde<sim::RateCache> {
    static Res<sim::RateCache> read_new(Reader& r);
    static Status read(Reader& r, sim::RateCache& out) {
        out = ORV_TRY(read_new(r));
        return {};
    }
    static Status write(Writer& w, const sim::RateCache& v);
};

template <>
inline constexpr bool kReadsNew<sim::SpotSource> = true;
template <>
struct Serde<sim::SpotSource> {
    static Res<sim::SpotSource> read_new(Reader& r);
    static Status read(Reader& r, sim::SpotSource& out) {
        out = ORV_TRY(read_new(r));
        return {};
    }
    static Status write(Writer& w, const sim::SpotSource& v);
};

template <>
inline constexpr bool kReadsNew<sim::SpotOracle> = true;
template <>
struct Serde<sim::SpotOracle> {
    static Res<sim::SpotOracle> read_new(Reader& r);
    static Status read(Reader& r, sim::SpotOracle& out) {
        out = ORV_TRY(read_new(r));
        return {};
    }
    static Status write(Writer& w, const sim::SpotOracle& v);
};

}  // namespace orv::serde

namespace orv::sim {

serde::Res<std::string> spot_oracle_to_json(const SpotOracle& oracle);
serde::Res<SpotOracle> spot_oracle_from_json(std::string_view text);

}  // namespace orv::sim
