// The Uniswap v3 pool ABI that the library carries, and the decoding of the calldata of the four
// pool functions whose calls the market data keeps: mint, burn, swap and collect.
//
// The argument object of a call has one member per decoded parameter, keyed by the parameter's
// name, in the key order of the JSON object (ascending bytes), not in parameter order:
//
//   burn    int24 tickLower, int24 tickUpper, uint128 amount
//   mint    address recipient, int24 tickLower, int24 tickUpper, uint128 amount
//   swap    address recipient, bool zeroForOne, int256 amountSpecified, uint160 sqrtPriceLimitX96
//   collect address recipient, int24 tickLower, int24 tickUpper, uint128 amount0Requested,
//           uint128 amount1Requested
//
// The trailing `bytes data` of mint and swap is never read, so a calldata cut right after the
// static words decodes. Only the bytes that carry a value are read (`decode_word` without
// validation): a word that is not its type's canonical encoding is still accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ledra/decode/abi.hpp"

namespace orv::ledra {

// The ABI JSON text (25,681 bytes, 36 items).
extern const std::string_view UNISWAP_V3_POOL_ABI;

// Parses UNISWAP_V3_POOL_ABI afresh on every call.
Result<ContractAbi, LedraError> uniswap_v3_pool_abi();

enum class UniswapV3PoolFunction : std::uint8_t { Mint, Burn, Swap, Collect };

// "mint", "burn", "swap", "collect".
std::string_view pool_function_name(UniswapV3PoolFunction f);
// The function of exactly that name (case and whole name count), or none.
std::optional<UniswapV3PoolFunction> pool_function_from_name(std::string_view name);

// The selectors of the four pool functions in the ABI's function order (for the embedded ABI:
// burn a34123a7, collect 4f1eb3d8, mint 3c8a7d8d, swap 128acb08). An ABI lacking one of them or
// holding overloads of one is an internal fault: the call stops with the equality-assertion
// failure (left: the count found, right: 4).
std::vector<Selector> pool_function_selectors(const ContractAbi& abi);

struct DecodedPoolCall {
    const AbiFunction* function = nullptr;  // inside the ABI given, which must outlive this
    serde::Object data;
};

// Decodes calldata (the 4-byte selector and the argument words). Errors:
// - "Cannot match function selector 0x<8 lower-case digits>": no function of the ABI has it;
// - "Function <name> not supported": a function other than the four;
// - "assertion failed: data.len() >= 4" and, after the match, "assertion failed: data.len() >=
//   4 + N * 32" (N = 3 for burn, 4 for mint and swap, 5 for collect): calldata too short.
// Bytes after the last decoded word are ignored.
Result<DecodedPoolCall, LedraError> decode_pool_call(const ContractAbi& abi, std::span<const std::uint8_t> calldata);

}  // namespace orv::ledra
