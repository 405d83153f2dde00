// The shared state while a simulation is being assembled: what protocol factories may read and
// change before the run starts (the spot oracle is still a configuration then), and the loading
// of the cache-backed market data of a state or an oracle up to a block.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "sim/agents/address_book.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/runtime/core_error.hpp"
#include "sim/runtime/state_runtime.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "sim/spot/spot_oracle.hpp"

namespace orv::sim {

struct BuilderSharedState {
    BuilderSharedState(StateRuntime rt, SharedDataSource source, SpotOracleBuilder builder)
        : runtime(std::move(rt)), spot_oracle_builder(std::move(builder)), ledra_client(std::move(source)) {}

    AddressBook address_book;
    StateRuntime runtime;
    ProtocolStates protocol_states;
    Protocols protocols;
    SpotOracleBuilder spot_oracle_builder;
    SharedDataSource ledra_client;  // may be empty when the run needs no market data
};

// Brings every cache-backed market-data source up to `block` (a background fetch of the next
// chunk starts when the block comes within reach; a running fetch is waited for when the block
// needs it). Stops at the first error; sources handled before it keep their progress.
inline Result<void, CoreError> prefetch_caches(SpotOracle& oracle, const SimulationTime& time,
                                               std::uint64_t block) {
    return oracle.prefetch(time, block);
}
// The shared state's cache-backed sources are those of its spot oracle.
inline Result<void, CoreError> prefetch_caches(SharedState& state, const SimulationTime& time,
                                               std::uint64_t block) {
    return prefetch_caches(state.spot_oracle, time, block);
}

}  // namespace orv::sim
