// Every query result goes through every form and comes back the same: compact and pretty JSON,
// the JSON array form, MessagePack positional and named, and in-memory JSON values.

#include <gtest/gtest.h>

#include "records_test_util.hpp"
#include "serde/value_reader.hpp"

namespace orv::ledra {
namespace {

std::string fixture_text(const std::string& query) { return *serde::to_json(test::fixture_rows().at(query)); }

// The sample result of a query, through the forms that the cache and its readers know.
template <class T>
void round_trips(const std::string& query) {
    SCOPED_TRACE(query);
    auto sample = read_result_from_json<T>(fixture_text(query));
    ASSERT_TRUE(sample) << sample.error().to_string();
    const std::string compact = *to_compact_json(*sample);

    auto again = [&](const char* form, const serde::Res<T>& back) {
        ASSERT_TRUE(back) << form << ": " << back.error().to_string();
        EXPECT_EQ(*to_compact_json(*back), compact) << form;
    };
    again("compact JSON", read_result_from_json<T>(compact));
    again("pretty JSON", read_result_from_json<T>(*to_pretty_json(*sample)));
    const std::string packed = *to_cache_msgpack(*sample);
    again("MessagePack", read_result_from_msgpack<T>(packed));
    auto named = serde::to_msgpack(*sample, serde::MsgpackOptions{.named = true});
    ASSERT_TRUE(named) << named.error().to_string();
    again("named MessagePack", read_result_from_msgpack<T>(*named));
    // The JSON array form: every row as the array of its values (rows that MessagePack holds
    // positionally, with texts for addresses, are JSON arrays once read as values).
    auto positional = serde::to_msgpack(*sample, serde::MsgpackOptions{.named = false, .human_readable = true});
    auto as_arrays = serde::decode_msgpack<serde::Value>(*positional);
    ASSERT_TRUE(as_arrays) << as_arrays.error().to_string();
    const std::string array_form = *serde::to_json(*as_arrays);
    again("JSON arrays", read_result_from_json<T>(array_form));
    // An in-memory JSON value, in both layouts.
    again("JSON value", serde::from_value<T>(*serde::from_json<serde::Value>(compact)));
    again("JSON value of arrays", serde::from_value<T>(*as_arrays));
}

TEST(LedraRowForms, EveryResultRoundTripsInEveryForm) {
    round_trips<TokenInfoResult>("token_info");
    round_trips<AllTokenInfoResult>("all_token_info");
    round_trips<BlocksFromIntervalResult>("blocks_from_interval");
    round_trips<CompoundV2GlobalsResult>("compound_v2_globals");
    round_trips<CompoundV2MarketListResult>("compound_v2_market_list");
    round_trips<CompoundV2MarketCallsResult>("compound_v2_market_calls");
    round_trips<CompoundV2MarketSnapshotResult>("compound_v2_market_snapshot");
    round_trips<CompoundV2MarketBorrowIndexResult>("compound_v2_market_borrow_index");
    round_trips<UniswapV3PoolInfoResult>("uniswap_v3_pool_info");
    round_trips<UniswapV3PoolCallsResult>("uniswap_v3_pool_calls");
    round_trips<UniswapV3PoolSlot0Result>("uniswap_v3_pool_slot0_data");
    round_trips<UniswapV3TokenPairPoolsResult>("uniswap_v3_token_pair_pools");
    round_trips<UniswapV3PoolExchangeRateResult>("uniswap_v3_pool_exchange_rate");
    round_trips<UniswapV3PoolLiquidityPositionsResult>("uniswap_v3_pool_liquidity_positions");
}

}  // namespace
}  // namespace orv::ledra
