/*
 * Writes the parts of a simulator snapshot that belong to the configuration layer: the execution
 * mode as a unit variant, the market-data source as a text or null, and the spot oracle as a
 * five-field struct. The spot oracle's processes are written by a function the caller passes in.
 * Each public writer emits its key and then its value, and ORV_TRY_VOID stops at the first failing
 * step. shared_state_key_id maps snapshot keys to field numbers for reading.
 */
#include "config/snapshot_keys.hpp"

#include <array>

#include "config/primitives.hpp"
#include "sim/errors/debug.hpp"

namespace orv::config {

std::size_t shared_state_key_id(std::string_view key) {
    // Linear search over seven names; a key that matches none returns 7, one past the last index.
    static constexpr std::array<std::string_view, 7> kKeys = {
        "address_book", "protocol_states", "protocols", "runtime", "ledra_client", "parameters", "spot_oracle"};
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (key == kKeys[i]) return i;
    return kKeys.size();
}

namespace {

serde::Status write_execution_mode(serde::Writer& w, sim::ExecutionMode mode) {
    const bool backtest = mode == sim::ExecutionMode::Backtest;
    // Only Backtest is written as variant index 1; every other mode is written as Simulation,
    // index 0.
    return w.unit_variant("ExecutionMode", backtest ? 1 : 0, backtest ? "Backtest" : "Simulation");
}

}  // namespace

serde::Status write_execution_mode_json(serde::Writer& w, std::string_view key, sim::ExecutionMode mode) {
    ORV_TRY_VOID(w.field(key));
    return write_execution_mode(w, mode);
}

serde::Status write_ledra_data_source_entry(serde::Writer& w, std::string_view key, bool present) {
    ORV_TRY_VOID(w.field(key));
    return present ? w.write_str("LedraDataSource") : w.write_none();
}

serde::Status write_spot_oracle_json(serde::Writer& w, std::string_view key, const sim::SpotOracle& oracle,
                                     serde::FnRef<serde::Status(serde::Writer&, const sim::SpotSource&)> write_process) {
    ORV_TRY_VOID(w.field(key));
    // The declared count of 5 matches the five fields written below.
    ORV_TRY_VOID(w.begin_struct("SpotOracle", 5));
    ORV_TRY_VOID(w.field("numeraire"));
    ORV_TRY_VOID(w.write_str(oracle.numeraire.as_str()));
    ORV_TRY_VOID(w.field("execution_mode"));
    ORV_TRY_VOID(write_execution_mode(w, oracle.execution_mode));
    ORV_TRY_VOID(w.field("tokens"));
    ORV_TRY_VOID(write_token_symbols(w, oracle.tokens));
    ORV_TRY_VOID(w.field("processes"));
    ORV_TRY_VOID(w.begin_map(oracle.processes.size()));
    // Map entries follow the container's iteration order, each pair written as its text key.
    for (const auto& [pair, source] : oracle.processes) {
        ORV_TRY_VOID(w.write_str(pair.to_string()));
        ORV_TRY_VOID(write_process(w, source));
    }
    ORV_TRY_VOID(w.end_map());
    ORV_TRY_VOID(w.field("paths"));
    ORV_TRY_VOID(w.begin_map(oracle.paths.size()));
    for (const auto& [pair, path] : oracle.paths) {
        ORV_TRY_VOID(w.write_str(pair.to_string()));
        // A path is written in the same token-list form as `tokens`.
        ORV_TRY_VOID(write_token_symbols(w, path));
    }
    ORV_TRY_VOID(w.end_map());
    return w.end_struct();
}

std::string debug_pair(std::string_view first, std::string_view second) {
    // The two debug texts are passed through as given; no quoting is added here.
    return sim::debug_tuple("Pair", {std::string(first), std::string(second)});
}

}  // namespace orv::config
