// The members that stand for process-wide objects in stored forms. A snapshot carries no
// connection data: the runtime is written as the text "StateRuntime" and the market-data source
// as "LedraDataSource"; reading takes any text, drops it and binds the reading process's own
// object, created on first use. A creation that fails makes the read fail with its text.
#pragma once

#include <optional>

#include "serde/describe.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/runtime/state_runtime.hpp"

namespace orv::sim {

// Expectation "a string".
serde::Status read_runtime_handle(serde::Reader& r, std::optional<StateRuntime>& out);
serde::Status write_runtime_handle(serde::Writer& w, const StateRuntime& v);
// The same for a record that holds the handle as read (always "StateRuntime").
serde::Status write_runtime_member(serde::Writer& w, const std::optional<StateRuntime>& v);

// Expectation "a string"; bytes are taken as well (binary sources).
serde::Status read_data_source_handle(serde::Reader& r, SharedDataSource& out);
serde::Status write_data_source_handle(serde::Writer& w, const SharedDataSource& v);

}  // namespace orv::sim
