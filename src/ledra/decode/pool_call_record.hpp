// The recorded pool call that the decoders produce is the pool's own record: it is read where it
// is replayed (uniswap_v3/actions/pool_call.hpp). These names keep the decoders' spelling.
#pragma once

#include "uniswap_v3/actions/pool_call.hpp"

namespace orv::ledra {

using univ3::PoolCallBurn;
using univ3::PoolCallCollect;
using univ3::PoolCallMint;
using univ3::PoolCallSwap;
using univ3::PoolLiquidityCall;
using univ3::UniswapV3PoolCall;
using univ3::pool_call_from_value;
using univ3::to_i24;

}  // namespace orv::ledra
