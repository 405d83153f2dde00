// Stored forms of the Uniswap v3 field parsers and fields, and their entry in the "FieldParser"
// and "Field" type families.
//
// - "UniswapV3Parser" / "AgentUniswapV3Parser": a record with the one member `whitelist`
//   ({"UniswapV3Parser":{"whitelist":["USDC","WETH"]}}).
// - "FieldUniswapV3": an enumeration of 8 variants; the five without members are their name
//   ({"FieldUniswapV3":"DexSpot"}), TotalVolume, TotalHoldings and TotalFees are struct variants
//   with the member `token` ({"TotalFees":{"token":null}} when TotalFees has none).
// - "FieldAgentUniswapV3": an enumeration of 15 struct variants with `position`, preceded by
//   `token` in TokenAmount, FeesNotCollected and FeesCollected; absent values are written as null,
//   every member is always written.
// A record body also reads from the sequence of its members; an optional member takes its place
// there too (given as null when absent).
#pragma once

namespace orv::univ3 {

// Enters the two parsers and the two fields in their families. Called at module import and in
// the test mains before anything is read; later calls do nothing.
void register_uniswap_v3_field_types();

}  // namespace orv::univ3
