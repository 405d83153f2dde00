/*
 * Converts the GraphQL results, called twins, into the row results that the library returns and
 * caches. List results arrive column-wise, with one vector per field. row_count checks that all
 * vectors share one length, then a loop fills row i from entry i of each vector. Single results
 * arrive as an optional, and an empty one is an empty result. Text fields are parsed into
 * addresses, decimals and big integers, signed block numbers are converted to u64, and absent
 * floats become NaN. The first failing conversion returns its error through ORV_TRY, so no partial
 * result escapes. Twins are taken by value so their strings can be moved out.
 */
#include "ledra/records/twin_rows.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>

namespace orv::ledra {
namespace {

// One column of a twin: its GraphQL key, used only in the length error, and its entry count.
struct Column {
    std::string_view key;
    std::size_t size;
};

// The number of rows of a column record: the length of its columns, which must agree.
Converted<std::size_t> row_count(std::string_view twin, std::initializer_list<Column> columns) {
    // Dereferences the first element, so callers must pass at least one column; every call in this
    // file passes two or more.
    const Column& first = *columns.begin();
    for (const Column& c : columns) {
        // Each column is compared with the first one. For example, three addresses and two names
        // gives "columns of unequal length in GQlAllTokenInfo: `address` has 3 entries, `name` has
        // 2".
        if (c.size != first.size)
            return LedraError("columns of unequal length in " + std::string(twin) + ": `" + std::string(first.key) +
                              "` has " + std::to_string(first.size) + " entries, `" + std::string(c.key) + "` has " +
                              std::to_string(c.size));
    }
    // A twin whose columns are all empty gives 0 rows, not an error.
    return first.size;
}

Converted<BigDecimal> to_decimal(std::string text) {
    // The string is passed as a present optional; the decimal is then taken out of both the result
    // and its optional.
    auto d = option_string_to_decimal(std::move(text));
    if (!d) return std::move(d).error();
    return std::move(**d);
}

Converted<std::optional<BigDecimal>> to_optional_decimal(std::optional<std::string> text) {
    // The optional is passed through as is, so an absent value is not turned into an error here.
    return option_string_to_decimal(std::move(text));
}

// NaN marks a missing float while the row keeps a plain double field; e.g. an absent feeTier
// becomes NaN.
double nan_if_absent(std::optional<double> v) { return v.value_or(std::numeric_limits<double>::quiet_NaN()); }

}  // namespace

Converted<TokenInfoResult> rows_from_twin(std::optional<GQlTokenInfo> twin) {
    // An absent twin yields an empty optional result, not an error.
    if (!twin) return TokenInfoResult();
    TokenInfo row;
    // The address string must parse as an address, or the whole result fails with that error.
    row.address = ORV_TRY(string_to_address(std::move(twin->address)));
    row.name = std::move(twin->name);
    row.symbol = std::move(twin->symbol);
    row.decimals = twin->decimals;
    row.verified = twin->verified;
    return TokenInfoResult(std::move(row));
}

Converted<AllTokenInfoResult> rows_from_twin(GQlAllTokenInfo twin) {
    // The keys are the GraphQL field names and appear only in the length error.
    const std::size_t n = ORV_TRY(row_count("GQlAllTokenInfo", {{"address", twin.address.size()},
                                                                {"name", twin.name.size()},
                                                                {"symbol", twin.symbol.size()},
                                                                {"decimals", twin.decimals.size()},
                                                                {"verified", twin.verified.size()}}));
    // All n rows are created first and filled in place; on an early error return the half-filled
    // vector is dropped.
    AllTokenInfoResult rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i].address = ORV_TRY(string_to_address(std::move(twin.address[i])));
        rows[i].name = std::move(twin.name[i]);
        rows[i].symbol = std::move(twin.symbol[i]);
        rows[i].decimals = twin.decimals[i];
        rows[i].verified = twin.verified[i];
    }
    return rows;
}

Converted<BlocksFromIntervalResult> rows_from_twin(GQlBlocksFromInterval twin) {
    const std::size_t n = ORV_TRY(row_count("GQlBlocksFromInterval",
                                            {{"number", twin.number.size()}, {"timestamp", twin.timestamp.size()}}));
    BlocksFromIntervalResult rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Block numbers arrive signed; the column name and entry index go to the conversion along
        // with the value, so a failure can point at the entry.
        rows[i].number = ORV_TRY(entry_i64_to_u64("number", i, twin.number[i]));
        rows[i].timestamp = twin.timestamp[i];
    }
    return rows;
}

