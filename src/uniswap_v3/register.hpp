// Registration of the pool engine's types in the by-name registries. Called once at module import
// and in the test mains, before any record is read; calling it again changes nothing.
#pragma once

namespace orv::univ3 {

// The payload types "RawUniswapV3Action" and "PyUniswapV3Action" of transaction requests, the
// protocol "UniswapV3Native" and the protocol state "UniswapV3State".
void register_uniswap_v3_types();

}  // namespace orv::univ3
