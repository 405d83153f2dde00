// One recorded call of a pool turned into the request that repeats it on the simulated pool: a
// raw action with the call's own integers (nothing is scaled), addressed to the pool's protocol,
// sent from the call's recipient.
#pragma once

#include "base/eth_address.hpp"
#include "base/result.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/market_data/uniswap_v3_rows.hpp"
#include "sim/runtime/core_error.hpp"
#include "uniswap_v3/generators/records.hpp"

namespace orv::univ3 {

// The one sender of every recorded call that names no recipient: the address of the label
// "--unknown--".
const sim::EthAddr& unknown_sender();

// The text every replayed request of a pool names as its source: the pool's address, "0x" and 40
// lower-case digits.
ArcStr replay_source(const sim::EthAddr& pool);

// The row's call read from {"name": call_name, "data": data} and replayed as a raw action:
// request {protocol, source, sender, order 0.0, payload}. A row that does not read as a pool
// call, or a swap whose price limit does not fit 160 bits, is a Serde error.
Result<QueuedRequest, sim::SimulatorError> replay_request(const sim::UniswapV3PoolCallRow& row,
                                                          const IdentifierOrAddr& protocol, const ArcStr& source);

}  // namespace orv::univ3