Converted<CompoundV2GlobalsResult> rows_from_twin(GQlCompoundV2GlobalsTimeseries twin) {
    // Three columns; both factors arrive as text and must parse as decimals.
    const std::size_t n = ORV_TRY(row_count("GQlCompoundV2GlobalsTimeseries",
                                            {{"timestamp", twin.timestamp.size()},
                                             {"closeFactor", twin.close_factor.size()},
                                             {"liquidationIncentive", twin.liquidation_incentive.size()}}));
    CompoundV2GlobalsResult rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i].timestamp = twin.timestamp[i];
        // Both decimals are required: a text that fails to parse stops the conversion at row i.
        rows[i].close_factor = ORV_TRY(to_decimal(std::move(twin.close_factor[i])));
        rows[i].liquidation_incentive = ORV_TRY(to_decimal(std::move(twin.liquidation_incentive[i])));
    }
    return rows;
}

Converted<CompoundV2MarketListResult> rows_from_twin(GQlCompoundV2MarketList twin) {
    // Symbols are moved as received; only the two addresses are parsed.
    const std::size_t n = ORV_TRY(row_count("GQlCompoundV2MarketList",
                                            {{"symbol", twin.symbol.size()},
                                             {"underlyingSymbol", twin.underlying_symbol.size()},
                                             {"marketAddress", twin.market_address.size()},
                                             {"underlyingAddress", twin.underlying_address.size()}}));
    CompoundV2MarketListResult rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i].symbol = std::move(twin.symbol[i]);
        rows[i].underlying_symbol = std::move(twin.underlying_symbol[i]);
        rows[i].market_address = ORV_TRY(string_to_address(std::move(twin.market_address[i])));
        rows[i].underlying_address = ORV_TRY(string_to_address(std::move(twin.underlying_address[i])));
    }
    return rows;
}

Converted<CompoundV2MarketCallsResult> rows_from_twin(GQlCompoundV2MarketCallsTimeseries twin) {
    // Eight columns, keyed by their camelCase GraphQL names.
    const std::size_t n = ORV_TRY(row_count("GQlCompoundV2MarketCallsTimeseries",
                                            {{"callName", twin.call_name.size()},
                                             {"timestamp", twin.timestamp.size()},
                                             {"blockNumber", twin.block_number.size()},
                                             {"traceIndex", twin.trace_index.size()},
                                             {"from", twin.from.size()},
                                             {"marketAddress", twin.market_address.size()},
                                             {"data", twin.data.size()},
                                             {"value", twin.value.size()}}));
    CompoundV2MarketCallsResult rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        CompoundV2MarketCallsRowData& row = rows[i];
        row.call_name = std::move(twin.call_name[i]);
        row.timestamp = twin.timestamp[i];
        // A single offending entry fails the whole result, not just this row.
        row.block_number = ORV_TRY(entry_i64_to_u64("blockNumber", i, twin.block_number[i]));
        row.trace_index = twin.trace_index[i];
        row.from = ORV_TRY(string_to_address(std::move(twin.from[i])));
        row.market_address = ORV_TRY(string_to_address(std::move(twin.market_address[i])));
        // data is moved as received, while value goes through option_string_to_u256.
        row.data = std::move(twin.data[i]);
        row.value = ORV_TRY(option_string_to_u256(std::move(twin.value[i])));
    }
    return rows;
}

Converted<CompoundV2MarketBorrowIndexResult> rows_from_twin(std::optional<GQlCompoundV2MarketBorrowIndex> twin) {
    // An empty optional is an empty result, as for the other single-row twins.
    if (!twin) return CompoundV2MarketBorrowIndexResult();
    CompoundV2MarketBorrowIndex row;
    row.timestamp = twin->timestamp;
    // The single-value form of the conversion takes only the field name, since there is no entry
    // index.
    row.block_number = ORV_TRY(field_i64_to_u64("blockNumber", twin->block_number));
    // The borrow index arrives here as an integer string, while the SQL path takes the integer
    // part of a decimal column.
    row.borrow_index = ORV_TRY(string_to_bigint(std::move(twin->borrow_index)));
    return CompoundV2MarketBorrowIndexResult(std::move(row));
}

