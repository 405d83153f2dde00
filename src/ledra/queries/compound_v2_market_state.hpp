// The state of one Compound v2 market (cToken) as of its latest market event at, or strictly
// before, a block or a time (`compound_v2_market_snapshot`), and the market's borrow index from
// its latest AccrueInterest event before a block or a time (`compound_v2_market_borrow_index`).
// Both answer one optional record: absent when no event matches, which is not an error.
// Bounds travel as texts (a block number as its digits, a time as "2024-01-02 03:04:05.250 UTC")
// to the service; the statements get a block number as a number and a time as that text.
//
// The SQL side reads `ethereum_compoundv2.market_events` and `ethereum_compoundv2.parsed_events`
// on the analytical database only; PostgreSQL alone cannot serve them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ledra/queries/frame.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::ledra {

extern const std::string_view kCompoundV2MarketSnapshotDocument;
extern const std::string_view kCompoundV2MarketBorrowIndexDocument;
extern const SqlRequest kCompoundV2MarketSnapshotRequest;
extern const SqlRequest kCompoundV2MarketBorrowIndexRequest;

// `exclusive_upper_bound`: only events strictly before `at` count; without `at` it plays no part.
QueryResult<CompoundV2MarketSnapshotResult> compound_v2_market_snapshot(const ConnectionDescriptor& settings,
                                                                        const sim::EthAddr& market,
                                                                        bool exclusive_upper_bound,
                                                                        const std::optional<BlockNumberOrTimestamp>& at);

// `event_type` names the kind of market contract whose events are meant; the SQL side accepts
// only the three names below (compared byte for byte), the service gets it as it is.
QueryResult<CompoundV2MarketBorrowIndexResult> compound_v2_market_borrow_index(
    const ConnectionDescriptor& settings, const sim::EthAddr& market, const std::string& event_type,
    const std::optional<BlockNumberOrTimestamp>& at);

// The template contexts.
serde::Object compound_v2_market_snapshot_context(const sim::EthAddr& market, bool exclusive_upper_bound,
                                                  const std::optional<BlockNumberOrTimestamp>& at);
serde::Object compound_v2_market_borrow_index_context(const sim::EthAddr& market, const std::string& event_type,
                                                      const std::optional<BlockNumberOrTimestamp>& at);

// The record of a rendered statement's rows: none for no row; "DB inconsistency: should not
// return more than one row" for several (snapshot), or the first row after the warning
// "Multiple row found, parameters should output only one result" (borrow index).
QueryResult<CompoundV2MarketSnapshotResult> compound_v2_market_snapshot_from_statement(const RenderedSql& rendered);
QueryResult<CompoundV2MarketBorrowIndexResult> compound_v2_market_borrow_index_from_statement(
    const RenderedSql& rendered);

}  // namespace orv::ledra
