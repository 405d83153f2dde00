// The execution of one raw pool action on the pool state inside the simulator's shared state:
// the swap loop of the published pool and the mint, burn and collect of its positions, with the
// published checks and revert texts, settled with the acting address's wallet.
//
// Every write goes through the recording accesses of the shared state. A failing action returns
// its error with the writes made so far still recorded: the simulator undoes them, newest first,
// so the pool and every wallet end as they were before the request.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/clock/simulation_time.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/pair.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace orv::sim {
class RevertibleSharedState;
}

namespace orv::univ3 {

class UniswapV3;
struct TypedTxRequest;

Result<void, Error> execute_uniswap_v3_transaction(const UniswapV3& pool, sim::SimulationClock clock,
                                                   const sim::RevertibleSharedState& shared,
                                                   const TypedTxRequest& request);
// The same on a recording access to the pool's state that the caller already holds.
Result<void, Error> execute_uniswap_v3_transaction(const UniswapV3& pool, sim::SimulationClock clock,
                                                   const sim::RevertibleSharedState& shared, const StateMut& state,
                                                   const TypedTxRequest& request);

// The published pool's position update: checks the ticks ("TLU", "TLM", "TUM"), updates both
// ticks, their bitmap bits and the owner's position, and returns the token amounts of the change
// (positive into the pool). A zero delta only settles the position's fees.
Result<Pair<I256>, Error> modify_position(const UniswapV3& pool, const StateMut& state,
                                          const std::optional<sim::EthAddr>& owner, const TickRange& range,
                                          const I128& liquidity_delta, const U32& time);

struct BurnResult {
    TickRange range;
    U128 amount;
    Pair<U256> amounts;  // released, credited to the position's tokens owed
    std::optional<sim::EthAddr> owner;
};

// Removes `amount` of liquidity ("Cannot convert u128 to i128" above 2^127) and credits what it
// releases to the owner's position (nothing without an owner). An amount of 0 settles the fees.
Result<BurnResult, Error> burn_position(const UniswapV3& pool, const StateMut& state,
                                        const std::optional<sim::EthAddr>& owner, const TickRange& range,
                                        const U128& amount, const U32& time);

// Seconds since 1970 of the block, as the pool's 32-bit block time; beyond 2106 (a far block of the
// configuration) the request fails with the conversion's text.
Result<U32, Error> block_time(sim::SimulationClock clock);

}  // namespace orv::univ3