Converted<CompoundV2MarketSnapshotResult> rows_from_twin(std::optional<GQlCompoundV2MarketSnapshot> twin) {
    if (!twin) return CompoundV2MarketSnapshotResult();
    // t names the twin so that the tables below can point into its members.
    GQlCompoundV2MarketSnapshot& t = *twin;
    CompoundV2MarketSnapshot row;
    row.timestamp = t.timestamp;
    row.event_block_number = ORV_TRY(field_i64_to_u64("eventBlockNumber", t.event_block_number));
    row.event_index = t.event_index;
    row.underlying_decimals = t.underlying_decimals;
    // Each pair links a source string to its destination member, so one loop parses all twelve
    // required decimals in table order. The first failure returns, and the later members stay
    // default in a row that is then dropped.
    std::pair<std::string*, BigDecimal*> required[] = {
        {&t.underlying_price_eth, &row.underlying_price_eth}, {&t.underlying_price_usd, &row.underlying_price_usd},
        {&t.cash, &row.cash}, {&t.exchange_rate, &row.exchange_rate},
        {&t.collateral_factor, &row.collateral_factor}, {&t.reserve_factor, &row.reserve_factor},
        {&t.reserves, &row.reserves}, {&t.total_supply, &row.total_supply},
        {&t.borrow_rate, &row.borrow_rate}, {&t.total_borrow, &row.total_borrow},
        {&t.supply_rate, &row.supply_rate}, {&t.utilization, &row.utilization}};
    // The pointers stay valid because both t and row live until this function returns.
    for (auto& [text, value] : required) *value = ORV_TRY(to_decimal(std::move(*text)));
    // The seven optional decimals follow the same pattern; an absent text stays an absent member.
    std::pair<std::optional<std::string>*, std::optional<BigDecimal>*> optional[] = {
        {&t.multiplier, &row.multiplier}, {&t.base_rate, &row.base_rate},
        {&t.multiplier_per_block, &row.multiplier_per_block},
        {&t.jump_multiplier_per_block, &row.jump_multiplier_per_block},
        {&t.blocks_per_year, &row.blocks_per_year}, {&t.kink, &row.kink},
        {&t.base_rate_per_block, &row.base_rate_per_block}};
    for (auto& [text, value] : optional) *value = ORV_TRY(to_optional_decimal(std::move(*text)));
    return CompoundV2MarketSnapshotResult(std::move(row));
}

Converted<UniswapV3PoolInfoResult> rows_from_twin(std::optional<GQlUniswapV3PoolInfo> twin) {
    if (!twin) return UniswapV3PoolInfoResult();
    UniswapV3PoolInfo row;
    row.token0 = ORV_TRY(string_to_address(std::move(twin->token0)));
    row.token1 = ORV_TRY(string_to_address(std::move(twin->token1)));
    row.token0_symbol = std::move(twin->token0_symbol);
    row.token1_symbol = std::move(twin->token1_symbol);
    row.token0_decimals = twin->token0_decimals;
    row.token1_decimals = twin->token1_decimals;
    row.created_at_timestamp = twin->created_at_timestamp;
    // createdAtBlock goes through the signed-to-unsigned conversion like the other block numbers.
    row.created_at_block = ORV_TRY(field_i64_to_u64("createdAtBlock", twin->created_at_block));
    // The fee tier of a single pool is a required decimal, while the token-pair rows below hold it
    // as a double with NaN.
    row.fee_tier = ORV_TRY(to_decimal(std::move(twin->fee_tier)));
    row.tick_spacing = twin->tick_spacing;
    return UniswapV3PoolInfoResult(std::move(row));
}

Converted<UniswapV3PoolCallsResult> rows_from_twin(GQlUniswapV3PoolCallsTimeseries twin) {
    const std::size_t n = ORV_TRY(row_count("GQlUniswapV3PoolCallsTimeseries",
                                            {{"timestamp", twin.timestamp.size()},
                                             {"blockNumber", twin.block_number.size()},
                                             {"traceIndex", twin.trace_index.size()},
                                             {"callName", twin.call_name.size()},
                                             {"from", twin.from.size()},
                                             {"data", twin.data.size()}}));
    UniswapV3PoolCallsResult rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        UniswapV3PoolCallsRowData& row = rows[i];
        row.timestamp = twin.timestamp[i];
        row.block_number = ORV_TRY(entry_i64_to_u64("blockNumber", i, twin.block_number[i]));
        row.trace_index = twin.trace_index[i];
        row.call_name = std::move(twin.call_name[i]);
        row.from = ORV_TRY(string_to_address(std::move(twin.from[i])));
        row.data = std::move(twin.data[i]);
    }
    return rows;
}

Converted<UniswapV3PoolSlot0Result> rows_from_twin(std::optional<GQlUniswapV3PoolSlot0Data> twin) {
    if (!twin) return UniswapV3PoolSlot0Result();
    UniswapV3PoolSlot0Data row;
    row.timestamp = twin->timestamp;
    row.block_number = ORV_TRY(field_i64_to_u64("blockNumber", twin->block_number));
    row.tick = twin->tick;
    // The square-root price arrives as text and is parsed into an unsigned big integer.
    row.sqrt_price_ratio_x96 = ORV_TRY(string_to_biguint(std::move(twin->sqrt_price_ratio_x96)));
    return UniswapV3PoolSlot0Result(std::move(row));
}

