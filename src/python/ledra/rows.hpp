// The Python objects of market-data results: a single-record object for a query that answers
// with one row (TokenInfo, UniswapV3PoolInfo, CompoundV2MarketSnapshot,
// CompoundV2MarketBorrowIndex) and a column-store object for one that answers with a list
// (AllTokenColumns, BlockInfoColumns, CompoundV2GlobalsRowDataColumns,
// CompoundV2MarketListRowDataColumns, CompoundV2MarketCallsRowDataColumns), with FieldDesc for
// the column descriptions. None is added to a module: the market-data provider hands them out.
//
// Python values of the row kinds: addresses as "0x" and 40 lower-case digits, absent names and
// symbols as "", decimals as decimal.Decimal of their text (made at every read), big integers
// as int, date-times as whole seconds since the epoch (floor) except the pool's creation time
// (an aware datetime in UTC), a market call's value as its decimal digits, its data as compact
// JSON text.
#pragma once

#include <vector>

#include "ledra/records/compound_v2_rows.hpp"
#include "ledra/records/token_rows.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "python/pyapi/class.hpp"

namespace orv::py::ledra_py {

extern PyClass token_info_class;
extern PyClass uniswap_v3_pool_info_class;
extern PyClass compound_v2_market_snapshot_class;
extern PyClass compound_v2_market_borrow_index_class;
extern PyClass field_desc_class;
extern PyClass all_token_columns_class;
extern PyClass block_info_columns_class;
extern PyClass compound_v2_globals_columns_class;
extern PyClass compound_v2_market_list_columns_class;
extern PyClass compound_v2_market_calls_columns_class;
extern PyClass uniswap_v3_pool_slot0_data_class;
extern PyClass uniswap_v3_pool_calls_columns_class;
extern PyClass uniswap_v3_exchange_rate_columns_class;
extern PyClass uniswap_v3_positions_columns_class;
extern PyClass uniswap_v3_token_pair_pools_columns_class;

// New Python objects of results (new references).
PyResult<PyObject*> token_info_object(ledra::TokenInfo row);
PyResult<PyObject*> uniswap_v3_pool_info_object(ledra::UniswapV3PoolInfo row);
PyResult<PyObject*> compound_v2_market_snapshot_object(ledra::CompoundV2MarketSnapshot row);
PyResult<PyObject*> compound_v2_market_borrow_index_object(ledra::CompoundV2MarketBorrowIndex row);
PyResult<PyObject*> uniswap_v3_pool_slot0_data_object(ledra::UniswapV3PoolSlot0Data row);
PyResult<PyObject*> all_token_columns_object(MappedVector<ledra::TokenInfo> rows);
PyResult<PyObject*> block_info_columns_object(const MappedVector<ledra::BlockInfo>& rows);
PyResult<PyObject*> compound_v2_globals_columns_object(MappedVector<ledra::CompoundV2GlobalsRowData> rows);
PyResult<PyObject*> compound_v2_market_list_columns_object(MappedVector<ledra::CompoundV2MarketListRowData> rows);
// The calls' arguments are taken from the rows.
PyResult<PyObject*> compound_v2_market_calls_columns_object(MappedVector<ledra::CompoundV2MarketCallsRowData> rows);
PyResult<PyObject*> uniswap_v3_pool_calls_columns_object(MappedVector<ledra::UniswapV3PoolCallsRowData> rows);
PyResult<PyObject*> uniswap_v3_exchange_rate_columns_object(const MappedVector<ledra::UniswapV3PoolExchangeRateRowData>& rows);
// price_lower and price_upper are the prices of the range's ticks, 1.0001^tick.
PyResult<PyObject*> uniswap_v3_positions_columns_object(MappedVector<ledra::UniswapV3PoolTokenidsRowData> rows);
// Every row's fee tier must be finite (fee_tier_decimal).
PyResult<PyObject*> uniswap_v3_token_pair_pools_columns_object(MappedVector<ledra::UniswapV3TokenPairPoolsRowData> rows);

// A pool's fee tier as the token-pair store holds it: the float's shortest decimal text rounded
// to four places, half away from zero (0.3 -> 0.3000, 0.00005 -> 0.0001); a NaN or an infinity
// has none (the error is "NaN", "inf" or "-inf").
Result<ledra::BigDecimal, std::string> fee_tier_decimal(double fee_tier);

// decimal.Decimal of the decimal's text; a failure is the internal fault "Failed to convert to
// Python Decimal: ...".
PyResult<PyObject*> py_decimal(const ledra::BigDecimal& d);
// A Python int of the integer's decimal text ("Failed to convert to Python int: ...").
PyResult<PyObject*> py_big_int(const sim::BigInt& v);
// How a decimal shows inside a record's text: PyBigDecimal(BigDecimal(sign=Plus, scale=2,
// digits=[150])), the digits being the magnitude's 64-bit words, least significant first.
std::string py_decimal_debug(const ledra::BigDecimal& d);

// Adds the test-only entry points to the module test_common (builds for the tests only).
PyResult<void> add_test_support(PyObject* test_common);

}  // namespace orv::py::ledra_py
