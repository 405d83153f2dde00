// The slot0 row: a pool's tick and square-root price read out of its latest Swap or Initialize
// log at or before a point in time.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "base/time/utc_time.hpp"
#include "ledra/access/error.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"

namespace orv::ledra {

// The four columns of the slot0 query's row, read by position with the database row's typed
// getters; a getter's failure is returned unchanged. (DbSlot0LogRow in records/sql_rows.hpp
// reads them from a database row.)
class Slot0LogRow {
public:
    virtual Result<UtcTime, RowError> block_timestamp() = 0;  // column 0
    virtual Result<std::uint64_t, RowError> block_number() = 0;  // column 1
    virtual Result<std::string, RowError> topics() = 0;  // column 2: JSON array of 32-byte hex words
    virtual Result<std::string, RowError> data() = 0;    // column 3: the log's data bytes

protected:
    ~Slot0LogRow() = default;
};

// Decodes the row's log with the pool ABI (type checks on) and takes its "tick" and
// "sqrtPriceX96". Errors:
// - the ABI does not parse, or the log does not decode: decode error wrapping that error;
// - the topics are no JSON array of 32-byte hexadecimal words: column-decode error for "topics"
//   (the data column is not read then);
// - "tick" absent, not a text, or no signed 32-bit decimal: column-decode error for "tick",
//   "Failed to decode tick: " and the inner text ("missing tick field" or the parse error);
// - "sqrtPriceX96" likewise for "sqrtPriceX96" ("missing sqrtPriceX96 field").
// Mint, Burn and Collect logs decode but have no tick, and fail there.
Result<UniswapV3PoolSlot0Data, RowError> decode_swap_tick_price(Slot0LogRow& row);

}  // namespace orv::ledra