Converted<UniswapV3TokenPairPoolsResult> rows_from_twin(GQlUniswapV3TokenPairPools twin) {
    // Thirteen columns must agree in length before any row is built.
    const std::size_t n = ORV_TRY(row_count("GQlUniswapV3TokenPairPools",
                                            {{"poolAddress", twin.pool_address.size()},
                                             {"createdAt", twin.created_at.size()},
                                             {"token0Address", twin.token0_address.size()},
                                             {"token0Symbol", twin.token0_symbol.size()},
                                             {"token0Decimals", twin.token0_decimals.size()},
                                             {"token1Address", twin.token1_address.size()},
                                             {"token1Symbol", twin.token1_symbol.size()},
                                             {"token1Decimals", twin.token1_decimals.size()},
                                             {"feeTier", twin.fee_tier.size()},
                                             {"evaluatedAt", twin.evaluated_at.size()},
                                             {"totalValueLockedUsd", twin.total_value_locked_usd.size()},
                                             {"volumeUsd", twin.volume_usd.size()},
                                             {"feesUsd", twin.fees_usd.size()}}));
    UniswapV3TokenPairPoolsResult rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        UniswapV3TokenPairPoolsRowData& row = rows[i];
        // The three addresses are parsed first; any failure ends the conversion before the plain
        // copies for this row.
        row.pool_address = ORV_TRY(string_to_address(std::move(twin.pool_address[i])));
        row.token0_address = ORV_TRY(string_to_address(std::move(twin.token0_address[i])));
        row.token1_address = ORV_TRY(string_to_address(std::move(twin.token1_address[i])));
        row.created_at = twin.created_at[i];
        row.token0_symbol = std::move(twin.token0_symbol[i]);
        row.token0_decimals = twin.token0_decimals[i];
        row.token1_symbol = std::move(twin.token1_symbol[i]);
        row.token1_decimals = twin.token1_decimals[i];
        // The four floats may be absent, and absent ones become NaN rather than an error.
        row.fee_tier = nan_if_absent(twin.fee_tier[i]);
        row.evaluated_at = twin.evaluated_at[i];
        row.total_value_locked_usd = nan_if_absent(twin.total_value_locked_usd[i]);
        row.volume_usd = nan_if_absent(twin.volume_usd[i]);
        row.fees_usd = nan_if_absent(twin.fees_usd[i]);
    }
    return rows;
}

Converted<MappedVector<UniswapV3PoolExchangeRateRowData>> rows_from_twin(GQlUniswapV3PoolExchangeRateTimeseries twin) {
    // Three columns; timestamp is copied and blockNumber converted per entry.
    const std::size_t n = ORV_TRY(row_count("GQlUniswapV3PoolExchangeRateTimeseries",
                                            {{"timestamp", twin.timestamp.size()},
                                             {"blockNumber", twin.block_number.size()},
                                             {"exchangeRate", twin.exchange_rate.size()}}));
    MappedVector<UniswapV3PoolExchangeRateRowData> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i].timestamp = twin.timestamp[i];
        rows[i].block_number = ORV_TRY(entry_i64_to_u64("blockNumber", i, twin.block_number[i]));
        // A missing exchange rate becomes NaN, so the row count still matches the twin's.
        rows[i].exchange_rate = nan_if_absent(twin.exchange_rate[i]);
    }
    return rows;
}

Converted<UniswapV3PoolLiquidityPositionsResult> rows_from_twin(GQlUniswapV3PoolLiquidityPositions twin) {
    // Eight columns; tokenId entries are optionals, unlike the other integer columns.
    const std::size_t n = ORV_TRY(row_count("GQlUniswapV3PoolLiquidityPositions",
                                            {{"tokenId", twin.token_id.size()},
                                             {"owner", twin.owner.size()},
                                             {"tickLower", twin.tick_lower.size()},
                                             {"tickUpper", twin.tick_upper.size()},
                                             {"lpAmount", twin.lp_amount.size()},
                                             {"initialTimestamp", twin.initial_timestamp.size()},
                                             {"latestTimestamp", twin.latest_timestamp.size()},
                                             {"nbEvent", twin.nb_event.size()}}));
    UniswapV3PoolLiquidityPositionsResult rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        UniswapV3PoolTokenidsRowData& row = rows[i];
        // An absent tokenId leaves row.token_id at its default; a present one must convert to u64,
        // or the whole result fails.
        if (twin.token_id[i]) row.token_id = ORV_TRY(entry_i64_to_u64("tokenId", i, *twin.token_id[i]));
        row.owner = ORV_TRY(string_to_address(std::move(twin.owner[i])));
        row.tick_lower = twin.tick_lower[i];
        row.tick_upper = twin.tick_upper[i];
        // lp_amount is a required decimal; text that does not parse fails the result.
        row.lp_amount = ORV_TRY(to_decimal(std::move(twin.lp_amount[i])));
        row.initial_timestamp = twin.initial_timestamp[i];
        row.latest_timestamp = twin.latest_timestamp[i];
        row.nb_event = twin.nb_event[i];
    }
    return rows;
}

}  // namespace orv::ledra
