// The rows that the SQL side of the token, borrow-index, market-snapshot and slot0 queries
// builds from a database row, reading the columns by position with the access layer's getters.
// Every value is checked on the way in: a negative block number or event index, decimals
// outside 0..255, or a column of another kind is a row-decoding error naming the column, never
// a wrapped or cut value.
#pragma once

#include <string>

#include "ledra/access/row.hpp"
#include "ledra/access/row_desc.hpp"
#include "ledra/decode/slot0.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "ledra/records/token_rows.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"

namespace orv::ledra {

// Columns: address (20 bytes), name, symbol, decimals (NULL reads as 18), cmc_verified (only
// true is true; false and NULL are false).
const RowDesc<TokenInfo>& token_info_row();
GetResult<TokenInfo> token_info_from_row(const DbRow& row);

// Columns: evt_block_time, evt_block_number, borrow_index (a decimal whose integer part is the
// index).
const RowDesc<CompoundV2MarketBorrowIndex>& borrow_index_row();
GetResult<CompoundV2MarketBorrowIndex> borrow_index_from_row(const DbRow& row);

// The 23 columns of the snapshot in row order: evt_block_time, evt_block_number, evt_index,
// underlying_decimals, the twelve decimals, the seven optional decimals.
const RowDesc<CompoundV2MarketSnapshot>& market_snapshot_row();
GetResult<CompoundV2MarketSnapshot> market_snapshot_from_row(const DbRow& row);

// The slot0 query's log row: block time, block number, topics (a JSON array of hexadecimal
// words) and the log's data bytes.
class DbSlot0LogRow final : public Slot0LogRow {
public:
    explicit DbSlot0LogRow(const DbRow& row) : row_(row) {}
    Result<UtcTime, RowError> block_timestamp() override;
    Result<std::uint64_t, RowError> block_number() override;
    Result<std::string, RowError> topics() override;
    Result<std::string, RowError> data() override;

private:
    const DbRow& row_;
};

GetResult<UniswapV3PoolSlot0Data> slot0_from_row(const DbRow& row);

// The integer part of a decimal (digits after the point dropped, toward zero).
sim::BigInt decimal_integer_part(const BigDecimal& d);

}  // namespace orv::ledra
