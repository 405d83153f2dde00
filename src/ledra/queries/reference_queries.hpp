// The block and Compound v2 reference queries: the blocks of an interval
// (`blocks_from_interval`), the Compound v2 close factor and liquidation incentive over an
// interval (`compound_v2_globals`) and the Compound v2 markets (`compound_v2_market_list`). The
// SQL side reads `ethereum.blocks`, `ethereum_compoundv2.unitroller_events` and
// `ethereum_compoundv2.markets` on the analytical database only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "finance/chain.hpp"
#include "ledra/queries/frame.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "ledra/records/token_rows.hpp"

namespace orv::ledra {

extern const std::string_view kBlocksFromIntervalDocument;
extern const std::string_view kCompoundV2GlobalsDocument;
extern const std::string_view kCompoundV2MarketListDocument;
extern const SqlRequest kBlocksFromIntervalRequest;
extern const SqlRequest kCompoundV2GlobalsRequest;
extern const SqlRequest kCompoundV2MarketListRequest;

// Both ends inclusive, each a block number or a time (the two may differ in kind); nothing is
// checked, so an end before the begin is an empty list.
QueryResult<BlocksFromIntervalResult> blocks_from_interval(const ConnectionDescriptor& settings,
                                                           finance::Blockchain blockchain,
                                                           const std::optional<BlockNumberOrTimestamp>& begin,
                                                           const std::optional<BlockNumberOrTimestamp>& end,
                                                           std::optional<std::uint32_t> limit,
                                                           std::optional<std::uint32_t> offset);
QueryResult<CompoundV2GlobalsResult> compound_v2_globals(const ConnectionDescriptor& settings,
                                                         const std::optional<BlockNumberOrTimestamp>& begin,
                                                         const std::optional<BlockNumberOrTimestamp>& end);
QueryResult<CompoundV2MarketListResult> compound_v2_market_list(const ConnectionDescriptor& settings);

// The template contexts of the SQL requests.
serde::Object blocks_from_interval_context(const std::optional<BlockNumberOrTimestamp>& begin,
                                           const std::optional<BlockNumberOrTimestamp>& end,
                                           std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset);
serde::Object compound_v2_globals_context(const std::optional<BlockNumberOrTimestamp>& begin,
                                          const std::optional<BlockNumberOrTimestamp>& end);

// The market list's statement for a connection; the market-calls query runs it on its own
// connection to learn the markets.
QueryResult<RenderedSql> compound_v2_market_list_sql(const SqlConnection& connection);
// The markets of a connection, decoded as the statement delivers them.
QueryResult<CompoundV2MarketListResult> compound_v2_market_list_rows(const SqlConnection& connection);

}  // namespace orv::ledra
