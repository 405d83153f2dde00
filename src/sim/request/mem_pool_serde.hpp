// Stored form of the mem pool: {"tx": [request, ...]} (or [[request, ...]]), the requests in
// arrival order; an empty list is an empty pool.
#pragma once

#include <string>
#include <string_view>

#include "serde/describe.hpp"
#include "sim/request/tx_request_serde.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::serde {

template <>
struct Serde<sim::LegacySimulatorMemPool> {
    static Status read(Reader& r, sim::LegacySimulatorMemPool& out);
    static Status write(Writer& w, const sim::LegacySimulatorMemPool& v);
};

}  // namespace orv::serde

namespace orv::sim {

serde::Res<std::string> mem_pool_to_json(const LegacySimulatorMemPool& pool);
serde::Res<LegacySimulatorMemPool> mem_pool_from_json(std::string_view text);

}  // namespace orv::sim
