// Snapshot keys of the shared state, and the written forms of the execution mode, the
// market-data source and the spot oracle inside a simulator snapshot.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "serde/reader.hpp"
#include "serde/writer.hpp"
#include "sim/spot/spot_oracle.hpp"

namespace orv::config {

// Field number of a shared-state key: address_book 0, protocol_states 1, protocols 2, runtime 3,
// ledra_client 4, parameters 5, spot_oracle 6; any other text 7 (a key to skip).
std::size_t shared_state_key_id(std::string_view key);

// Each writes `key` and its value into the object being written (the writer places the commas).
// "Simulation" / "Backtest"
serde::Status write_execution_mode_json(serde::Writer& w, std::string_view key, sim::ExecutionMode mode);
// "LedraDataSource" when the source is there, null when it is not.
serde::Status write_ledra_data_source_entry(serde::Writer& w, std::string_view key, bool present);
// {numeraire, execution_mode, tokens, processes, paths}; pairs as "base/quote" keys, each
// process written by `write_process`. Stops at the first error of a value writer.
serde::Status write_spot_oracle_json(serde::Writer& w, std::string_view key, const sim::SpotOracle& oracle,
                                     serde::FnRef<serde::Status(serde::Writer&, const sim::SpotSource&)> write_process);

// Pair(a, b): the debug form of the generic pair, given the debug forms of its two values.
std::string debug_pair(std::string_view first, std::string_view second);

}  // namespace orv::config
