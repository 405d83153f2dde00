// The rows of the market-data benchmarks: 1000 token-pair-pool rows and 1000 pool-call rows,
// the same as bench/ledra/rows_python_baseline.py builds.
#pragma once

#include <string>
#include <vector>

#include "ledra/records/uniswap_v3_rows.hpp"

namespace orv::ledra::bench_rows {

// Both builders below produce this many rows.
inline constexpr int kRows = 1000;

// Every byte is derived from seed alone, so the same seed always gives the same address; the shift
// cycles through 0 to 23 by byte index.
inline sim::EthAddr address(std::uint64_t seed) {
    sim::EthAddr::Bytes b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((seed * 2654435761u) >> (i % 24));
    return sim::EthAddr(b);
}

inline std::vector<UniswapV3TokenPairPoolsRowData> pair_pools() {
    // Rows are value-initialised first, then every field is assigned in place.
    std::vector<UniswapV3TokenPairPoolsRowData> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        auto& r = rows[static_cast<std::size_t>(i)];
        // Pool addresses use seeds 1 to 1000, one per row, while token0 and token1 use the fixed
        // seeds 2 and 3 on all rows.
        r.pool_address = address(static_cast<std::uint64_t>(i) + 1);
        // Creation times step 12 seconds per row from one fixed instant.
        r.created_at = UtcTime::from_civil(2021, 5, 5, 0, 0, 0).plus_seconds(i * 12);
        r.token0_address = address(2);
        r.token0_symbol = "USDC";
        r.token0_decimals = 6;
        r.token1_address = address(3);
        r.token1_symbol = "WETH";
        r.token1_decimals = 18;
        r.fee_tier = 0.05;
        r.evaluated_at = UtcTime::from_civil(2024, 1, 1, 0, 0, 0);
        // Only total value locked and volume vary by row; volume is zero on the first row.
        r.total_value_locked_usd = 312345678.25 + i;
        r.volume_usd = 1234567.5 * i;
        r.fees_usd = 617.28;
    }
    return rows;
}

inline std::vector<UniswapV3PoolCallsRowData> calls() {
    std::vector<UniswapV3PoolCallsRowData> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        auto& r = rows[static_cast<std::size_t>(i)];
        r.timestamp = UtcTime::from_civil(2021, 5, 6, 0, 0, 0).plus_seconds(i * 12);
        // Block numbers rise by one per row alongside the 12-second timestamps; trace_index cycles
        // 0 to 49.
        r.block_number = 12377000 + static_cast<std::uint64_t>(i);
        r.trace_index = static_cast<std::uint32_t>(i % 50);
        r.call_name = "swap";
        r.from = address(static_cast<std::uint64_t>(i) + 7);
        // Every row carries the same swap arguments as a JSON object, amounts as strings; only the
        // time, block, trace index and sender differ between rows.
        r.data = serde::JsonText::from_object({{"amountSpecified", serde::Value("-5000000")},
                                               {"recipient", serde::Value(address(9).to_lower_hex())},
                                               {"sqrtPriceLimitX96", serde::Value("0")},
                                               {"zeroForOne", serde::Value(true)}});
    }
    return rows;
}

}  // namespace orv::ledra::bench_rows
