// The calls made to a set of Compound v2 markets (cTokens) over an interval of blocks or of time
// (`compound_v2_market_calls`): every successful call of the ten cToken functions of
// kCompoundCallSelectors, in chain order (block, transaction, position in the call tree), with
// its decoded arguments, paged by limit and offset.
//
// The SQL side runs on the analytical (StarRocks) database alone, which finds, decodes, orders
// and pages the calls; an empty market list stands for every market the market list holds. The
// service gets the list as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ledra/access/row.hpp"
#include "ledra/access/row_desc.hpp"
#include "ledra/queries/frame.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::ledra {

extern const std::string_view kCompoundV2MarketCallsDocument;
extern const SqlRequest kCompoundV2MarketCallsRequest;

// Both ends inclusive; `begin` and `end` may differ in kind.
QueryResult<CompoundV2MarketCallsResult> compound_v2_market_calls(const ConnectionDescriptor& settings,
                                                                  std::vector<sim::EthAddr> markets,
                                                                  const BlockNumberOrTimestamp& begin,
                                                                  const std::optional<BlockNumberOrTimestamp>& end,
                                                                  std::optional<std::uint32_t> limit,
                                                                  std::optional<std::uint32_t> offset);

// The template context: the markets as "0x" and 40 lower-case digits in the given order, the
// ten selectors, the bounds, the paging.
serde::Object compound_v2_market_calls_context(const std::vector<sim::EthAddr>& markets,
                                               const BlockNumberOrTimestamp& begin,
                                               const std::optional<BlockNumberOrTimestamp>& end,
                                               std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset);

// The calls statement of a connection: "StarRocks driver is not available" without the
// analytical database; with no market given, the market list's statement runs first and is read
// to its end (its connection free again) before this one is rendered.
QueryResult<RenderedSql> compound_v2_market_calls_sql(const SqlConnection& connection,
                                                      std::vector<sim::EthAddr> markets,
                                                      const BlockNumberOrTimestamp& begin,
                                                      const std::optional<BlockNumberOrTimestamp>& end,
                                                      std::optional<std::uint32_t> limit,
                                                      std::optional<std::uint32_t> offset);

// Columns: call_block_time, call_block_number, call_tx_index, selector (8 lower-case digits),
// from (bytes), market_address (bytes), call_data (the decoded arguments, JSON), value.
// "error occurred while decoding: Unknown call selector {text}" for a selector outside the ten;
// the arguments are read as the call kind's and written back in the call's own form.
const RowDesc<CompoundV2MarketCallsRowData>& market_calls_row();
GetResult<CompoundV2MarketCallsRowData> market_calls_from_row(const DbRow& row);

// The ether sent with a call, in wei: NULL is absent; an integer column (the statement's
// conversion gives a signed 64-bit one), an integral DECIMAL, or a decimal text ("_" skipped, ""
// is 0) is the value; anything else (a negative number, a fraction, a text that is no number or
// one of 2^256 or more, another column type) is a column-decode error.
GetResult<std::optional<U256>> get_call_value(const DbRow& row, std::size_t i);

}  // namespace orv::ledra
