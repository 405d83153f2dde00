// One recorded call of a pool turned into the request that repeats it on the simulated pool: a
// raw action with the call's own integers (nothing is scaled), addressed to the pool's protocol,
// sent from the call's recipient.
#pragma once

#include "base/eth_address.hpp"
#include "base/result.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/market_data/uniswap_v3_rows.hpp"
#include "sim/runtime/core_error.hpp"
#include "uniswap_v3/actions/raw_action.hpp"
#include "uniswap_v3/generators/records.hpp"

namespace orv::univ3 {

// The one sender of every recorded call that names no recipient: the address of the label
// "--unknown--".
const sim::EthAddr& unknown_sender();

// The text every replayed request of a pool names as its source: the pool's address, "0x" and 40
// lower-case digits.
ArcStr replay_source(const sim::EthAddr& pool);

// A recorded call read and turned into its raw action, not yet a request. It holds no heap block:
// a chunk's calls are read on a runtime worker, and every heap block of a request is freed by the
// simulation's thread once the request has run. Blocks made on the worker would be freed into the
// worker's own allocator arena while the worker is making the next chunk in it, and both threads
// would take turns at that arena's lock and lists for every call; a request made from its call on
// the simulation's thread gets a block that the same thread frees, reuses and never shares.
struct ReplayedCall {
    std::uint64_t block = 0;
    std::uint32_t trace_index = 0;
    sim::EthAddr sender;
    RawAction action;
};

// The row's call read from {"name": call_name, "data": data} as a raw action sent from the call's
// recipient. A row that does not read as a pool call, or a swap whose price limit does not fit 160
// bits, is a Serde error.
Result<ReplayedCall, sim::SimulatorError> replay_call(const sim::UniswapV3PoolCallRow& row);

// The request that repeats the call, whose action it takes: {protocol, source, sender, order 0.0,
// payload}, made at the end of `out`. A replay makes one for each call it hands out, on the
// simulation's thread, and makes it where it is kept: one made and then moved there (its texts'
// handles, its payload) took that thread about 50 instructions more for each call, an eighth of
// what the generator's step takes.
void add_replayed_request(std::vector<sim::TxRequest>& out, ReplayedCall&& call, const IdentifierOrAddr& protocol,
                          const ArcStr& source);

}  // namespace orv::univ3
